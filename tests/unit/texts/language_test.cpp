// Which language the program speaks, from what the desktop prefers.

#include "texts/language.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace karvo::texts {
namespace {

using Names = std::vector<std::string>;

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

}  // namespace
}  // namespace karvo::texts
