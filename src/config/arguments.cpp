#include "config/arguments.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "config/usage.h"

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

// Reads an optionally signed run of decimal digits, saturating at +-limit.
// Returns the magnitude-limited value as a signed 128-bit-free pair.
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
    return std::strtod(num.c_str(), nullptr);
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
    seconds = h * 3600.0 + m * 60.0 + s;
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

void usage_exit()
{
    print_usage();
    std::fflush(stdout);
    std::exit(1);
}

bool parse_arguments(int argc, const char* const* argv, Config& c)
{
    if (argc < 3)
        usage_exit();

    prepare_config(c);

    ArgumentList words;
    for (int i = 0; i < argc; ++i) {
        std::string w = argv[i] ? argv[i] : "";
        if (w.size() > kMaxText) {
            std::fprintf(stderr, "\nArgument is longer than %d characters: '%.40s...'\n", static_cast<int>(kMaxText),
                         w.c_str());
            return false;
        }
        words.push_back(std::move(w));
    }
    if (words.size() > kMaxWords) {
        std::fprintf(stderr, "\nToo many arguments (at most %d words).\n", static_cast<int>(kMaxWords));
        return false;
    }

    if (words.size() > 1 && words[1] == "-info") {
        c.run.info = true;
        c.run.input_name = words.size() > 2 ? words[2] : std::string();
        return true;
    }

    size_t consumed = 0;
    for (size_t j = 1; j + 2 < words.size(); ++j) {
        const OptionRow* row = find_option(words[j]);
        if (!row)
            usage_exit();
        OptionCursor cur{words, j};
        if (!row->handler(cur, c))
            return false;
        j += cur.taken;
        consumed += cur.taken + 1;
    }

    if (words.size() - consumed != 3)
        usage_exit();

    c.run.input_name = words[consumed + 1];
    c.run.output_name = words[consumed + 2];
    if (c.run.output_name == "NULL")
        c.run.output_name = "null";
    return true;
}
