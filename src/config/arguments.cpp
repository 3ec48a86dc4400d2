#include "config/arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "config/argument_sources.h"
#include "config/option_row.h"
#include "config/usage.h"
#include "io/output_sink.h"
#include "run/stage_family.h"

namespace {

size_t skip_blanks(const std::string& w)
{
    size_t i = 0;
    while (i < w.size() && (w[i] == ' ' || w[i] == '\t' || w[i] == '\n' || w[i] == '\r' || w[i] == '\f' ||
                            w[i] == '\v'))
        ++i;
    return i;
}

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// Reads an optionally signed run of decimal digits; a value beyond [lo, hi] becomes the bound.
int64_t read_signed(const std::string& w, int64_t lo, int64_t hi)
{
    size_t i = skip_blanks(w);
    bool neg = false;
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) {
        neg = w[i] == '-';
        ++i;
    }
    uint64_t mag = 0;
    const uint64_t cap = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1u;
    for (; i < w.size() && is_digit(w[i]); ++i) {
        if (mag <= cap)
            mag = mag * 10u + static_cast<uint64_t>(w[i] - '0');
        if (mag > cap)
            mag = cap + 1u;
    }
    if (neg) {
        if (mag >= static_cast<uint64_t>(-(lo + 1)) + 1u)
            return lo;
        return -static_cast<int64_t>(mag);
    }
    if (mag >= static_cast<uint64_t>(hi))
        return hi;
    return static_cast<int64_t>(mag);
}

}  // namespace

