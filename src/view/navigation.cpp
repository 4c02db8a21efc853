#include "view/navigation.hpp"

namespace karvo::view {

NavigationJudgement judge_navigation(const NavigationFacts& facts, const Url& target) {
    const auto& scheme = target.scheme();
    if (scheme == "javascript") return {};
    const bool made_by_a_page = scheme == "data" || scheme == "blob";
    NavigationStage judged_at = NavigationStage::Action;
    if (scheme == "https" || scheme == "http" || made_by_a_page) {
        judged_at = NavigationStage::MainFrameResponse;
    } else if (scheme == "about") {
        judged_at = NavigationStage::MainFrameCommit;
    }
    // Content a page made should show as the window's page only when the rule let it in, and the
    // engine need not ask about a response it made itself: the commit asks again.
    if (made_by_a_page && facts.stage == NavigationStage::MainFrameCommit) return {true, false};
    if (facts.stage != judged_at) return {};
    const bool leaves_as_asked = facts.user_input && !facts.redirect && judged_at != NavigationStage::MainFrameCommit;
    return {true, leaves_as_asked};
}

}  // namespace karvo::view
