#pragma once

// When a navigation that a web view offers is judged by the window's navigation rule. The engine
// offers the navigations of every frame before their request is made, without saying which frame
// they are for; only its response stage tells the main frame's own document apart. Top-level rules
// must neither refuse nor hand away the inner frames of the hosted application, so the stage at
// which each navigation is judged follows from what the engine does say about it.

#include "base/url.hpp"

namespace karvo::shell {

// How the engine says a navigation came about.
enum class NavigationType { LinkClicked, FormSubmitted, FormResubmitted, BackForward, Reload, Other };

enum class DecisionStage {
    Now,           // judged before the request is made
    AtResponse,    // proceeds; judged when the main frame's response arrives (inner frames are not judged)
    FrameContent,  // a frame's own content (about:, data:, blob:, javascript:): proceeds unjudged
};

// A link followed or a form sent is taken as top-level and judged now; any other web navigation
// (a script's, a frame's source, a redirect) is judged at the response; a frame's own content
// proceeds; every other scheme (mailto:, tel:, the built-in scheme, unknown ones) is judged now.
DecisionStage decision_stage(NavigationType type, const Url& target);

}  // namespace karvo::shell
