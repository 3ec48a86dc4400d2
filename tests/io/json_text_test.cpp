#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "io/json_text.h"

TEST(JsonText, StringsEscapeWhatJsonNeedsAndReplaceBytesThatAreNoUtf8)
{
    struct Case {
        std::string text;
        std::string json;
    } cases[] = {
        {"plain.wav", "\"plain.wav\""},
        {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("nul\0end", 7), "\"nul\\u0000end\""},
        // well-formed UTF-8 of two, three and four bytes stays as it is
        {"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "\"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5\""},
        // a stray continuation byte, a byte that starts nothing, overlong forms, a surrogate,
        // beyond U+10FFFF, a sequence cut short by the end and by an ASCII byte
        {"\x80", "\"\\ufffd\""},
        {"\xff", "\"\\ufffd\""},
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
        {"\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"x\xe2\x82", "\"x\\ufffd\\ufffd\""},
        {"\xe2\x82z", "\"\\ufffd\\ufffdz\""},
    };
    for (const Case& k : cases)
        EXPECT_EQ(json_string(k.text), k.json) << k.text;
}

TEST(JsonText, NumbersReadBackTheSameAndInfinitiesAreNull)
{
    for (double v : {0.0, 1.0, -6.020599913279624, 0.1, 1e-300, 123456789.125, -1e22, 0.5000152592547239,
                     std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min()}) {
        const std::string text = json_number(v);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
        EXPECT_EQ(text.find_first_not_of("0123456789+-.e"), std::string::npos) << text;
    }
    EXPECT_EQ(json_number(-HUGE_VAL), "null");
    EXPECT_EQ(json_number(HUGE_VAL), "null");
    EXPECT_EQ(json_number(std::nan("")), "null");
}

TEST(JsonText, ObjectsAndArraysKeepTheOrderTheyAreBuiltIn)
{
    const std::string inner = JsonObject().number("dB", -HUGE_VAL).number("linear", 0.0).str();
    EXPECT_EQ(inner, "{\"dB\":null,\"linear\":0}");
    const std::string o = JsonObject()
                              .text("file", "x \"y\".wav")
                              .integer("rate", 48000)
                              .value("peak", json_array({inner, inner}))
                              .null("I")
                              .str();
    EXPECT_EQ(o, "{\"file\":\"x \\\"y\\\".wav\",\"rate\":48000,\"peak\":[" + inner + "," + inner + "],\"I\":null}");
    EXPECT_EQ(json_array({}), "[]");
    EXPECT_EQ(JsonObject().str(), "{}");
}
