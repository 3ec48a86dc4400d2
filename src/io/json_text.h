// JSON text of the program's results: strings escaped for any bytes (quotes, backslashes,
// control characters; bytes that are no UTF-8 become U+FFFD), numbers in their shortest form
// that reads back the same, and objects built field by field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// `text` as a JSON string, quotes included.
std::string json_string(std::string_view text);
// `v` as a JSON number; "null" for an infinity or NaN (minus infinity is the level of silence).
std::string json_number(double v);
// The items, already JSON, as an array.
std::string json_array(const std::vector<std::string>& items);

// An object whose fields come in the order they are added.
class JsonObject {
public:
    JsonObject& text(std::string_view key, std::string_view value);
    JsonObject& number(std::string_view key, double value);
    JsonObject& integer(std::string_view key, int64_t value);
    JsonObject& null(std::string_view key);
    // `json` is a value written already (an object, an array).
    JsonObject& value(std::string_view key, const std::string& json);
    // The object, braces included.
    std::string str() const { return "{" + body_ + "}"; }

private:
    std::string body_;
};
