#include "config/arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "config/argument_sources.h"
#include "stage/option_row.h"
#include "io/sink.h"
#include "stage/stage_family.h"

namespace {

bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; }

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

size_t skip_blanks(const std::string& w, size_t i)
{
    while (i < w.size() && is_blank(w[i]))
        ++i;
    return i;
}

size_t skip_digits(const std::string& w, size_t i)
{
    while (i < w.size() && is_digit(w[i]))
        ++i;
    return i;
}

// True when only blanks follow position i.
bool ends_here(const std::string& w, size_t i) { return skip_blanks(w, i) == w.size(); }

// Reads a word of one optionally signed run of decimal digits, optionally followed by a point
// and more digits, which are dropped (31.9 reads 31, as it always has); a value beyond [lo, hi]
// becomes the bound.
bool read_signed(const std::string& w, int64_t lo, int64_t hi, int64_t& value)
{
    value = 0;
    size_t i = skip_blanks(w, 0);
    bool neg = false;
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) {
        neg = w[i] == '-';
        ++i;
    }
    const size_t first = i;
    uint64_t mag = 0;
    const uint64_t cap = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1u;
    for (; i < w.size() && is_digit(w[i]); ++i) {
        if (mag <= cap)
            mag = mag * 10u + static_cast<uint64_t>(w[i] - '0');
        if (mag > cap)
            mag = cap + 1u;
    }
    if (i == first)
        return false;
    if (i < w.size() && w[i] == '.')
        i = skip_digits(w, i + 1);
    if (!ends_here(w, i))
        return false;
    if (neg)
        value = mag >= static_cast<uint64_t>(-(lo + 1)) + 1u ? lo : -static_cast<int64_t>(mag);
    else
        value = mag >= static_cast<uint64_t>(hi) ? hi : static_cast<int64_t>(mag);
    return true;
}

}  // namespace

bool read_integer(const std::string& word, int32_t& value)
{
    int64_t v = 0;
    const bool ok =
        read_signed(word, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), v);
    value = static_cast<int32_t>(v);
    return ok;
}

bool read_integer64(const std::string& word, int64_t& value)
{
    return read_signed(word, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), value);
}

bool read_handle(const std::string& word, uint32_t& value)
{
    int64_t v = 0;
    const bool ok = read_signed(word, -static_cast<int64_t>(std::numeric_limits<uint32_t>::max()),
                                std::numeric_limits<uint32_t>::max(), v);
    value = static_cast<uint32_t>(v);  // a negative number wraps as an unsigned conversion does
    return ok;
}

bool read_real(const std::string& word, double& value)
{
    // Copy the number, of the form [sign] digits [. digits] [(e|E|d|D) [[sign] digits]], and
    // convert it; d and D become e.
    value = 0.0;
    size_t i = skip_blanks(word, 0);
    const size_t start = i;
    if (i < word.size() && (word[i] == '+' || word[i] == '-'))
        ++i;
    const size_t int_end = skip_digits(word, i);
    size_t end = int_end;
    size_t digits = int_end - i;
    if (end < word.size() && word[end] == '.') {
        const size_t frac_end = skip_digits(word, end + 1);
        digits += frac_end - (end + 1);
        end = frac_end;
    }
    if (digits == 0)
        return false;
    std::string num = word.substr(start, end - start);
    if (end < word.size() && (word[end] == 'e' || word[end] == 'E' || word[end] == 'd' || word[end] == 'D')) {
        size_t j = end + 1;
        if (j < word.size() && (word[j] == '+' || word[j] == '-'))
            ++j;
        const size_t exp_end = skip_digits(word, j);
        if (exp_end > j) {
            num += 'e';
            num.append(word, end + 1, exp_end - (end + 1));
        }
        else if (j > end + 1)
            return false;  // a sign without digits
        end = exp_end;
    }
    if (!ends_here(word, end))
        return false;
    // A number beyond the range of a double reads as the largest one of its sign: out of range
    // for every option, so it takes the option's clamp and never becomes an infinity.
    const double v = std::strtod(num.c_str(), nullptr);
    value = std::isinf(v) ? (v > 0 ? std::numeric_limits<double>::max() : -std::numeric_limits<double>::max()) : v;
    return true;
}

bool parse_time(const std::string& word, double& seconds)
{
    const size_t first = word.find(':');
    if (first == std::string::npos)
        return false;
    size_t second = word.find(':', first + 1);
    if (second != std::string::npos && word.find(':', second + 1) != std::string::npos)
        return false;
    double h = 0.0, m = 0.0, s = 0.0;
    bool ok = false;
    if (second == std::string::npos)  // minutes:seconds
        ok = read_real(word.substr(0, first), m) && read_real(word.substr(first + 1), s);
    else
        ok = read_real(word.substr(0, first), h) && read_real(word.substr(first + 1, second - first - 1), m) &&
             read_real(word.substr(second + 1), s);
    if (!ok)
        return false;
    // each part within a quarter of the range, so that their sum stays finite
    constexpr double kPart = std::numeric_limits<double>::max() / 4;
    seconds = clamp_value(h * 3600.0, -kPart, kPart) + clamp_value(m * 60.0, -kPart, kPart) + clamp_value(s, -kPart, kPart);
    return true;
}

