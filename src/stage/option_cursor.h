// The words of a command line and the cursor through which an option reads its arguments.
// The number readers and the cursor are defined with the option walk (config/arguments.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stage/settings.h"

constexpr size_t kMaxWords = 255;

// The words of the command line after expansion; word 0 is the program path.
using ArgumentList = std::vector<std::string>;

// Number readers. A word holds one number, with blanks allowed before and after it and nothing
// else; they return false for any other word (the value is then 0). Integers are an optional
// sign and decimal digits, optionally followed by a point and nothing but zeros; they saturate
// at their type's limits, and a negative handle wraps as an unsigned conversion does.
bool read_integer(const std::string& word, int32_t& value);
bool read_integer64(const std::string& word, int64_t& value);
bool read_handle(const std::string& word, uint32_t& value);
// An optional sign, digits with an optional decimal point, and an optional exponent: one of the
// letters e, E, d or D, then a signed or unsigned run of digits or nothing. A number beyond
// the range of a double reads as the largest one of its sign.
bool read_real(const std::string& word, double& value);

// The time form: hours:minutes:seconds, or minutes:seconds with one colon; each part is a real.
// Returns false when the word is not in that form.
bool parse_time(const std::string& word, double& seconds);

// Reads the arguments of one option. The option word is at `index`; its arguments follow.
struct OptionCursor {
    const ArgumentList& words;
    size_t index;
    size_t taken = 0;

    // Next argument word; an empty text past the end of the list.
    const std::string& next();
    // Numeric arguments: a word that is not a number of the kind ends the run with a usage error
    // naming the option and the word. The input and output names and the end of the list read
    // as 0 instead: the check of the names that follows the options tells what is missing.
    int32_t integer();
    int64_t integer64();
    uint32_t handle();
    double real();
    std::string text() { return limit_text(next()); }
    // A time argument: the time form, else a real number of seconds.
    // `in_time_form` tells which form it had (options clamp only decimal values).
    double time(bool* in_time_form = nullptr);
    // Argument words left before the input and output names at the end.
    size_t remaining() const;

private:
    // The next word read by `read`; `what` names the kind in the usage error ("a number").
    template <class T>
    T number(bool (*read)(const std::string&, T&), const char* what);
};

// A handler reads its option's arguments from the cursor and stores them; false after it printed
// the reason of a failure.
using OptionHandler = bool (*)(OptionCursor& cur, Config& c);

template <class T>
T clamp_value(T v, T lo, T hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}
