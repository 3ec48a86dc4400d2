// Standard error of a run whose messages are not all for a person watching it: a quiet run
// writes only its failures, the first one about a file begun with that file's name, and the
// information mode keeps each file's failure for its JSON result. Every message of the program
// goes through std::fprintf(stderr, ...), so the filter takes the place of the stderr stream;
// without it nothing changes.
#pragma once

#include <string>

// Puts the filter in place of stderr (once, before any thread is started). `quiet`: the
// report's text is left out, and the first message after `messages_about` begins with
// "<name>: " (line ends before it are dropped). Without `quiet` every byte is written as before.
void install_message_filter(bool quiet);
// True once the filter is in place.
bool message_filter_installed();

// The file the next messages are about; forgets the failure text kept so far.
void messages_about(const std::string& name);
// What was written since `messages_about` outside the report's text, without the name in
// front and without leading and trailing line ends (at most the first 4 KiB).
std::string failure_text();

// While one lives, the messages of its thread are the report's: left out of a quiet run and
// never kept as a failure. Without the filter it does nothing.
class ReportText {
public:
    ReportText();
    ~ReportText();
    ReportText(const ReportText&) = delete;
    ReportText& operator=(const ReportText&) = delete;
};
