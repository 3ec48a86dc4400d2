#include "io/command_template.h"

#include <unistd.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "io/wave_header.h"

namespace {

// The known encoders whose pipe command is wrapped into a pipefeed command line, tested in this
// order, with the options pipefeed gets for each.
struct KnownTool {
    const char* name;
    const char* options;
};
const KnownTool kKnownTools[] = {
    {"medenc", "-v -dmysize %B "},
    {"lyraenc", "-v -hide -dmysize %B "},
    {"toneprep", "-adjwave \"%a\" -dmysize %B "},
    {"encjob.vbs", "-v -dmysize %B "},
    {"ratefix", ""},
};

bool starts_with_nocase(const std::string& s, size_t at, const char* word)
{
    const size_t n = std::strlen(word);
    if (s.size() - at < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[at + i])) != word[i])
            return false;
    return true;
}

// The folder of the running program, with its trailing "/".
std::string program_folder()
{
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return std::string();
    std::string path(buf, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

// Mode 1: a template that starts with a known encoder becomes a pipefeed command line.
std::string wrap_known_tool(const std::string& tmpl)
{
    const KnownTool* tool = nullptr;
    for (const KnownTool& t : kKnownTools)
        if (starts_with_nocase(tmpl, 0, t.name)) {
            tool = &t;
            break;
        }
    if (!tool)
        return tmpl;
    std::string out = "pipefeed -dos ";
    out += tool->options;
    out += "-command \"";
    if (std::strcmp(tool->name, "encjob.vbs") == 0)
        out += "cscript.exe %^" + program_folder();
    for (size_t i = 0; i < tmpl.size();) {
        if (starts_with_nocase(tmpl, i, "stdin")) {
            out += "dummy.dat";
            i += 5;
        } else if (starts_with_nocase(tmpl, i, "encjob.vbs")) {
            out += "encjob.vbs%^";
            i += 10;
        } else if (tmpl.compare(i, 2, "%^") == 0) {
            out += "%%^";
            i += 2;
        } else {
            out += tmpl[i++];
        }
    }
    out += "\"";
    return out;
}

bool is_placeholder(char ch)
{
    return ch != 0 && std::strchr("%^123adpfebBYMDHNSW", ch) != nullptr;
}

// The values of the placeholders of one expansion.
struct Parts {
    const TemplateValues& v;
    std::string dir, file, ext, b, B;
};

Parts make_parts(const TemplateValues& v)
{
    Parts p{v, {}, {}, {}, {}, {}};
    const std::string& path = v.output_path;
    const size_t slash = path.rfind('/');
    p.dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    p.file = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = p.file.rfind('.');
    if (dot != std::string::npos) {
        p.ext = p.file.substr(dot);
        p.file.resize(dot);
    }
    const uint64_t header = wave_header_length(wave_layout(v.announced >= kFits44, v.tkxh), v.format);
    char num[32];
    std::snprintf(num, sizeof num, "%" PRIu64, v.announced);
    p.b = num;
    std::snprintf(num, sizeof num, "%" PRIu64, v.announced + header);
    p.B = num;
    return p;
}

void append_two_digits(std::string& out, int value)
{
    char num[16];
    std::snprintf(num, sizeof num, "%02d", value);
    out += num;
}

void append_placeholder(std::string& out, char ch, const Parts& p)
{
    const struct tm& t = p.v.time;
    static const char* const kDays[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    switch (ch) {
    case '%': out += '%'; break;
    case '^': out += '"'; break;
    case '1': out += p.v.udef1; break;
    case '2': out += p.v.udef2; break;
    case '3': out += p.v.udef3; break;
    case 'a': out += p.v.output_path; break;
    case 'd': break;  // no drives
    case 'p': out += p.dir; break;
    case 'f': out += p.file; break;
    case 'e': out += p.ext; break;
    case 'b': out += p.b; break;
    case 'B': out += p.B; break;
    case 'Y': append_two_digits(out, (t.tm_year + 1900) % 100); break;
    case 'M': append_two_digits(out, t.tm_mon + 1); break;
    case 'D': append_two_digits(out, t.tm_mday); break;
    case 'H': append_two_digits(out, t.tm_hour); break;
    case 'N': append_two_digits(out, t.tm_min); break;
    case 'S': append_two_digits(out, t.tm_sec); break;
    case 'W': out += kDays[t.tm_wday >= 0 && t.tm_wday < 7 ? t.tm_wday : 0]; break;
    default: break;
    }
}

// Replaces the placeholders of `text`; "%" before any other character or at the end stays.
std::string expand_placeholders(const std::string& text, const Parts& p)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && is_placeholder(text[i + 1])) {
            append_placeholder(out, text[i + 1], p);
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The template without its leading spaces, wrapped in mode 1.
std::string prepared(TemplateMode mode, const std::string& tmpl)
{
    const size_t start = tmpl.find_first_not_of(' ');
    std::string t = start == std::string::npos ? std::string() : tmpl.substr(start);
    return mode == TemplateMode::pipe ? wrap_known_tool(t) : t;
}

bool is_blank(char ch)
{
    return ch == ' ' || ch == '\t';
}

}  // namespace

std::string expand_template(TemplateMode mode, const std::string& tmpl, const TemplateValues& v)
{
    if (tmpl.empty())
        return std::string();
    return expand_placeholders(prepared(mode, tmpl), make_parts(v));
}

std::vector<std::string> template_words(TemplateMode mode, const std::string& tmpl, const TemplateValues& v)
{
    std::vector<std::string> words;
    const std::string t = prepared(mode, tmpl);
    const Parts p = make_parts(v);
    size_t i = 0;
    while (i < t.size()) {
        if (is_blank(t[i])) {
            ++i;
            continue;
        }
        std::string raw;
        bool quoted = false;
        while (i < t.size() && !is_blank(t[i])) {
            // a group that opens where the word or the previous group ends
            const bool dq = t[i] == '"';
            const bool pq = t.compare(i, 2, "%^") == 0;
            if (raw.empty() && (dq || pq)) {
                quoted = true;
                i += dq ? 1 : 2;
                while (i < t.size()) {
                    if (dq && t[i] == '"')
                        break;
                    if (pq && t.compare(i, 2, "%^") == 0)
                        break;
                    if (t[i] == '%' && i + 1 < t.size() && is_placeholder(t[i + 1]))
                        raw += t[i++];
                    raw += t[i++];
                }
                if (i < t.size())
                    i += dq ? 1 : 2;
                continue;
            }
            if (t[i] == '%' && i + 1 < t.size() && is_placeholder(t[i + 1]))
                raw += t[i++];
            raw += t[i++];
        }
        std::string word = expand_placeholders(raw, p);
        if (!word.empty() || quoted)
            words.push_back(std::move(word));
    }
    return words;
}

void expand_output_templates(Config& c, const std::string& name, time_t when, uint64_t expected_data)
{
    RunOptions& r = c.run;
    TemplateValues v;
    v.udef1 = r.udef1;
    v.udef2 = r.udef2;
    v.udef3 = r.udef3;
    localtime_r(&when, &v.time);
    v.format = c.output;
    v.announced = added_space_bytes(c.settings, c.output) + expected_data;
    v.tkxh = r.tkxh;

    const bool device_or_stdout = !r.pipeout && (r.output_waveout || r.output_name == "stdout");
    if (device_or_stdout) {
        c.output_path = name;
    } else {
        v.output_path = name;
        c.output_path = expand_template(TemplateMode::plain, name, v);
    }
    c.current_output = c.output_path;
    v.output_path = c.output_path;
    if (r.exec) {
        r.exec_command = expand_template(TemplateMode::plain, r.exec_template, v);
        r.exec_words = template_words(TemplateMode::plain, r.exec_template, v);
    }
    if (r.pipeout) {
        r.pipe_command = expand_template(TemplateMode::pipe, r.pipe_template, v);
        r.pipe_words = template_words(TemplateMode::pipe, r.pipe_template, v);
        c.current_output = "stdout";
    }
}
