// The words of a command line, the cursor through which an option reads its arguments, and what
// reading them came to. The number readers and the cursor are defined with the option walk
// (config/arguments.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stage/settings.h"
#include "stage/status.h"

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

// A command line that cannot be read: the top prints the cause (one line, when there is one) on
// standard error, then the usage text, and ends with status 1 ("Fatal error." is not printed).
struct UsageError {
    std::string cause;            // without its line end; empty: the usage text says it all
    bool text_to_stderr = false;  // standard output carries the audio: the usage text goes to stderr
};

// What reading the command line came to: success, a usage error, or a failure whose complete
// message the top prints before "Fatal error.".
struct [[nodiscard]] ArgumentsResult {
    Status status;
    std::optional<UsageError> usage;

    bool ok() const { return status.ok() && !usage; }
    explicit operator bool() const { return ok(); }
    static ArgumentsResult usage_error(std::string cause) { return {Status(), UsageError{std::move(cause)}}; }
};

// Reads the arguments of one option. The option word is at `index`; its arguments follow.
// What goes wrong is kept in the cursor for the walk: the first usage error (the reads after it
// give 0), or the failure a handler ends with.
struct OptionCursor {
    const ArgumentList& words;
    size_t index;
    size_t taken = 0;
    std::optional<std::string> usage_cause = std::nullopt;
    Status failure = Status();

    // Next argument word; an empty text past the end of the list.
    const std::string& next();
    // Numeric arguments: a word that is not a number of the kind is a usage error naming the
    // option and the word. The input and output names and the end of the list read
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

    // A usage error naming `cause` (one line); only the first one counts.
    void usage_error(std::string cause);
    // A handler's failure with its complete message; returns false for the handler to return.
    bool fail(std::string message);

private:
    // The next word read by `read`; `what` names the kind in the usage error ("a number").
    template <class T>
    T number(bool (*read)(const std::string&, T&), const char* what);
};

// A handler reads its option's arguments from the cursor and stores them; on failure it returns
// cur.fail(message).
using OptionHandler = bool (*)(OptionCursor& cur, Config& c);

template <class T>
T clamp_value(T v, T lo, T hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}
