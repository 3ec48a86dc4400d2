// Sources of argument words besides the command line: configuration files ("-cfg"), texts in
// shared memory ("-fmap"), and the list of output names ("-outfile", "-outfile_fm").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/arguments.h"

constexpr size_t kMaxJoinedText = 4095;  // a configuration file's or a mapping's whole text
constexpr size_t kMaxConfigLine = 1022;  // one configuration line after trimming
constexpr size_t kMaxNames = 128;        // names in an output-name list
constexpr size_t kMaxNameLength = 259;
constexpr size_t kMaxSourceLine = 4095;  // a line of a configuration file or a name-list file as read

// Appends `word` to the list. A word over 255 characters or a list over 255 words fails with a
// message naming `source` (empty: the command line) in `error`.
bool append_word(ArgumentList& words, const std::string& word, const std::string& source, std::string& error);

// Cuts `text` into words and appends them: blanks, CR and LF separate words; a word that starts
// with a double quote runs to the next double quote. Returns the number of words appended, or
// -1 with `error` filled when a limit is exceeded.
int split_words(const std::string& text, ArgumentList& words, const std::string& source, std::string& error);

// The lines of a configuration file joined by blanks; comment and empty lines are left out.
// A name that cannot be opened is looked up in the program's own folder. Prints its message
// ("Could not open '%s'\n" with the second path, "Could not read '%s': %s\n", a limit, or a
// quote that a line does not close) and returns false on failure.
// `opened_path` (when given) gets the path of the file that was read.
bool read_config_file(const std::string& name, std::string& text, std::string* opened_path = nullptr);

// The text in the file mapping `handle` (an inherited descriptor, closed after reading), with
// "#" comments removed up to the line end and line ends made blanks.
bool read_mapping_text(uint32_t handle, std::string& text, std::string& error);

// The output names: from the mapping `handle` when it is not 0 (one name per line, untrimmed),
// else from the file `list_file` when it is not empty (trimmed lines, empty lines skipped).
// At most 128 names. `opened_path` (when given) gets the path of the list file that was read.
bool read_name_list(const std::string& list_file, uint32_t handle, std::vector<std::string>& names,
                    std::string& error, std::string* opened_path = nullptr);

// The folder of the running program, with a trailing "/" (empty when it cannot be found).
std::string program_folder();