namespace {

std::string not_a_number(const std::string& option, const std::string& word, const char* what)
{
    return option + ": '" + word + "' is not " + what + ".";
}

constexpr const char* kNumber = "a number";
constexpr const char* kWholeNumber = "a whole number";
constexpr const char* kTime = "a time";

}  // namespace

const std::string& OptionCursor::next()
{
    static const std::string empty;
    size_t at = index + 1 + taken;
    ++taken;
    return at < words.size() ? words[at] : empty;
}

template <class T>
T OptionCursor::number(bool (*read)(const std::string&, T&), const char* what)
{
    const bool among_options = index + 1 + taken + 2 < words.size();
    const std::string& w = next();
    T v{};
    if (usage_cause)
        return v;
    if (!read(w, v) && among_options)
        usage_error(not_a_number(words[index], w, what));
    return v;
}

int32_t OptionCursor::integer() { return number(read_integer, kWholeNumber); }
int64_t OptionCursor::integer64() { return number(read_integer64, kWholeNumber); }
uint32_t OptionCursor::handle() { return number(read_handle, kWholeNumber); }
double OptionCursor::real() { return number(read_real, kNumber); }

double OptionCursor::time(bool* in_time_form)
{
    const size_t at = index + 1 + taken;
    double t = 0.0;
    const bool colon = !usage_cause && at < words.size() && parse_time(words[at], t);
    if (colon)
        next();
    else
        t = number(read_real, kTime);
    if (in_time_form)
        *in_time_form = colon;
    return t;
}

size_t OptionCursor::remaining() const
{
    size_t first_free = index + 1 + taken;
    if (words.size() < 2 || first_free >= words.size() - 2)
        return 0;
    return words.size() - 2 - first_free;
}

void OptionCursor::usage_error(std::string cause)
{
    if (!usage_cause)
        usage_cause = std::move(cause);
}

bool OptionCursor::fail(std::string message)
{
    failure = Status::failure(std::move(message));
    return false;
}

namespace {

// Reads one plain argument and applies its clamp.
ArgValue read_argument(const OptionArg& arg, OptionCursor& cur)
{
    ArgValue v;
    auto clamp_integer = [&](int64_t x) {
        if (static_cast<double>(x) < arg.lo)
            return static_cast<int64_t>(arg.lo);
        if (static_cast<double>(x) > arg.hi)
            return static_cast<int64_t>(arg.hi);
        return x;
    };
    switch (arg.kind) {
    case ArgKind::integer: v.integer = clamp_integer(cur.integer()); break;
    case ArgKind::integer64: v.integer = clamp_integer(cur.integer64()); break;
    case ArgKind::handle: v.integer = cur.handle(); break;
    case ArgKind::real: v.real = clamp_value(cur.real(), arg.lo, arg.hi); break;
    case ArgKind::time: {
        bool in_time_form = false;
        v.real = cur.time(&in_time_form);
        if (!in_time_form)
            v.real = clamp_value(v.real, arg.lo, arg.hi);
        break;
    }
    case ArgKind::text: v.text = cur.text(); break;
    }
    return v;
}

}  // namespace

ArgumentsResult apply_option(const OptionRow& row, OptionCursor& cur, Config& c)
{
    for (OptionSet set_field : row.sets)
        if (set_field)
            set_field(c);
    for (const OptionArg& arg : row.args)
        if (arg.store)
            arg.store(c, read_argument(arg, cur));
    const bool handled = !row.handler || row.handler(cur, c);
    if (cur.usage_cause)
        return ArgumentsResult::usage_error(*cur.usage_cause);
    if (!handled)
        return {cur.failure.ok() ? Status::failure(std::string()) : cur.failure, std::nullopt};
    return {};
}

int option_words(const OptionRow& row)
{
    if (row.handler && row.handler_words == kListWords)
        return kListWords;
    int words = row.handler ? row.handler_words : 0;
    for (const OptionArg& arg : row.args)
        if (arg.store)
            ++words;
    return words;
}

const OptionRow* find_option(const std::string& word)
{
    for (const StageFamily* family : report_order())
        for (const OptionRow& row : family->options)
            if (word == row.word)
                return &row;
    return nullptr;
}

