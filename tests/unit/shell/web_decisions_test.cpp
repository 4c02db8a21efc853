// The decisions the GTK backend takes from what the engine reports, without a display.

#include <gtest/gtest.h>

#include "shell/languages.hpp"
#include "shell/navigation.hpp"
#include "shell/popup_geometry.hpp"

namespace karvo::shell {
namespace {

// For http and https targets the navigation type picks the stage; for the other schemes listed the
// scheme alone does. So about:blank under Other and about:srcdoc under LinkClicked both give
// FrameContent, and mailto: under LinkClicked gives Now just as tel: does under Other.
TEST(NavigationStage, FollowsFromTheNavigationTypeAndTheTargetScheme) {
    using enum NavigationType;
    using enum DecisionStage;
    struct Case {
        NavigationType type;
        const char* target;
        DecisionStage stage;
    };
    const Case cases[] = {
        // Followed by the user: top-level, judged before the request.
        {LinkClicked, "https://elsewhere.example/", Now},
        {FormSubmitted, "https://karvo.example/search", Now},
        {FormResubmitted, "http://karvo.example/", Now},
        // Any other web navigation may be an inner frame's: judged at the main frame's response.
        {Other, "https://elsewhere.example/frame", AtResponse},
        {Reload, "https://karvo.example/", AtResponse},
        {BackForward, "http://karvo.example/a", AtResponse},
        // A frame's own content proceeds, whoever asked for it.
        {Other, "about:blank", FrameContent},
        {LinkClicked, "about:srcdoc", FrameContent},
        {Other, "data:text/html,hi", FrameContent},
        {Other, "blob:https://karvo.example/0b1c", FrameContent},
        {LinkClicked, "javascript:void(0)", FrameContent},
        // Other schemes never reach a response to be judged at.
        {LinkClicked, "mailto:someone@example.com", Now},
        {Other, "tel:+15551234", Now},
        {Other, "app://localhost/offline.html", Now},
        {Other, "file:///etc/passwd", Now},
        {Other, "karvo-unknown:thing", Now},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto target = Url::parse(c.target);
        // The next line dereferences the parsed target, so a failed parse has to end the test
        // here.
        ASSERT_TRUE(target);
        EXPECT_EQ(decision_stage(c.type, *target), c.stage);
    }
}

// Size and position are judged separately, and a true last flag discards both. A position of 0,0
// counts as none, while 10,0 is a place because one coordinate differs from zero. A size needs a
// positive width: 0 by 300 and -5 by 300 both give none.
TEST(PopupPlacement, OnlyWhatThePageAskedForIsUsed) {
    struct Case {
        const char* name;
        RequestedGeometry requested;
        // The pairs are width and height, then x and y; nullopt expects that part of the placement
        // to be empty.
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
        // Presence is compared first and fatally, so the value checks below never reach into an
        // empty optional.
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

// The encoding and the modifier are cut off, the underscore becomes a hyphen, and a repeated
// result keeps only its first place. The three en_GB spellings therefore give one en-GB, followed
// by en, and the second de in the German list disappears. C, POSIX and an empty name contribute
// nothing.
TEST(PreferredLanguages, FollowTheLocaleNamesInOrder) {
    using Names = std::vector<std::string>;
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
        // Calling front() on an empty vector is undefined, so the case without names gets a label
        // of its own.
        SCOPED_TRACE(c.locale_names.empty() ? std::string("none") : c.locale_names.front());
        EXPECT_EQ(preferred_languages(c.locale_names), c.languages);
    }
}

}  // namespace
}  // namespace karvo::shell
