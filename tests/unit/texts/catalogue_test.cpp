// The text tables the catalogue writer makes, and looking texts up in them.

#include "texts/catalogue.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace karvo::texts {

// Generated from fixture.json by the catalogue's writer.
std::span<const Entry> fixture_catalogue();

namespace {

using enum Language;

TEST(Catalogue, TheWriterCarriesEveryTextAsWritten) {
    struct Case {
        const char* key;
        const char* turkish;
    };
    const Case cases[] = {
        {R"(A "quoted" word and a back\slash)", R"(T: a "quoted" word and a back\slash)"},
        {"Semicolons; [brackets] and ${dollars}", "T: semicolons; [brackets] and ${dollars}"},
        {"Ünïcödé ’quotes’ and İ", "T: Ünïcödé ’quotes’ and İ"},
        {"{current} of {count}", "T: {count}, {current}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(translate(fixture_catalogue(), c.key, Turkish), c.turkish);
        EXPECT_EQ(translate(fixture_catalogue(), c.key, English), c.key);
    }
    EXPECT_EQ(fixture_catalogue().size(), 5u) << "one entry per pair, none lost or made up";
}

TEST(Catalogue, WithoutATurkishTextTheEnglishKeyStands) {
    const char* const keys[] = {
        "Not translated yet",  // in the catalogue with an empty Turkish text
        "Not in the catalogue",
        "a \"quoted\" word and a back\\slash",  // keys are matched exactly: not in any other case
        "",
    };
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(translate(fixture_catalogue(), key, Turkish), key);
        EXPECT_EQ(translate(fixture_catalogue(), key, English), key);
    }
}

TEST(Catalogue, TheProgramsCatalogueHasATurkishTextForEveryText) {
    std::set<std::string_view> keys;
    for (const Entry& entry : catalogue()) {
        SCOPED_TRACE(entry.english);
        EXPECT_FALSE(entry.turkish.empty());
        EXPECT_TRUE(keys.insert(entry.english).second) << "twice";
    }
    EXPECT_GT(keys.size(), 50u);
}

TEST(Fill, PutsEachValueInPlaceOfItsPlaceholder) {
    struct Case {
        const char* text;
        const char* filled;
    };
    const Case cases[] = {
        {"{current} of {count}", "2 of 7"},
        {"{count}, {current}, {count}", "7, 2, 7"},
        {"no placeholder", "no placeholder"},
        {"{folder} is not ours", "{folder} is not ours"},
        {"{{current}}", "{2}"},
        {"{ current} {current", "{ current} {current"},
        {"{}", "{}"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fill(c.text, {{"current", "2"}, {"count", "7"}}), c.filled);
    }
    // Only the text is searched: a value that looks like a placeholder stays as it is.
    EXPECT_EQ(fill("{a} and {b}", {{"a", "{b}"}, {"b", "{a}"}}), "{b} and {a}");
}

}  // namespace
}  // namespace karvo::texts
