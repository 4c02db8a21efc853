#include <gtest/gtest.h>

#include <string>

#include "commands/sign_in.hpp"

namespace karvo::commands {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        const char* text;
        const char* trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"a", "a"},
        {" \t\n\v\f\r a b \r\n", "a b"},
        {"\u00A0demo@karvo.test\u00A0", "demo@karvo.test"},
        {"\u2003 123 456\u3000", "123 456"},
        {"\u3000\u2000\u200A\u2028\u2029\u202F\u205F\u1680\u0085x\u0085", "x"},
        {"a\u3000\u00A0b", "a\u3000\u00A0b"},
        // Not white space in the Unicode sense.
        {"\u200Bx\u200B", "\u200Bx\u200B"},
        {"\uFEFFx\u180E", "\uFEFFx\u180E"},
        {"\u00E7 ", "\u00E7"},
        // Bytes that are not valid UTF-8 are not white space, whatever they would mean otherwise.
        {" \xA0x\xA0 ", "\xA0x\xA0"},
        {"x\xC2", "x\xC2"},
        {"\xC2 x", "\xC2 x"},
        {"\xE3\x80 x", "\xE3\x80 x"},
        {"\xFF\xFE x", "\xFF\xFE x"},
        {"\xED\xA0\x80x", "\xED\xA0\x80x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(trim(c.text), c.trimmed);
    }
}

// An overlong sequence is not valid UTF-8, even when it spells a white-space code point.
TEST(Trim, OverlongFormsOfWhiteSpaceAreNotWhiteSpace) {
    for (const char* text : {
             "\xC0\xA0x\xC0\xA0",   // " " in two bytes
             "\xC0\x89x",           // tab in two bytes
             "\xE0\x82\xA0x",       // U+00A0 in three bytes
             "x\xF0\x83\x80\x80",   // U+3000 in four bytes
         }) {
        SCOPED_TRACE(::testing::PrintToString(std::string(text)));
        EXPECT_EQ(trim(text), text);
    }
}

}  // namespace
}  // namespace karvo::commands
