// Option rows as data: the word, its arguments (how each is read, its clamp limits, the field it
// goes to and that field's value without the option), fields set to a fixed value, a handler
// only where a rule is more than that, and the option's line in the usage text.
//
//   {.word = "-firln",
//    .args = {integer<&FilterSettings::fir_length>(3, 8191).defaults_to(63)},
//    .usage = "tap : length of FIR filter"},
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "stage/option_cursor.h"

// How an argument word is read (see the number readers in arguments.h); `time` is
// hours:minutes:seconds or a real number of seconds.
enum class ArgKind : uint8_t { integer, integer64, handle, real, time, text };

// One argument as read: integer kinds fill `integer`, real and time fill `real`, text fills `text`.
struct ArgValue {
    int64_t integer = 0;
    double real = 0.0;
    std::string text;
};

using ArgStore = void (*)(Config& c, const ArgValue& v);
using ArgLoad = double (*)(const Config& c);  // the stored value as a number (for tests)
using OptionSet = void (*)(Config& c);

constexpr double kNoLimit = std::numeric_limits<double>::infinity();

// One plain argument. Values below `lo` become `lo`, above `hi` become `hi` (time arguments
// in hours:minutes:seconds form are not clamped).
struct OptionArg {
    ArgKind kind = ArgKind::integer;
    double lo = -kNoLimit;
    double hi = kNoLimit;
    ArgStore store = nullptr;  // null: no argument in this place
    ArgLoad load = nullptr;
    // The field's value in a new Config, as `load` gives it (the length of a text). The field's
    // own default member initialiser must hold the same (the option-row test walks them all).
    double initial = 0.0;

    constexpr OptionArg defaults_to(double value) const
    {
        OptionArg a = *this;
        a.initial = value;
        return a;
    }
};

constexpr int kMaxOptionSets = 2;
constexpr int kMaxOptionArgs = 5;
constexpr int kListWords = -1;  // a handler that reads a count and a list, or a number of words set earlier

// The usage line of an option that the usage text leaves out.
inline constexpr char kNotInUsage[] = "";

struct OptionRow {
    const char* word;
    OptionSet sets[kMaxOptionSets] = {};   // run first, in order
    OptionArg args[kMaxOptionArgs] = {};   // then the arguments, in order
    OptionHandler handler = nullptr;       // then the handler, which reads its own words
    int handler_words = 0;                 // words the handler reads, or kListWords
    // The option's line in the usage text after the word and a blank, without the line end
    // ("f1 f2 : FIR band pass filter"), or kNotInUsage. Where the line stands is the usage
    // text's layout (config/usage.cpp).
    const char* usage = nullptr;
};

// Runs one row on the words after the option word: a usage error met by a read, else the
// handler's failure, else success.
ArgumentsResult apply_option(const OptionRow& row, OptionCursor& cur, Config& c);
// Words a row takes after the option word: its plain arguments plus its handler's (kListWords
// when the handler decides).
int option_words(const OptionRow& row);
// The row of an option word among all families, or null.
const OptionRow* find_option(const std::string& word);

// ---- building rows ----

namespace option_detail {

template <class M>
struct Member;
template <class Owner, class Field>
struct Member<Field Owner::*> {
    using owner = Owner;
    using field = Field;
};

// The field a member pointer of FilterSettings, RunOptions or Config names in a Config.
template <auto M>
auto& field_of(Config& c)
{
    using Owner = typename Member<decltype(M)>::owner;
    if constexpr (std::is_same_v<Owner, FilterSettings>)
        return c.settings.*M;
    else if constexpr (std::is_same_v<Owner, RunOptions>)
        return c.run.*M;
    else
        return c.*M;
}

template <auto M>
const auto& field_of(const Config& c)
{
    return field_of<M>(const_cast<Config&>(c));
}

template <auto M>
void store(Config& c, const ArgValue& v)
{
    auto& f = field_of<M>(c);
    using F = std::remove_reference_t<decltype(f)>;
    if constexpr (std::is_same_v<F, std::string>)
        f = v.text;
    else if constexpr (std::is_floating_point_v<F>)
        f = static_cast<F>(v.real);
    else
        f = static_cast<F>(v.integer);
}

template <auto M>
double load(const Config& c)
{
    const auto& f = field_of<M>(c);
    using F = std::remove_cvref_t<decltype(f)>;
    if constexpr (std::is_same_v<F, std::string>)
        return static_cast<double>(f.size());
    else
        return static_cast<double>(f);
}

template <auto M>
using field_t = typename Member<decltype(M)>::field;

// Entry I of the vector field M, which grows to hold it.
template <auto M, size_t I>
void store_entry(Config& c, const ArgValue& v)
{
    auto& f = field_of<M>(c);
    if (f.size() <= I)
        f.resize(I + 1);
    f[I] = static_cast<typename field_t<M>::value_type>(v.real);
}

template <auto M, size_t I>
double load_entry(const Config& c)
{
    const auto& f = field_of<M>(c);
    return I < f.size() ? static_cast<double>(f[I]) : 0.0;
}

}  // namespace option_detail

// A field set to a fixed value, e.g. set<&FilterSettings::phinv_on, 1>.
template <auto M, auto Value>
void set(Config& c)
{
    option_detail::field_of<M>(c) = Value;
}

namespace option_detail {

// An argument of `kind` into field M, which must be of the kind's type.
template <auto M, ArgKind kind>
constexpr OptionArg arg(double lo, double hi)
{
    using F = field_t<M>;
    if constexpr (kind == ArgKind::real || kind == ArgKind::time)
        static_assert(std::is_floating_point_v<F>);
    else if constexpr (kind == ArgKind::text)
        static_assert(std::is_same_v<F, std::string>);
    else
        static_assert(std::is_integral_v<F> && (kind != ArgKind::integer64 || sizeof(F) == 8));
    return {kind, lo, hi, store<M>, load<M>};
}

}  // namespace option_detail

// Argument constructors: the kind in the name, the field as template argument, the clamp
// limits (none by default) as function arguments.
template <auto M>
constexpr OptionArg integer(double lo = -kNoLimit, double hi = kNoLimit)
{
    return option_detail::arg<M, ArgKind::integer>(lo, hi);
}
template <auto M>
constexpr OptionArg integer64(double lo = -kNoLimit, double hi = kNoLimit)
{
    return option_detail::arg<M, ArgKind::integer64>(lo, hi);
}
template <auto M>
constexpr OptionArg handle()
{
    return option_detail::arg<M, ArgKind::handle>(-kNoLimit, kNoLimit);
}
template <auto M>
constexpr OptionArg real(double lo = -kNoLimit, double hi = kNoLimit)
{
    return option_detail::arg<M, ArgKind::real>(lo, hi);
}
// A real argument into entry I of a vector field (a value per channel), e.g.
// real_entry<&FilterSettings::ofs, 1> for channel 1's.
template <auto M, size_t I>
constexpr OptionArg real_entry(double lo = -kNoLimit, double hi = kNoLimit)
{
    static_assert(std::is_floating_point_v<typename option_detail::field_t<M>::value_type>);
    return {ArgKind::real, lo, hi, option_detail::store_entry<M, I>, option_detail::load_entry<M, I>};
}
template <auto M>
constexpr OptionArg seconds(double lo = -kNoLimit, double hi = kNoLimit)
{
    return option_detail::arg<M, ArgKind::time>(lo, hi);
}
template <auto M>
constexpr OptionArg text()
{
    return option_detail::arg<M, ArgKind::text>(-kNoLimit, kNoLimit);
}
