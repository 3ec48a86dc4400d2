// Templates of output names and commands: placeholders for the parts of the output path, the
// user texts, the sizes and the local time, and the wrapped command lines of the known encoders.
#pragma once

#include <ctime>
#include <cstdint>
#include <string>
#include <vector>

#include "stage/settings.h"

// What the placeholders of one output file stand for.
struct TemplateValues {
    std::string output_path;
    std::string udef1, udef2, udef3;
    struct tm time = {};
    WaveFormat format;
    uint64_t announced = 0;  // head space + samples + tail space, as the header announces
    bool tkxh = false;       // a header that may pass 4 GiB has the "tkxh" layout (-tkxh)
};

enum class TemplateMode { plain = 0, pipe = 1 };

// The expanded text (shown in the report and before a command runs). Nothing is truncated.
std::string expand_template(TemplateMode mode, const std::string& tmpl, const TemplateValues& v);

// The words of a command: the (wrapped) template is cut into words first (blanks separate; a
// double quote or %^ at a word's start groups up to the next one of the same kind, both
// removed), then the placeholders are expanded inside each word. A value never adds a word or
// a quote. A word that expands to nothing is dropped unless it was quoted.
std::vector<std::string> template_words(TemplateMode mode, const std::string& tmpl, const TemplateValues& v);

// Expands the output name `name` into the current output path, then the exec command and the
// pipe command of `c` with the local time `when`; `expected_data` is the sample bytes still to
// come (head and tail space are added for the announced size). With a pipe the current output
// becomes "stdout"; "waveout" and "stdout" outputs keep their word.
void expand_output_templates(Config& c, const std::string& name, time_t when, uint64_t expected_data);
