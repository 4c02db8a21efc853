// The decisions the GTK backend takes from what the engine reports, without a display.

#include <gtest/gtest.h>

#include "view/languages.hpp"
#include "view/navigation.hpp"
#include "view/popup_geometry.hpp"

namespace karvo::view {
namespace {

TEST(NavigationJudgement, EachNavigationIsJudgedOnceAtTheStageThatKnowsItIsTopLevel) {
    using enum NavigationStage;
    const NavigationStage every_stage[] = {Action, MainFrameResponse, InnerFrameResponse, MainFrameCommit};
    struct Case {
        const char* target;
        NavigationStage judged_at;  // Action also for "never": see `judged`
        bool judged = true;
        bool may_leave = true;  // with the user's input and no redirect, at `judged_at`
        bool again_at_commit = false;
    };
    const Case cases[] = {
        // Web addresses, whoever asked (a link, a form, a script, a frame's source): by the main
        // frame's response, so that inner frames are never judged.
        {"https://elsewhere.example/pay", MainFrameResponse},
        {"http://karvo.example/a", MainFrameResponse},
        // Documents without a response: only the main frame's commit shows them to be top-level.
        {"about:blank", MainFrameCommit, true, false},
        {"about:srcdoc", MainFrameCommit, true, false},
        // Content a page made itself, as the top document: by the main frame's response, and once
        // more at its commit, so that it never shows in the window unjudged (a download of it
        // never commits). In an inner frame it belongs to the page that made it.
        {"data:text/html,hi", MainFrameResponse, true, true, true},
        {"blob:https://karvo.example/0b1c", MainFrameResponse, true, true, true},
        {"blob:null/0b1c", MainFrameResponse, true, true, true},
        {"javascript:void(0)", Action, false},
        // Other schemes never get a response: before their request, whichever frame asked.
        {"mailto:someone@example.com", Action},
        {"tel:+15551234", Action},
        {"app://localhost/offline.html", Action},
        {"file:///etc/passwd", Action},
        {"karvo-unknown:thing", Action},
    };
    for (const auto& c : cases) {
        const auto target = Url::parse(c.target);
        ASSERT_TRUE(target) << c.target;
        for (const auto stage : every_stage) {
            for (const bool input : {false, true}) {
                for (const bool redirect : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << c.target << " at stage " << int(stage) << ", input " << input
                                                      << ", redirect " << redirect);
                    const auto verdict = judge_navigation({stage, input, redirect}, *target);
                    const bool at_commit = c.again_at_commit && stage == MainFrameCommit;
                    const bool judged = c.judged && (stage == c.judged_at || at_commit);
                    EXPECT_EQ(verdict.judge, judged);
                    EXPECT_EQ(verdict.user_initiated, judged && !at_commit && c.may_leave && input && !redirect);
                }
            }
        }
    }
}

TEST(PopupPlacement, OnlyWhatThePageAskedForIsUsed) {
    struct Case {
        const char* name;
        RequestedGeometry requested;
        std::optional<std::pair<int, int>> size;
        std::optional<std::pair<int, int>> position;
    };
    const Case cases[] = {
        {"window.open with size and place", {55, 66, 420, 310, false}, {{420, 310}}, {{55, 66}}},
        {"window.open with a size only", {0, 0, 640, 480, false}, {{640, 480}}, std::nullopt},
        {"window.open with a place only", {10, 0, 0, 0, false}, std::nullopt, {{10, 0}}},
        {"a _blank link reports 100 by 100", {0, 0, 100, 100, true}, std::nullopt, std::nullopt},
        {"toolbar shown: nothing asked", {55, 66, 420, 310, true}, std::nullopt, std::nullopt},
        {"an empty width is no size", {0, 0, 0, 300, false}, std::nullopt, std::nullopt},
        {"a negative size is no size", {0, 0, -5, 300, false}, std::nullopt, std::nullopt},
        {"negative coordinates are a place", {-20, 0, 0, 0, false}, std::nullopt, {{-20, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto placement = popup_placement(c.requested);
        ASSERT_EQ(placement.size.has_value(), c.size.has_value());
        if (c.size) {
            EXPECT_EQ(placement.size->width, c.size->first);
            EXPECT_EQ(placement.size->height, c.size->second);
        }
        ASSERT_EQ(placement.position.has_value(), c.position.has_value());
        if (c.position) {
            EXPECT_EQ(placement.position->x, c.position->first);
            EXPECT_EQ(placement.position->y, c.position->second);
        }
    }
}

TEST(SpellingLanguages, OneDictionaryPerLanguageInTheDesktopsOrder) {
    using Names = std::vector<std::string>;
    struct Case {
        Names preferred;
        Names dictionaries;
    };
    const Case cases[] = {
        {{"tr-TR", "tr"}, {"tr_TR"}},
        {{"tr"}, {"tr_TR"}},
        {{"en-GB", "en"}, {"en_GB"}},
        {{"en"}, {"en_US"}},
        {{"de-DE", "de", "en-US", "en"}, {"de_DE", "en_US"}},
        {{"tr", "en"}, {"tr_TR", "en_US"}},
        {{"nl"}, {"nl"}},
        {{}, {"en_US"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.preferred));
        EXPECT_EQ(spelling_languages(c.preferred), c.dictionaries);
    }
}

}  // namespace
}  // namespace karvo::view
