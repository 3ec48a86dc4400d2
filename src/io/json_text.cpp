#include "io/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// The length of the well-formed UTF-8 sequence at `s[at]`, or 0 for a byte that starts none
// (a stray continuation byte, an overlong form, a surrogate, a value beyond U+10FFFF, a cut
// sequence).
size_t utf8_length(std::string_view s, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b = byte(at);
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0)
            lo = 0xA0;
        else if (b == 0xED)
            hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (at + n > s.size() || byte(at + 1) < lo || byte(at + 1) > hi)
        return 0;
    for (size_t i = 2; i < n; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    return n;
}

void add_key(std::string& body, std::string_view key)
{
    if (!body.empty())
        body += ',';
    body += json_string(key);
    body += ':';
}

}  // namespace

std::string json_string(std::string_view text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch >= 0x80) {
            const size_t n = utf8_length(text, i);
            if (n == 0) {
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (ch < 0x20) {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(ch));
                out += code;
            } else {
                out += static_cast<char>(ch);
            }
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string json_number(double v)
{
    if (!std::isfinite(v))
        return "null";
    char buf[32];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string json_array(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        out += items[i];
    }
    return out + "]";
}

JsonObject& JsonObject::text(std::string_view key, std::string_view value)
{
    add_key(body_, key);
    body_ += json_string(value);
    return *this;
}

JsonObject& JsonObject::number(std::string_view key, double value)
{
    add_key(body_, key);
    body_ += json_number(value);
    return *this;
}

JsonObject& JsonObject::integer(std::string_view key, int64_t value)
{
    add_key(body_, key);
    body_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::null(std::string_view key)
{
    add_key(body_, key);
    body_ += "null";
    return *this;
}

JsonObject& JsonObject::value(std::string_view key, const std::string& json)
{
    add_key(body_, key);
    body_ += json;
    return *this;
}
