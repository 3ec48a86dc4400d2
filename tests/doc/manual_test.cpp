// The manual page as the build writes it: an entry for every word of the usage text and every
// option row, each row's argument limits in its entry, the README's examples, the sections a
// manual page has, and nothing groff warns about.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "stage/option_row.h"
#include "stage/stage_family.h"
#include "roff_text.h"
#include "test_support.h"

namespace {

std::string manual() { return tk::read_file(TONEKIT2_MANUAL); }

std::string roff(const std::string& s) { return roff_escape(s); }

// Option entries of the page: the word of each ".TP" heading line and the text up to the next
// heading, subsection or section.
std::map<std::string, std::string> entries()
{
    std::map<std::string, std::string> found;
    std::istringstream in(manual());
    std::string line, word;
    bool heading = false;
    while (std::getline(in, line)) {
        if (line.rfind(".TP", 0) == 0 || line.rfind(".SS", 0) == 0 || line.rfind(".SH", 0) == 0) {
            word.clear();
            heading = line.rfind(".TP", 0) == 0;
            continue;
        }
        if (heading) {
            heading = false;
            if (line.rfind("\\fB\\-", 0) == 0) {
                // "\fB\-fir_eq3\fR ..." names -fir_eq3
                word = "-";
                for (size_t i = 5; i < line.size() && line.compare(i, 3, "\\fR") != 0; ++i)
                    if (line.compare(i, 2, "\\-") != 0)
                        word += line[i];
                found[word] = line + "\n";
            }
            continue;
        }
        if (!word.empty())
            found[word] += line + "\n";
    }
    return found;
}

std::string limit(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return roff(buf);
}

std::string run(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return "popen failed";
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    const int status = ::pclose(p);
    if (status != 0)
        out += "(exit status " + std::to_string(status) + ")";
    return out;
}

}  // namespace

TEST(Manual, EveryWordOfTheUsageTextHasAnEntry)
{
    const auto found = entries();
    std::istringstream usage(tk::read_file(tk::source_path("tests/data/usage.txt")));
    int words = 0;
    for (std::string line; std::getline(usage, line);) {
        if (line.rfind("-", 0) != 0)
            continue;
        const std::string word = line.substr(0, line.find_first_of(" :"));
        ++words;
        EXPECT_TRUE(found.count(word)) << word;
    }
    EXPECT_GT(words, 0);
    // read by the argument reader itself, not listed in the usage text
    EXPECT_TRUE(found.count("-fmap"));
}

TEST(Manual, EveryOptionRowHasAnEntryWithItsArgumentsAndLimits)
{
    const auto found = entries();
    for (const StageFamily* family : report_order())
        for (const OptionRow& row : family->options) {
            const auto entry = found.find(row.word);
            ASSERT_NE(entry, found.end()) << row.word;
            if (option_words(row) == kListWords)
                continue;
            // the heading names as many arguments as the row reads
            const std::string heading = entry->second.substr(0, entry->second.find('\n'));
            size_t names = 0;
            for (size_t at = 0; (at = heading.find("\\fI", at)) != std::string::npos; ++at)
                ++names;
            EXPECT_EQ(names, static_cast<size_t>(option_words(row))) << heading;
            for (const OptionArg& arg : row.args) {
                if (!arg.store)
                    break;
                if (std::isfinite(arg.lo)) {
                    EXPECT_NE(entry->second.find(limit(arg.lo)), std::string::npos) << row.word << " " << arg.lo;
                }
                if (std::isfinite(arg.hi)) {
                    EXPECT_NE(entry->second.find(limit(arg.hi)), std::string::npos) << row.word << " " << arg.hi;
                }
            }
        }
}

TEST(Manual, HasTheSectionsOfAManualPage)
{
    const std::string page = manual();
    for (const char* section : {".SH NAME\ntonekit2 \\-", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS",
                                ".SH \"SPECIAL INPUT AND OUTPUT NAMES\"", ".SH \"EXIT STATUS\"", ".SH ENVIRONMENT",
                                ".SH FILES", ".SH EXAMPLES", ".SH \"SEE ALSO\""})
        EXPECT_NE(page.find(section), std::string::npos) << section;
    const size_t from = page.find(".SH \"SPECIAL INPUT AND OUTPUT NAMES\""), to = page.find(".SH \"EXIT STATUS\"");
    ASSERT_LT(from, to);
    const std::string names = page.substr(from, to - from);
    for (const char* heading : {".BR stdin \", \" \\-", ".B nosignal", ".B stdout", ".B waveout", ".BR null \", \" NULL"})
        EXPECT_NE(names.find(std::string("\n") + heading + "\n"), std::string::npos) << heading;
    for (const char* tool : {"sox", "ffmpeg", "flac", "parallel"})
        EXPECT_NE(page.find(std::string(".BR ") + tool + " (1)"), std::string::npos) << tool;
    EXPECT_EQ(page.find("@OPTIONS@"), std::string::npos);
    EXPECT_EQ(page.find("@EXAMPLES@"), std::string::npos);
}

TEST(Manual, ExamplesAreTheReadmes)
{
    const std::string page = manual();
    std::istringstream readme(tk::read_file(tk::source_path("README.md")));
    bool section = false, block = false;
    int commands = 0;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("## ", 0) == 0)
            section = line == "## Examples";
        if (!section)
            continue;
        if (line.rfind("```", 0) == 0) {
            if (block)
                break;
            block = true;
            continue;
        }
        if (!block || line.empty() || line[0] == '#')
            continue;
        for (size_t at; (at = line.find("scripts/tonekit2")) != std::string::npos;)
            line.replace(at, 16, "tonekit2");
        ++commands;
        std::string example = "\n";
        example += roff(line);
        example += '\n';
        EXPECT_NE(page.find(example), std::string::npos) << line;
    }
    EXPECT_GT(commands, 0);
}

TEST(Manual, GroffWarnsOfNothing)
{
    EXPECT_EQ(run("groff -man -ww -z '" TONEKIT2_MANUAL "' 2>&1"), "");
}
