/*
 * Sorts a navigation by its address's scheme first and by its type second.
 */
#include "shell/navigation.hpp"

namespace karvo::shell {

DecisionStage decision_stage(NavigationType type, const Url& target) {
    const auto& scheme = target.scheme();
    // Tested before the type, so even a clicked blob: link gives FrameContent.
    if (scheme == "about" || scheme == "data" || scheme == "blob" || scheme == "javascript") {
        return DecisionStage::FrameContent;
    }
    const bool followed = type == NavigationType::LinkClicked || type == NavigationType::FormSubmitted ||
                          type == NavigationType::FormResubmitted;
    const bool web = scheme == "https" || scheme == "http";
    // A script's https navigation gives AtResponse; mailto: gives Now whatever its type.
    return web && !followed ? DecisionStage::AtResponse : DecisionStage::Now;
}

}  // namespace karvo::shell
