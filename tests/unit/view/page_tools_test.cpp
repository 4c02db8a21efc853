/*
 * Tables of inputs and expected results pin down which key press becomes which page command, which
 * zoom level follows a given one, and which words the find bar and menu show in English and
 * Turkish. Each test walks its own table and puts the row in a trace, so a failure names the row
 * and the remaining rows still run. The tests share no state.
 */
#include "view/page_tools.hpp"

#include <gtest/gtest.h>

#include <string>

#include "texts/catalogue.hpp"

namespace karvo::view {
namespace {

TEST(PageKeys, TheBrowserShortcutsAndOnlyTheirExactCombinations) {
    using enum PageCommand;
    // Modifiers left out of the braces keep their defaults. Designated initialisers must follow
    // the order in which the members are declared, so control stays ahead of shift, alt and super.
    const KeyModifiers none{}, ctrl{.control = true}, shift{.shift = true}, alt{.alt = true};
    const KeyModifiers ctrl_shift{.control = true, .shift = true}, ctrl_alt{.control = true, .alt = true};
    const KeyModifiers super{.super = true}, ctrl_super{.control = true, .super = true};
    struct Case {
        const char* key;
        KeyModifiers modifiers;
        std::optional<PageCommand> command;
    };
    // Modifiers must match exactly, and the case of a letter does not stand in for Shift: "F" with
    // Control alone, as Caps Lock gives it, is Find, while "f" with Control and Shift is nothing.
    // An empty result means that no command claims the key.
    const Case cases[] = {
        {"F5", none, Reload},
        {"r", ctrl, Reload},
        {"F5", shift, ReloadFromServer},
        {"F5", ctrl, ReloadFromServer},
        {"R", ctrl_shift, ReloadFromServer},  // Shift makes the keysym a capital
        {"Left", alt, Back},
        {"Right", alt, Forward},
        {"XF86Back", none, Back},
        {"XF86Forward", none, Forward},
        {"plus", ctrl_shift, ZoomIn},
        {"plus", ctrl, ZoomIn},
        {"equal", ctrl, ZoomIn},
        {"KP_Add", ctrl, ZoomIn},
        {"minus", ctrl, ZoomOut},
        {"KP_Subtract", ctrl, ZoomOut},
        {"0", ctrl, ZoomReset},
        {"KP_0", ctrl, ZoomReset},
        {"f", ctrl, Find},
        {"F", ctrl, Find},
        {"p", ctrl, Print},
        {"F11", none, FullScreen},
        // What a page or a text field keeps.
        {"r", none, std::nullopt},
        {"r", ctrl_alt, std::nullopt},
        {"r", ctrl_super, std::nullopt},
        {"Left", none, std::nullopt},
        {"Left", ctrl, std::nullopt},  // a word to the left
        {"Left", super, std::nullopt},
        {"plus", none, std::nullopt},
        {"plus", ctrl_alt, std::nullopt},
        {"minus", ctrl_shift, std::nullopt},
        {"f", ctrl_shift, std::nullopt},
        {"F11", shift, std::nullopt},
        {"a", ctrl, std::nullopt},
        {"BackSpace", none, std::nullopt},
        {"", ctrl, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.key << " ctrl " << c.modifiers.control << " shift " << c.modifiers.shift
                                          << " alt " << c.modifiers.alt << " super " << c.modifiers.super);
        EXPECT_EQ(page_command(c.key, c.modifiers), c.command);
    }
}

TEST(PageZoom, StepsFromAnyLevelAndHoldsAtTheEnds) {
    struct Case {
        double level, in, out;
    };
    // A level between two steps goes to its neighbours: 1.2 gives 1.25 or 1.1. One within rounding
    // of a step counts as that step, so 1.0999999 goes on to 1.25 and not to 1.1. Outside the
    // range both directions lead to the nearest end, so zooming in from 5.0 lowers the level to
    // 3.0.
    const Case cases[] = {
        {1.0, 1.1, 0.9},  {1.1, 1.25, 1.0},       {0.3, 0.5, 0.3},
        {3.0, 3.0, 2.5},  {0.1, 0.3, 0.3},         // set elsewhere, below the lowest step
        {5.0, 3.0, 3.0},                           // and above the highest
        {1.2, 1.25, 1.1}, {1.0999999, 1.25, 1.0},  // read back from the engine, not quite the step
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_DOUBLE_EQ(zoom_in(c.level), c.in);
        EXPECT_DOUBLE_EQ(zoom_out(c.level), c.out);
    }
    // Every step is reached going up from 30 % and down from 300 %, in the same number of presses.
    int up = 0, down = 0;
    // Twelve presses mean thirteen steps, both ends included. The loops stop only on reaching the
    // far end, so a step that returned its own level in between would hang the test instead of
    // failing it.
    for (double level = 0.3; level < 3.0; level = zoom_in(level)) ++up;
    for (double level = 3.0; level > 0.3; level = zoom_out(level)) ++down;
    EXPECT_EQ(up, 12);
    EXPECT_EQ(down, 12);
}

TEST(PageTexts, WhereTheFindBarIsAmongTheMatches) {
    using enum texts::Language;
    // The Turkish wording is the catalogue's; what is checked is which text is taken and where
    // the numbers go.
    const auto turkish = [](const char* key, std::string current, std::string count) {
        // The key is translated with its placeholders still in it, since that is the form the
        // catalogue is searched by; the numbers go in afterwards. Texts without {current} are
        // given an empty one.
        return texts::fill(texts::translate(key, Turkish), {{"current", current}, {"count", count}});
    };
    struct Case {
        int current, count;
        texts::Language language;
        std::string text;
    };
    // A count of zero wins over any current match, as in 3 of 0. When the current match is 0 or
    // beyond the count, as in 9 of 4, only the count is shown, with its own singular for 1.
    const Case cases[] = {
        {2, 7, English, "2 of 7"},
        {1, 1, English, "1 of 1"},
        {0, 0, English, "No matches"},
        {3, 0, English, "No matches"},
        {0, 4, English, "4 matches"},
        {0, 1, English, "1 match"},
        {9, 4, English, "4 matches"},
        {2, 7, Turkish, turkish("{current} of {count}", "2", "7")},
        {0, 0, Turkish, texts::translate("No matches", Turkish)},
        {0, 4, Turkish, turkish("{count} matches", "", "4")},
        {0, 1, Turkish, turkish("{count} match", "", "1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(match_text(c.current, c.count, c.language), c.text);
    }
    // The Turkish rows above get their expected text from the same catalogue, so a key missing
    // there could pass unnoticed; a text that differs from the English one rules that out.
    EXPECT_NE(match_text(2, 7, Turkish), match_text(2, 7, English)) << "the keys are in the catalogue";
    EXPECT_NE(match_text(0, 4, Turkish), match_text(0, 4, English));
}

TEST(PageTexts, TheFindBarsAndTheMenusWordsAreTheCataloguesInEitherLanguage) {
    using enum texts::Language;
    // Member pointers let one loop check every listed field in both languages. The English text is
    // itself the key, underscore included, so rewording one here means changing the catalogue too.
    const std::pair<std::string PageTexts::*, const char*> words[] = {
        {&PageTexts::find_placeholder, "Find in page"},
        {&PageTexts::previous_match, "Previous match"},
        {&PageTexts::next_match, "Next match"},
        {&PageTexts::no_matches, "No matches"},
        {&PageTexts::open_in_browser, "Open Link in _Browser"},
    };
    for (const auto& [word, key] : words) {
        SCOPED_TRACE(key);
        EXPECT_EQ(page_texts(English).*word, key);
        EXPECT_EQ(page_texts(Turkish).*word, texts::translate(key, Turkish));
        EXPECT_NE(page_texts(Turkish).*word, key) << "the key is in the catalogue";
    }
}

}  // namespace
}  // namespace karvo::view
