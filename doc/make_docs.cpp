// Writes tonekit2's manual page and bash completion into the build tree:
//
//   make_docs SOURCE_DIR OUTPUT_DIR     ->  OUTPUT_DIR/tonekit2.1, OUTPUT_DIR/tonekit2.bash
//
// The option words, their argument counts, kinds, clamp limits and plain defaults come from the
// option rows; the groups, the order and the argument names from the usage text; the prose from
// doc/options.txt; the examples from the README's Examples section. It refuses to write anything
// (exit status 1, with the reason) when these disagree: a row or a usage word without a
// description, a description of a word that is no option, argument names that do not match the
// row's count, or groups that are not the usage text's.

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "roff_text.h"
#include "stage/option_row.h"
#include "config/usage.h"
#include "stage/stage_family.h"

namespace {

// ---- what the documents need of an option row ----
//
// The only code that knows the row layout: everything after it works on these records.

struct ArgFacts {
    ArgKind kind;
    double lo, hi;
    bool has_default;  // the value without the option, shown when the option could give it too
    double value;
};

struct OptionFacts {
    std::string word;
    int words = 0;  // words after the option word, or -1 when a count or earlier option decides
    std::vector<ArgFacts> args;
};

std::vector<OptionFacts> option_facts()
{
    std::vector<OptionFacts> all;
    for (const StageFamily* family : report_order())
        for (const OptionRow& row : family->options) {
            OptionFacts f;
            f.word = row.word;
            const int words = option_words(row);
            f.words = words == kListWords ? -1 : words;
            const bool plain = row.sets[0] == nullptr;  // a row that switches nothing on
            for (const OptionArg& arg : row.args) {
                if (!arg.store)
                    break;
                const double v = arg.initial;
                const bool fits = v >= arg.lo && v <= arg.hi;
                f.args.push_back({arg.kind, arg.lo, arg.hi, plain && fits && arg.kind != ArgKind::text, v});
            }
            all.push_back(std::move(f));
        }
    return all;
}

// Words the argument reader takes itself before any row is looked at.
const std::map<std::string, int> kReaderWords = {{"-cfg", 1}, {"-fmap", 0}, {"-info", 1}};

// ---- the usage text ----

struct UsageOption {
    std::string word;
    std::vector<std::string> names;  // argument names, quotes removed
};

std::vector<std::string> split_blanks(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

std::string strip_quotes(std::string s)
{
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    return s;
}

// The option lines after "[options]", in groups separated by empty lines.
std::vector<std::vector<UsageOption>> usage_groups(const std::string& text)
{
    std::vector<std::vector<UsageOption>> groups;
    std::istringstream in(text);
    bool options = false;
    bool fresh = true;
    for (std::string line; std::getline(in, line);) {
        if (!options) {
            options = line == "[options]";
            continue;
        }
        if (line.empty()) {
            fresh = true;
            continue;
        }
        const size_t colon = line.find(':');
        std::vector<std::string> words = split_blanks(line.substr(0, colon));
        if (words.empty())
            continue;
        UsageOption u{words[0], {}};
        for (size_t i = 1; i < words.size(); ++i)
            u.names.push_back(strip_quotes(words[i]));
        if (fresh)
            groups.emplace_back();
        fresh = false;
        groups.back().push_back(u);
    }
    return groups;
}

// ---- the descriptions ----

struct Described {
    std::string word;
    std::vector<std::string> names;  // given only for words the usage text leaves out
    std::string text;
};

struct DescribedGroup {
    std::string title;
    std::vector<Described> options;
};

bool read_file(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

std::vector<DescribedGroup> described_groups(const std::string& text)
{
    std::vector<DescribedGroup> groups;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line.rfind("group ", 0) == 0) {
            groups.push_back({line.substr(6), {}});
        } else if (line.rfind("option ", 0) == 0 && !groups.empty()) {
            std::vector<std::string> words = split_blanks(line.substr(7));
            Described d{words.empty() ? std::string() : words[0], {}, {}};
            for (size_t i = 1; i < words.size(); ++i)
                d.names.push_back(words[i]);
            groups.back().options.push_back(d);
        } else if (!groups.empty() && !groups.back().options.empty()) {
            groups.back().options.back().text += line + "\n";
        }
    }
    return groups;
}

// ---- roff ----

// A roff text line that cannot be taken for a request.
std::string roff_line(const std::string& s)
{
    const std::string e = roff_escape(s);
    return (!e.empty() && (e[0] == '.' || e[0] == '\'')) ? "\\&" + e : e;
}

std::string number(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return roff_escape(buf);
}

std::string kind_text(ArgKind kind)
{
    switch (kind) {
    case ArgKind::integer:
        return "integer";
    case ArgKind::integer64:
        return "64\\-bit integer";
    case ArgKind::handle:
        return "unsigned integer";
    case ArgKind::real:
        return "number";
    case ArgKind::time:
        return "time";
    case ArgKind::text:
        return "text";
    }
    return "word";
}

std::string arg_text(const std::string& name, const ArgFacts& a)
{
    std::string s = "\\fI" + roff_escape(name) + "\\fR: " + kind_text(a.kind);
    const bool lo = std::isfinite(a.lo), hi = std::isfinite(a.hi);
    if (lo && hi)
        s += ", " + number(a.lo) + " to " + number(a.hi);
    else if (lo)
        s += ", at least " + number(a.lo);
    else if (hi)
        s += ", at most " + number(a.hi);
    if (a.has_default)
        s += ", default " + number(a.value);
    return s;
}

std::string option_heading(const std::string& word, const std::vector<std::string>& names)
{
    std::string s = "\\fB" + roff_escape(word) + "\\fR";
    for (const std::string& n : names)
        s += n == "..." ? " ..." : " \\fI" + roff_escape(n) + "\\fR";
    return s;
}

// ---- the README's examples ----

// The first sh block under "## Examples": comment lines become text, commands example lines;
// "scripts/tonekit2" is the installed "tonekit2".
std::string examples_roff(const std::string& readme)
{
    std::istringstream in(readme);
    std::string out;
    bool section = false, block = false, in_example = false;
    std::string prose;
    auto flush_prose = [&] {
        if (!prose.empty()) {
            out += ".PP\n" + prose;
            prose.clear();
        }
    };
    for (std::string line; std::getline(in, line);) {
        if (!block) {
            if (line.rfind("## ", 0) == 0)
                section = line == "## Examples";
            else if (section && line == "```sh")
                block = true;
            continue;
        }
        if (line == "```")
            break;
        if (line.empty() || line[0] == '#') {
            if (in_example) {
                out += ".EE\n";
                in_example = false;
            }
            if (line.empty()) {
                flush_prose();
                continue;
            }
            std::string t = line.substr(line.size() > 1 && line[1] == ' ' ? 2 : 1);
            if (prose.empty() && !t.empty())
                t[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
            prose += roff_line(t) + "\n";
        } else {
            flush_prose();
            if (!in_example) {
                out += ".PP\n.EX\n";
                in_example = true;
            }
            for (size_t at; (at = line.find("scripts/tonekit2")) != std::string::npos;)
                line.replace(at, 16, "tonekit2");
            out += roff_line(line) + "\n";
        }
    }
    if (in_example)
        out += ".EE\n";
    flush_prose();
    return out;
}

bool fill(std::string& text, const std::string& marker, const std::string& value)
{
    const size_t at = text.find(marker + "\n");
    if (at == std::string::npos)
        return false;
    text.replace(at, marker.size() + 1, value);
    return true;
}

bool write_text(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out.flush());
}

int fail(const std::string& why)
{
    std::fprintf(stderr, "make_docs: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return fail("usage: make_docs SOURCE_DIR OUTPUT_DIR");
    const std::string src = argv[1], out = argv[2];

    std::string descriptions, manual, completion, readme;
    if (!read_file(src + "/doc/options.txt", descriptions) || !read_file(src + "/doc/tonekit2.1.in", manual) ||
        !read_file(src + "/doc/tonekit2.bash.in", completion) || !read_file(src + "/README.md", readme))
        return fail("cannot read the sources under " + src);

    std::map<std::string, OptionFacts> rows;
    for (OptionFacts& f : option_facts())
        rows[f.word] = f;
    const auto usage = usage_groups(usage_text());
    const auto described = described_groups(descriptions);
    if (usage.size() != described.size())
        return fail("doc/options.txt has " + std::to_string(described.size()) + " groups, the usage text " +
                    std::to_string(usage.size()));

    std::set<std::string> seen;
    std::string options;
    // One option's entry: heading, description, then what the row says of each argument.
    auto emit = [&](const std::string& word, const std::vector<std::string>& names, const std::string& text,
                    bool from_usage) -> std::string {
        if (!seen.insert(word).second)
            return word + " is described twice";
        const auto row = rows.find(word);
        const bool reader = kReaderWords.count(word) > 0;
        options += ".TP\n" + option_heading(word, names) + "\n";
        if (row == rows.end() && !reader) {
            if (!from_usage || !text.empty())
                return word + " is described but is no option";
            options += "Listed in the usage text, but not an option: giving it prints the usage text and "
                       "ends with exit status 1.\n";
            return std::string();
        }
        if (text.empty())
            return word + " has no description";
        options += text;
        if (row == rows.end())
            return std::string();
        const OptionFacts& f = row->second;
        if (f.words >= 0 && names.size() != static_cast<size_t>(f.words))
            return word + " takes " + std::to_string(f.words) + " words, its synopsis names " +
                   std::to_string(names.size());
        if (f.words >= 0 && !f.args.empty()) {
            std::string line;
            for (size_t i = 0; i < f.args.size(); ++i)
                line += (i ? "; " : "") + arg_text(names[i], f.args[i]);
            options += ".br\n" + line + ".\n";
        }
        return std::string();
    };
    for (size_t g = 0; g < usage.size(); ++g) {
        const std::vector<UsageOption>& listed = usage[g];
        const std::vector<Described>& ds = described[g].options;
        options += ".SS \"" + roff_escape(described[g].title) + "\"\n";
        // The usage text's words keep its order; described words it leaves out may stand
        // anywhere between them.
        size_t u = 0;
        auto listed_at = [&](const std::string& word) {
            for (size_t i = 0; i < listed.size(); ++i)
                if (listed[i].word == word)
                    return i;
            return listed.size();
        };
        std::string error;
        for (const Described& d : ds) {
            const size_t at = listed_at(d.word);
            if (at == listed.size()) {
                error = emit(d.word, d.names, d.text, false);
            } else if (at < u) {
                error = d.word + " is out of the usage text's order in group '" + described[g].title + "'";
            } else if (!d.names.empty()) {
                error = d.word + ": its argument names come from the usage text";
            } else {
                for (; u < at && error.empty(); ++u)
                    error = emit(listed[u].word, listed[u].names, std::string(), true);
                if (error.empty())
                    error = emit(d.word, listed[u].names, d.text, true);
                ++u;
            }
            if (!error.empty())
                return fail(error);
        }
        for (; u < listed.size() && error.empty(); ++u)
            error = emit(listed[u].word, listed[u].names, std::string(), true);
        if (!error.empty())
            return fail(error + " (group '" + described[g].title + "')");
    }
    for (const auto& [word, facts] : rows)
        if (!seen.count(word))
            return fail(word + " has no description in doc/options.txt");

    if (!fill(manual, "@OPTIONS@", options) || !fill(manual, "@EXAMPLES@", examples_roff(readme)))
        return fail("doc/tonekit2.1.in lacks @OPTIONS@ or @EXAMPLES@");

    // completion: every word with the number of words it takes ("list" when a count decides)
    std::string arity;
    std::map<std::string, std::string> words;
    for (const auto& [word, facts] : rows)
        words[word] = facts.words < 0 ? "list" : std::to_string(facts.words);
    for (const auto& [word, n] : kReaderWords)
        if (word != "-info")
            words[word] = std::to_string(n);
    for (const auto& [word, n] : words)
        arity += "        [" + word + "]=" + n + "\n";
    if (!fill(completion, "@ARITY@", arity))
        return fail("doc/tonekit2.bash.in lacks @ARITY@");

    if (!write_text(out + "/tonekit2.1", manual) || !write_text(out + "/tonekit2.bash", completion))
        return fail("cannot write into " + out);
    return 0;
}