ArgumentsResult expand_arguments(int argc, const char* const* argv, ArgumentList& words,
                                 std::vector<std::string>* cfg_files)
{
    words.clear();
    std::string error;
    int end = argc;
    for (int i = 0; i < end; ++i) {
        const std::string w = argv[i] ? argv[i] : "";
        bool ok = true;
        if (w == "-fmap") {
            // the handle is the last argument not yet taken; "-fmap" itself is never one
            if (end - 1 <= i)
                return {Status::failure("\nCould no find handle of file mapping\n"), std::nullopt};
            --end;
            const std::string handle_word = argv[end] ? argv[end] : "";
            uint32_t handle = 0;
            if (!read_handle(handle_word, handle))
                return ArgumentsResult::usage_error(not_a_number(w, handle_word, kWholeNumber));
            std::string text;
            ok = read_mapping_text(handle, text, error) &&
                 split_words(text, words, format_text("file mapping %u", handle), error) >= 0;
        } else if (w == "-cfg") {
            if (i + 1 >= end)
                return ArgumentsResult::usage_error("-cfg: the name of the configuration file is missing.");
            const std::string name = argv[++i] ? argv[i] : "";
            std::string text, path;
            if (!read_config_file(name, text, &path))
                return {Status::failure(std::string()), std::nullopt};  // its message is out
            if (cfg_files)
                cfg_files->push_back(path);
            ok = split_words(text, words, "configuration file '" + name + "'", error) >= 0;
        } else {
            ok = append_word(words, w, std::string(), error);
        }
        if (!ok)
            return {Status::failure(error), std::nullopt};
    }
    return {};
}

namespace {

// The information mode, from the word after "-info" on: options of the index (words that
// start with '-') and the names of the inputs, in any order.
ArgumentsResult walk_information(const ArgumentList& words, size_t from, Config& c)
{
    c.run.info = true;
    // The cursor leaves the last two words to the output and input names of a conversion; two
    // empty words behind the list give every word here to the options that read it.
    ArgumentList padded = words;
    padded.resize(words.size() + 2);
    for (size_t j = from; j < words.size(); ++j) {
        const std::string& w = words[j];
        if (w == "-info")
            continue;
        const OptionRow* row = w.starts_with("-") ? find_option(w) : nullptr;
        if (!row) {
            c.run.info_names.push_back(w);
            continue;
        }
        OptionCursor cur{padded, j};
        if (ArgumentsResult applied = apply_option(*row, cur, c); !applied.ok())
            return applied;
        j += cur.taken;
    }
    if (c.run.info_names.empty())
        return ArgumentsResult::usage_error("-info: the name of the input is missing.");
    c.run.input_name = c.run.info_names.front();
    return {};
}

// The options and the two names of an expanded argument list; "-info" where an option may
// stand switches to the information mode.
ArgumentsResult walk_options(const ArgumentList& words, Config& c)
{
    size_t consumed = 0;
    for (size_t j = 1; j < words.size(); ++j) {
        if (words[j] == "-info")
            return walk_information(words, j + 1, c);
        if (j + 2 >= words.size())
            break;
        const OptionRow* row = find_option(words[j]);
        if (!row)
            return ArgumentsResult::usage_error(
                words[j].starts_with("-")
                    ? "Unknown option '" + words[j] + "'."
                    : "Unexpected word '" + words[j] + "': options come first, then the input and output names.");
        OptionCursor cur{words, j};
        if (ArgumentsResult applied = apply_option(*row, cur, c); !applied.ok())
            return applied;
        j += cur.taken;
        consumed += cur.taken + 1;
    }

    // an option's arguments reached into the last two words
    if (words.size() - consumed == 2)
        return ArgumentsResult::usage_error("Input or output name is missing: only '" + words.back() +
                                            "' follows the options.");
    if (words.size() - consumed != 3)
        return ArgumentsResult::usage_error("Input and output names are missing.");

    c.run.input_name = words[consumed + 1];
    c.run.output_name = words[consumed + 2];
    if (c.run.output_name == "NULL")
        c.run.output_name = "null";

    if (c.run.outfile_list) {
        std::string error;
        if (!read_name_list(c.run.outfile_name, c.run.outfile_handle, c.run.output_names, error,
                            &c.run.outfile_path))
            return {Status::failure(error), std::nullopt};
    }
    return {};
}

// Where the usage text goes: standard error once the last word names standard output as the
// output, which would put the text into the audio.
ArgumentsResult usage_text_for(ArgumentsResult result, const std::string& last_word)
{
    if (result.usage)
        result.usage->text_to_stderr = names_standard_output(last_word);
    return result;
}

}  // namespace

AskedFor asked_for(int argc, const char* const* argv)
{
    if (argc != 2 || !argv[1])
        return AskedFor::run;
    const std::string word = argv[1];
    return word == "--help" ? AskedFor::help : word == "--version" ? AskedFor::version : AskedFor::run;
}

ArgumentsResult parse_arguments(int argc, const char* const* argv, Config& c)
{
    const std::string last = argc >= 2 && argv[argc - 1] ? argv[argc - 1] : "";
    if (argc < 2)  // no arguments: the usage text is all that was asked for
        return usage_text_for(ArgumentsResult::usage_error(std::string()), last);
    if (argc < 3)
        return usage_text_for(ArgumentsResult::usage_error("Input and output names are missing."), last);

    prepare_config(c);

    ArgumentList words;
    if (ArgumentsResult expanded = expand_arguments(argc, argv, words, &c.run.cfg_files); !expanded.ok())
        return usage_text_for(std::move(expanded), last);
    // the names may come from a configuration file
    return usage_text_for(walk_options(words, c), words.empty() ? last : words.back());
}
