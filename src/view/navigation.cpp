#include "view/navigation.hpp"

namespace karvo::view {

NavigationJudgement judge_navigation(const NavigationFacts& facts, const Url& target) {
    const auto& scheme = target.scheme();
    NavigationStage judged_at = NavigationStage::Action;
    if (scheme == "https" || scheme == "http") {
        judged_at = NavigationStage::MainFrameResponse;
    } else if (scheme == "about") {
        judged_at = NavigationStage::MainFrameCommit;
    } else if (scheme == "data" || scheme == "blob" || scheme == "javascript") {
        return {};
    }
    if (facts.stage != judged_at) return {};
    const bool leaves_as_asked = facts.user_input && !facts.redirect && judged_at != NavigationStage::MainFrameCommit;
    return {true, leaves_as_asked};
}

}  // namespace karvo::view
