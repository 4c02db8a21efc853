#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace karvo {
namespace {

// The whole text as the decoder walks it, one step after another.
std::vector<Utf8Step> steps(std::string_view bytes) {
    std::vector<Utf8Step> out;
    while (!bytes.empty()) {
        const Utf8Step step = decode_utf8(bytes);
        if (step.length == 0 || step.length > bytes.size()) {
            ADD_FAILURE() << "a step of " << step.length << " bytes with " << bytes.size() << " left";
            break;
        }
        out.push_back(step);
        bytes.remove_prefix(step.length);
    }
    return out;
}

Utf8Step ok(char32_t code_point, std::size_t length) { return {code_point, length}; }
Utf8Step bad(std::size_t length) { return {std::nullopt, length}; }

std::string printable(const std::string& bytes) { return ::testing::PrintToString(bytes); }

TEST(DecodeUtf8, TakesWellFormedSequencesWholeAndIllFormedOnesByTheirMaximalSubpart) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Utf8Step> expected;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"ASCII", "a\x7f", {ok('a', 1), ok(0x7f, 1)}},
        {"the ends of each length",
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         {ok(0x80, 2), ok(0x7ff, 2), ok(0x800, 3), ok(0xffff, 3), ok(0x10000, 4), ok(0x10ffff, 4)}},
        {"beside ASCII",
         "a\xE2\x82\xAC"
         "b",
         {ok('a', 1), ok(0x20ac, 3), ok('b', 1)}},
        {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", {ok(0xd7ff, 3), ok(0xe000, 3)}},
        // Overlong forms: the lead or the second byte already rules them out, so each byte is one step.
        {"overlong NUL in two bytes", "\xC0\x80", {bad(1), bad(1)}},
        {"overlong U+007F in two bytes", "\xC1\xBF", {bad(1), bad(1)}},
        {"overlong space in three bytes", "\xE0\x80\xA0", {bad(1), bad(1), bad(1)}},
        {"overlong U+07FF in three bytes", "\xE0\x9F\xBF", {bad(1), bad(1), bad(1)}},
        {"overlong U+FFFF in four bytes", "\xF0\x8F\xBF\xBF", {bad(1), bad(1), bad(1), bad(1)}},
        // UTF-16 surrogates are not characters.
        {"first surrogate", "\xED\xA0\x80", {bad(1), bad(1), bad(1)}},
        {"last surrogate", "\xED\xBF\xBF", {bad(1), bad(1), bad(1)}},
        {"surrogate pair in CESU-8", "\xED\xA0\xBD\xED\xB8\x80", {bad(1), bad(1), bad(1), bad(1), bad(1), bad(1)}},
        // Past U+10FFFF.
        {"U+110000", "\xF4\x90\x80\x80", {bad(1), bad(1), bad(1), bad(1)}},
        {"lead F5", "\xF5\x80\x80\x80", {bad(1), bad(1), bad(1), bad(1)}},
        {"lead F7", "\xF7\xBF\xBF\xBF", {bad(1), bad(1), bad(1), bad(1)}},
        {"five-byte form", "\xF8\x88\x80\x80\x80", {bad(1), bad(1), bad(1), bad(1), bad(1)}},
        {"FE and FF", "\xFE\xFF", {bad(1), bad(1)}},
        // Cut short: the bytes that could still have begun a character are one step.
        {"lead alone at the end", "x\xC2", {ok('x', 1), bad(1)}},
        {"three-byte cut after two", "\xE2\x82", {bad(2)}},
        {"four-byte cut after three", "\xF0\x9F\x98", {bad(3)}},
        {"cut, then ASCII",
         "\xE2\x82"
         "a",
         {bad(2), ok('a', 1)}},
        {"cut, then a whole character", "\xF0\x9F\x98\xE2\x82\xAC", {bad(3), ok(0x20ac, 3)}},
        {"cut, then a lead of its own", "\xE2\xC2\xA9", {bad(1), ok(0xa9, 2)}},
        // Continuation bytes with nothing to continue.
        {"stray continuation bytes",
         "\x80\xBF"
         "a",
         {bad(1), bad(1), ok('a', 1)}},
        {"one continuation too many", "\xC2\xA9\xA9", {ok(0xa9, 2), bad(1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(steps(c.bytes), c.expected) << printable(c.bytes);
    }
    EXPECT_EQ(decode_utf8(""), Utf8Step{});
}

TEST(DecodeUtf8Lossy, ReplacesEachMaximalSubpartWithOneReplacementCharacter) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain {\"a\":1}", "plain {\"a\":1}"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // a replacement character already there stays one
        {"a\xF0\x9F\x98"
         "b",
         "a" + r + "b"},
        {"\xC0\x80", r + r},
        {"\xED\xA0\x80", r + r + r},
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"\xE2\x82\xF0\x9F\x98\x80", r + "\xF0\x9F\x98\x80"},
        // The example of the Unicode standard's section 3.9, table 3-8.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
    };
    for (const auto& [bytes, expected] : cases) {
        SCOPED_TRACE(printable(bytes));
        EXPECT_EQ(decode_utf8_lossy(bytes), expected);
    }
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lowercase("HTTPS://Service.EXAMPLE/Path"), "https://service.example/path");
    EXPECT_EQ(ascii_lowercase("@[`{ 09 \xC3\x84\xC3\x96"),
              "@[`{ 09 \xC3\x84\xC3\x96");  // neighbours of A-Z, non-ASCII bytes

    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"Set-Cookie", "set-cookie", true},
        {"SAMESITE", "SameSite", true},
        {"secure", "secure ", false},
        {"max-age", "max_age", false},
        {"\xC3\x84", "\xC3\xA4", false},  // "Ä" and "ä": not ASCII, so not folded
        {"@", "`", false},                // 0x40 and 0x60 differ by the case bit but are not letters
        {"[", "{", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal);
        EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal);
    }

    EXPECT_TRUE(ascii_istarts_with("Set-Cookie: a=1", "set-cookie:"));
    EXPECT_TRUE(ascii_istarts_with("set-cookie:", "SET-COOKIE:"));
    EXPECT_TRUE(ascii_istarts_with("anything", ""));
    EXPECT_FALSE(ascii_istarts_with("set-cookie", "set-cookie:"));
    EXPECT_FALSE(ascii_istarts_with("x-set-cookie: a=1", "set-cookie:"));
}

