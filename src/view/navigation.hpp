#pragma once

// Which of the navigations a web view goes through are offered to the window's navigation rule,
// and which of those may leave the program.
//
// The engine offers the navigation of every frame before its request is made, without saying
// which frame it is for; the kind of navigation it reports (a link, a form, a script) says nothing
// about the frame either. Only the response of a frame's document tells the main frame apart, and
// a document without a response (about:) shows itself as the main frame's only when that frame
// commits to it. So a window's top-level rule judges each navigation at the first stage that
// knows it is top-level, and inner frames, which the rule must neither refuse nor hand away, are
// never judged.

#include "base/url.hpp"

namespace karvo::view {

enum class NavigationStage {
    Action,              // before the request; the frame is not known
    MainFrameResponse,   // the main frame's document answered
    InnerFrameResponse,  // an inner frame's document answered
    MainFrameCommit,     // the main frame shows its new document (also one that had no response)
};

// What the engine says of a navigation at one stage.
struct NavigationFacts {
    NavigationStage stage = NavigationStage::Action;
    // The user's click or key press led to it, and that input has not been used for a hand-off
    // yet. The engine's own gesture flag alone also holds for script a page runs later in the same
    // event handler, and for script the program itself evaluates.
    bool user_input = false;
    bool redirect = false;  // the engine followed a redirect to get here
};

struct NavigationJudgement {
    bool judge = false;  // offered to the window's navigation rule now
    // If the rule refuses it, the target may be handed to the system: the user asked for exactly
    // this address.
    bool user_initiated = false;
};

// Web addresses are judged at the main frame's response, other schemes (mail, telephone, the
// built-in pages, unknown ones) before their request; about: documents when the main frame commits
// to them. Content a page made itself (data:, blob:) is judged at the main frame's response and
// again at its commit: a frame allowed to navigate the top could otherwise put a page of its own
// into a window that has no address bar to say whose it is. As an inner frame's document it
// belongs to the page that made it, and a download of it never commits. javascript: addresses
// run in the page that has them and are not judged.
NavigationJudgement judge_navigation(const NavigationFacts& facts, const Url& target);

}  // namespace karvo::view