int32_t read_integer(const std::string& word)
{
    return static_cast<int32_t>(
        read_signed(word, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int64_t read_integer64(const std::string& word)
{
    return read_signed(word, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

uint32_t read_handle(const std::string& word)
{
    int64_t v = read_signed(word, -static_cast<int64_t>(std::numeric_limits<uint32_t>::max()),
                            std::numeric_limits<uint32_t>::max());
    return static_cast<uint32_t>(v);  // a negative number wraps as an unsigned conversion does
}

double read_real(const std::string& word)
{
    // Copy the longest prefix of the form [sign] digits [. digits] [(e|E|d|D) [sign] digits]
    // and convert it; d and D become e.
    size_t i = skip_blanks(word);
    std::string num;
    if (i < word.size() && (word[i] == '+' || word[i] == '-'))
        num += word[i++];
    size_t digits = 0;
    for (; i < word.size() && is_digit(word[i]); ++i, ++digits)
        num += word[i];
    if (i < word.size() && word[i] == '.') {
        num += word[i++];
        for (; i < word.size() && is_digit(word[i]); ++i, ++digits)
            num += word[i];
    }
    if (digits == 0)
        return 0.0;
    if (i < word.size() && (word[i] == 'e' || word[i] == 'E' || word[i] == 'd' || word[i] == 'D')) {
        size_t j = i + 1;
        std::string exp = "e";
        if (j < word.size() && (word[j] == '+' || word[j] == '-'))
            exp += word[j++];
        size_t exp_digits = 0;
        for (; j < word.size() && is_digit(word[j]); ++j, ++exp_digits)
            exp += word[j];
        if (exp_digits > 0)
            num += exp;
    }
    // A number beyond the range of a double reads as the largest one of its sign: out of range
    // for every option, so it takes the option's clamp and never becomes an infinity.
    const double v = std::strtod(num.c_str(), nullptr);
    if (std::isinf(v))
        return v > 0 ? std::numeric_limits<double>::max() : -std::numeric_limits<double>::max();
    return v;
}

bool parse_time(const std::string& word, double& seconds)
{
    size_t first = word.find(':');
    if (first == std::string::npos)
        return false;
    size_t second = word.find(':', first + 1);
    if (second == std::string::npos || word.find(':', second + 1) != std::string::npos)
        return false;
    double h = read_real(word.substr(0, first));
    double m = read_real(word.substr(first + 1, second - first - 1));
    double s = read_real(word.substr(second + 1));
    // each part within a quarter of the range, so that their sum stays finite
    constexpr double kPart = std::numeric_limits<double>::max() / 4;
    seconds = clamp_value(h * 3600.0, -kPart, kPart) + clamp_value(m * 60.0, -kPart, kPart) + clamp_value(s, -kPart, kPart);
    return true;
}

const std::string& OptionCursor::next()
{
    static const std::string empty;
    size_t at = index + 1 + taken;
    ++taken;
    return at < words.size() ? words[at] : empty;
}

double OptionCursor::time(bool* in_time_form)
{
    const std::string& w = next();
    double t = 0.0;
    bool colon = parse_time(w, t);
    if (!colon)
        t = read_real(w);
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

bool apply_option(const OptionRow& row, OptionCursor& cur, Config& c)
{
    for (OptionSet set_field : row.sets)
        if (set_field)
            set_field(c);
    for (const OptionArg& arg : row.args)
        if (arg.store)
            arg.store(c, read_argument(arg, cur));
    return row.handler ? row.handler(cur, c) : true;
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

namespace {

void exit_process(int status) { std::exit(status); }

// Where the usage text goes: standard error once the last word names standard output as the
// output, which would put the text into the audio.
std::FILE* g_usage_stream = stdout;

void choose_usage_stream(const std::string& last_word)
{
    g_usage_stream = names_standard_output(last_word) ? stderr : stdout;
}

}  // namespace

UsageEnd g_usage_end = exit_process;

void usage_exit()
{
    print_usage(g_usage_stream);
    std::fflush(g_usage_stream);
    g_usage_end(1);
    std::exit(1);  // in case an installed function returns after all
}

void usage_error(const std::string& cause)
{
    std::fprintf(stderr, "%s\n", cause.c_str());
    usage_exit();
}

bool expand_arguments(int argc, const char* const* argv, ArgumentList& words)
{
    words.clear();
    std::string error;
    int end = argc;
    for (int i = 0; i < end; ++i) {
        const std::string w = argv[i] ? argv[i] : "";
        bool ok = true;
        if (w == "-fmap") {
            // the handle is the last argument not yet taken; "-fmap" itself is never one
            if (end - 1 <= i) {
                std::fprintf(stderr, "\nCould no find handle of file mapping\n");
                return false;
            }
            --end;
            const uint32_t handle = read_handle(argv[end] ? argv[end] : "");
            std::string text;
            ok = read_mapping_text(handle, text, error) &&
                 split_words(text, words, format_text("file mapping %u", handle), error) >= 0;
        } else if (w == "-cfg") {
            if (i + 1 >= end)
                usage_error("-cfg: the name of the configuration file is missing.");
            const std::string name = argv[++i] ? argv[i] : "";
            std::string text;
            if (!read_config_file(name, text))
                return false;
            ok = split_words(text, words, "configuration file '" + name + "'", error) >= 0;
        } else {
            ok = append_word(words, w, std::string(), error);
        }
        if (!ok) {
            std::fprintf(stderr, "%s", error.c_str());
            return false;
        }
    }
    return true;
}

bool parse_arguments(int argc, const char* const* argv, Config& c)
{
    choose_usage_stream(argc >= 2 && argv[argc - 1] ? argv[argc - 1] : "");
    if (argc < 2)
        usage_exit();  // no arguments: the usage text is all that was asked for
    if (argc < 3)
        usage_error("Input and output names are missing.");

    prepare_config(c);

    ArgumentList words;
    if (!expand_arguments(argc, argv, words))
        return false;
    if (!words.empty())
        choose_usage_stream(words.back());  // the names may come from a configuration file

    if (words.size() > 1 && words[1] == "-info") {
        c.run.info = true;
        c.run.input_name = words.size() > 2 ? words[2] : std::string();
        return true;
    }

    size_t consumed = 0;
    for (size_t j = 1; j + 2 < words.size(); ++j) {
        const OptionRow* row = find_option(words[j]);
        if (!row)
            usage_error(words[j].starts_with("-")
                            ? "Unknown option '" + words[j] + "'."
                            : "Unexpected word '" + words[j] + "': options come first, then the input and output names.");
        OptionCursor cur{words, j};
        if (!apply_option(*row, cur, c))
            return false;
        j += cur.taken;
        consumed += cur.taken + 1;
    }

    // an option's arguments reached into the last two words
    if (words.size() - consumed == 2)
        usage_error("Input or output name is missing: only '" + words.back() + "' follows the options.");
    if (words.size() - consumed != 3)
        usage_error("Input and output names are missing.");

    c.run.input_name = words[consumed + 1];
    c.run.output_name = words[consumed + 2];
    if (c.run.output_name == "NULL")
        c.run.output_name = "null";

    if (c.run.outfile_list) {
        std::string error;
        if (!read_name_list(c.run.outfile_name, c.run.outfile_handle, c.run.output_names, error)) {
            std::fprintf(stderr, "%s", error.c_str());
            return false;
        }
    }
    return true;
}