TEST(TrimHttpWhitespace, RemovesSpacesAndTabsAtBothEndsOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t \t", ""},
        {"a", "a"},
        {" \t a \t b\t ", "a \t b"},
        {"\r\na\n", "\r\na\n"},  // line breaks are not white space inside a field
        {"\xC2\xA0"
         "a\xC2\xA0",
         "\xC2\xA0"
         "a\xC2\xA0"},  // nor is a no-break space
        {"\va\f", "\va\f"},
    };
    for (const auto& [text, trimmed] : cases) {
        SCOPED_TRACE(printable(text));
        EXPECT_EQ(trim_http_whitespace(text), trimmed);
    }
}

TEST(TrimUnicodeWhitespace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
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
        // A broken sequence ends where the next character begins: the white space after it goes.
        {"x\xE3\x80\u3000", "x\xE3\x80"},
        {"\u3000\xF0\x9F\x98 ", "\xF0\x9F\x98"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(printable(c.text));
        EXPECT_EQ(trim_unicode_whitespace(c.text), c.trimmed);
    }
}

// An overlong sequence is not valid UTF-8, even when it spells a white-space code point.
TEST(TrimUnicodeWhitespace, OverlongFormsOfWhiteSpaceAreNotWhiteSpace) {
    for (const char* text : {
             "\xC0\xA0x\xC0\xA0",  // " " in two bytes
             "\xC0\x89x",          // tab in two bytes
             "\xE0\x82\xA0x",      // U+00A0 in three bytes
             "x\xF0\x83\x80\x80",  // U+3000 in four bytes
         }) {
        SCOPED_TRACE(printable(text));
        EXPECT_EQ(trim_unicode_whitespace(text), text);
    }
}

TEST(IsUnicodeWhiteSpace, MatchesTheWhiteSpaceProperty) {
    for (const char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028,
                             0x2029, 0x202F, 0x205F, 0x3000}) {
        EXPECT_TRUE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
    for (const char32_t c : {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,   0xA1,   0x180E,
                             0x1FFF, 0x200B, 0x2027, 0x202A, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0x10FFFF}) {
        EXPECT_FALSE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
}

}  // namespace
}  // namespace karvo
