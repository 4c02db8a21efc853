// Which language the program speaks, from what the desktop prefers.

#include "texts/language.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace karvo::texts {
namespace {

using Names = std::vector<std::string>;

TEST(PreferredLanguages, FollowTheLocaleNamesInOrder) {
    struct Case {
        Names locale_names;
        Names languages;
    };
    const Case cases[] = {
        {{"tr_TR.UTF-8", "tr_TR", "tr.UTF-8", "tr", "C"}, {"tr-TR", "tr"}},
        {{"en_GB.UTF-8@euro", "en_GB@euro", "en_GB", "en", "C"}, {"en-GB", "en"}},
        {{"de_DE", "de", "en_US", "en", "de"}, {"de-DE", "de", "en-US", "en"}},
        {{"C"}, {}},
        {{"POSIX", "C.UTF-8", ""}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale_names.empty() ? std::string("none") : c.locale_names.front());
        EXPECT_EQ(preferred_languages(c.locale_names), c.languages);
    }
}

TEST(Language, TurkishWhenTheDesktopPrefersTurkishAnywhere) {
    using enum Language;
    struct Case {
        Names preferred;
        Language language;
    };
    const Case cases[] = {
        {{"tr"}, Turkish},
        {{"TR"}, Turkish},
        {{"tr-TR", "tr", "en-US"}, Turkish},
        {{"en", "tr"}, Turkish},  // not only when it comes first
        {{"en-GB", "tr"}, Turkish},
        {{"EN-us", "tr-TR"}, Turkish},
        {{"de-DE", "de", "TR"}, Turkish},
        {{"tr_TR"}, Turkish},  // a locale name's separator
        {{"trv"}, English},    // only the whole primary subtag counts
        {{"trk", "eng", "tr"}, Turkish},
        {{"trk", "eng"}, English},
        {{"t", "r", "-tr", "en-tr"}, English},  // Turkish must be the language, not a region
        {{"de-DE", "fr"}, English},
        {{"en"}, English},
        {{""}, English},
        {{}, English},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.preferred));
        EXPECT_EQ(language_of(c.preferred), c.language);
    }
}

TEST(Language, FromTheDesktopsLocaleNames) {
    using enum Language;
    struct Case {
        Names locale_names;  // as the system lists them for LANGUAGE, LC_ALL, LC_MESSAGES and LANG
        Language language;
    };
    const Case cases[] = {
        {{"en", "tr", "C"}, Turkish},  // LANGUAGE=en:tr
        {{"tr_TR.UTF-8", "tr_TR", "tr.UTF-8", "tr", "C"}, Turkish},
        {{"C"}, English},
        {{"POSIX"}, English},
        {{"C.UTF-8", "C"}, English},
        {{}, English},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.locale_names));
        EXPECT_EQ(language_of(preferred_languages(c.locale_names)), c.language);
    }
}

}  // namespace
}  // namespace karvo::texts
