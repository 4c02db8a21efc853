#pragma once

// The keys a web application's window answers as a browser's does: reload, history, zoom, find,
// print and full screen. These are the standard browser shortcuts, none of which a text field
// uses for editing, so they act wherever the focus is in the page.

#include <optional>
#include <string>
#include <string_view>

#include "texts/language.hpp"

namespace karvo::view {

enum class PageCommand {
    Reload,
    ReloadFromServer,  // past the cache
    Back,
    Forward,
    ZoomIn,
    ZoomOut,
    ZoomReset,
    Find,
    Print,
    FullScreen,  // on and off
};

struct KeyModifiers {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
};

// The command of a key press: the key by its X keysym name ("F5", "r", "R", "plus", "KP_Add",
// "Left", "XF86Back"; letters in either case) and the modifiers held. Only the exact combination
// counts: Ctrl+Alt+R is no reload. Shift is ignored for zoom in, which needs it on many layouts.
std::optional<PageCommand> page_command(std::string_view key, KeyModifiers modifiers);

// Page zoom in the usual steps, 30 % to 300 %. The next step up or down from any level (one set
// elsewhere need not be a step), held at the ends.
double zoom_in(double level);
double zoom_out(double level);
inline constexpr double zoom_default = 1.0;

// The find bar's and the context menu's words, in the language of the program's own words.
struct PageTexts {
    std::string find_placeholder;
    std::string previous_match;
    std::string next_match;
    std::string no_matches;
    std::string open_in_browser;  // a menu entry: "_" before its access key
};
const PageTexts& page_texts(texts::Language language);
// Where the find bar is among the matches: "2 of 7", or the count alone when no match is selected
// yet, "No matches" for none.
std::string match_text(int current, int count, texts::Language language);

}  // namespace karvo::view
