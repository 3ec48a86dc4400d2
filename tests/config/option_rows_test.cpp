// Walks every option row of every family: words are unique, each row takes the words it
// declares, every plain argument reaches its field with its clamp applied and states the field's
// default, and every row gives its line of the usage text or says it has none.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/usage.h"
#include "stage/option_row.h"
#include "stage/stage_family.h"
#include "test_support.h"

namespace {

bool integer_kind(ArgKind k)
{
    return k == ArgKind::integer || k == ArgKind::integer64 || k == ArgKind::handle;
}

std::string word_of(ArgKind kind, double v)
{
    char buf[64];
    if (integer_kind(kind))
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    else
        std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Applies `row` to its option word followed by `args` and the two names.
Config run_row(const OptionRow& row, const std::vector<std::string>& args, size_t* taken = nullptr)
{
    ArgumentList words = {"tonekit2", row.word};
    words.insert(words.end(), args.begin(), args.end());
    words.push_back("in.wav");
    words.push_back("out.wav");
    Config c;
    OptionCursor cur{words, 1};
    EXPECT_TRUE(apply_option(row, cur, c).ok()) << row.word;
    if (taken)
        *taken = cur.taken;
    return c;
}

std::vector<const OptionRow*> all_rows()
{
    std::vector<const OptionRow*> rows;
    for (const StageFamily* family : report_order())
        for (const OptionRow& row : family->options)
            rows.push_back(&row);
    return rows;
}

}  // namespace

TEST(OptionRows, WordsAreUniqueAndEachIsFoundAsItself)
{
    std::set<std::string> seen;
    for (const OptionRow* row : all_rows()) {
        const std::string word = row->word;
        EXPECT_EQ(word.rfind('-', 0), 0u) << word;
        EXPECT_TRUE(seen.insert(word).second) << word << " appears twice";
        EXPECT_EQ(find_option(word), row) << word;
    }
    EXPECT_EQ(find_option("-ngate_f"), nullptr);
    EXPECT_EQ(find_option("-VOL"), nullptr);
}

TEST(OptionRows, EveryRowTakesTheWordsItDeclares)
{
    for (const OptionRow* row : all_rows()) {
        const int declared = option_words(*row);
        if (declared == kListWords)
            continue;  // count-and-list options have tests of their own
        size_t taken = 99;
        // a row whose word has a form of its own gets one of that form
        const std::string word = std::string(row->word) == "-meta" ? "title=1" : "1";
        run_row(*row, std::vector<std::string>(static_cast<size_t>(declared), word), &taken);
        EXPECT_EQ(taken, static_cast<size_t>(declared)) << row->word;
    }
}

TEST(OptionRows, EveryPlainArgumentReachesItsFieldWithItsLimits)
{
    for (const OptionRow* row : all_rows()) {
        const int declared = option_words(*row);
        int count = 0;
        while (count < kMaxOptionArgs && row->args[count].store)
            ++count;
        for (int i = 0; i < count; ++i) {
            const OptionArg& arg = row->args[i];
            SCOPED_TRACE(std::string(row->word) + " argument " + std::to_string(i + 1));
            auto stored = [&](double value) {
                std::vector<std::string> words(declared == kListWords ? count : static_cast<size_t>(declared), "1");
                words[static_cast<size_t>(i)] = word_of(arg.kind, value);
                return arg.load(run_row(*row, words));
            };
            if (arg.kind == ArgKind::text) {
                EXPECT_EQ(stored(12345), 5.0);  // the text itself: five characters
                continue;
            }
            const bool has_lo = std::isfinite(arg.lo), has_hi = std::isfinite(arg.hi);
            if (has_lo) {
                EXPECT_EQ(stored(arg.lo - 1.0), arg.lo);
                EXPECT_EQ(stored(arg.lo), arg.lo);
            }
            if (has_hi) {
                EXPECT_EQ(stored(arg.hi + 1.0), arg.hi);
                EXPECT_EQ(stored(arg.hi), arg.hi);
            }
            // a value inside the limits is stored as it is
            double inside = has_lo && has_hi ? (arg.lo + arg.hi) / 2 : has_lo ? arg.lo + 1.0 : has_hi ? arg.hi - 1.0 : 7.0;
            if (integer_kind(arg.kind))
                inside = std::floor(inside);
            EXPECT_EQ(stored(inside), inside);
        }
    }
}

TEST(OptionRows, EachArgumentsDefaultIsItsFieldInANewConfig)
{
    const Config fresh;
    for (const OptionRow* row : all_rows())
        for (const OptionArg& arg : row->args) {
            if (!arg.store)
                break;
            EXPECT_EQ(arg.load(fresh), arg.initial) << row->word;
        }
}

TEST(OptionRows, EachRowHasItsUsageLineOrIsLeftOut)
{
    const std::string text = usage_text();
    for (const OptionRow* row : all_rows()) {
        ASSERT_NE(row->usage, nullptr) << row->word << " says nothing of the usage text";
        std::string start = "\n";  // built in steps: gcc 12 warns of "\n" + std::string(...)
        start += row->word;
        start += ' ';
        if (row->usage[0] == '\0') {
            EXPECT_EQ(text.find(start), std::string::npos) << row->word << " is left out, but listed";
            continue;
        }
        EXPECT_EQ(text.rfind(start), text.find(start)) << row->word << " is listed twice";
        EXPECT_NE(text.find(start + row->usage + "\n"), std::string::npos) << row->word;
    }
    // the words the text lists beyond the rows: two that the argument reader takes before the
    // walk, and one that is no option at all
    std::vector<std::string> beyond;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("-") && !find_option(line.substr(0, line.find(' '))))
            beyond.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(beyond, (std::vector<std::string>{"-cfg", "-info", "-ngate_f"}));
}

TEST(UsageText, IsTheTextOfTheUsageFile)
{
    EXPECT_EQ(usage_text(), tk::read_file(tk::source_path("tests/data/usage.txt")));
}
