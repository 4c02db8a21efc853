/*
 * Maps key presses to page commands, steps the zoom level along a fixed table, and words the find
 * bar in English or Turkish. The functions keep no state between calls apart from the two sets of
 * texts, and they carry nothing out: the caller gets a command, a level or a text and acts on it.
 */
#include "view/page_tools.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "texts/catalogue.hpp"

namespace karvo::view {
namespace {

// Must stay in ascending order: zoom_in takes the first step above the level from the front,
// zoom_out the first below it from the back.
constexpr std::array<double, 13> zoom_steps{0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
constexpr double zoom_tolerance = 0.001;  // a level read back from the engine is not exact

struct Binding {
    std::string_view key;
    KeyModifiers modifiers;
    PageCommand command;
};

constexpr KeyModifiers none{};
constexpr KeyModifiers ctrl{.control = true};
constexpr KeyModifiers ctrl_shift{.control = true, .shift = true};
constexpr KeyModifiers shift{.shift = true};
constexpr KeyModifiers alt{.alt = true};

// Key names here must be in lower case, because page_command lowers the pressed key's name before
// it compares.
constexpr Binding bindings[] = {
    {"f5", none, PageCommand::Reload},
    {"r", ctrl, PageCommand::Reload},
    {"f5", shift, PageCommand::ReloadFromServer},
    {"f5", ctrl, PageCommand::ReloadFromServer},
    {"r", ctrl_shift, PageCommand::ReloadFromServer},
    {"left", alt, PageCommand::Back},
    {"right", alt, PageCommand::Forward},
    {"xf86back", none, PageCommand::Back},
    {"xf86forward", none, PageCommand::Forward},
    {"minus", ctrl, PageCommand::ZoomOut},
    {"kp_subtract", ctrl, PageCommand::ZoomOut},
    {"0", ctrl, PageCommand::ZoomReset},
    {"kp_0", ctrl, PageCommand::ZoomReset},
    {"f", ctrl, PageCommand::Find},
    {"p", ctrl, PageCommand::Print},
    {"f11", none, PageCommand::FullScreen},
};

bool same(const KeyModifiers& a, const KeyModifiers& b) {
    return a.control == b.control && a.shift == b.shift && a.alt == b.alt && a.super == b.super;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast matters: std::tolower is undefined for a negative char other than EOF.
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

PageTexts texts_in(texts::Language language) {
    const auto text = [language](std::string_view key) { return texts::translate(key, language); };
    return {text("Find in page"), text("Previous match"), text("Next match"), text("No matches"),
            text("Open Link in _Browser")};
}

}  // namespace

// Each set is built once, on the first call, and lives until the program ends, so the reference
// stays valid. Any language but Turkish gets the English texts.
const PageTexts& page_texts(texts::Language language) {
    static const PageTexts english = texts_in(texts::Language::English);
    static const PageTexts turkish = texts_in(texts::Language::Turkish);
    return language == texts::Language::Turkish ? turkish : english;
}

std::string match_text(int current, int count, texts::Language language) {
    if (count <= 0) return page_texts(language).no_matches;
    const std::string counted = std::to_string(count);
    // A position outside 1 to count means no usable selection: 0 of 7 gives "7 matches", 2 of 7
    // gives "2 of 7".
    if (current <= 0 || current > count) {
        return texts::fill(texts::translate(count == 1 ? "{count} match" : "{count} matches", language),
                           {{"count", counted}});
    }
    return texts::fill(texts::translate("{current} of {count}", language),
                       {{"current", std::to_string(current)}, {"count", counted}});
}

std::optional<PageCommand> page_command(std::string_view key, KeyModifiers modifiers) {
    const std::string name = lower(key);
    if (name == "plus" || name == "equal" || name == "kp_add") {
        // "+" is Shift+"=" on many layouts, so Ctrl+"=" and Ctrl+Shift+"=" both zoom in.
        if (modifiers.control && !modifiers.alt && !modifiers.super) return PageCommand::ZoomIn;
        return std::nullopt;
    }
    for (const auto& binding : bindings) {
        if (binding.key == name && same(binding.modifiers, modifiers)) return binding.command;
    }
    return std::nullopt;
}

double zoom_in(double level) {
    for (const double step : zoom_steps) {
        // Without the tolerance, a level of 1.1 read back as 1.0999 would step to 1.1 again and
        // seem stuck; with it the next step is 1.25.
        if (step > level + zoom_tolerance) return step;
    }
    return zoom_steps.back();
}

double zoom_out(double level) {
    for (auto it = zoom_steps.rbegin(); it != zoom_steps.rend(); ++it) {
        if (*it < level - zoom_tolerance) return *it;
    }
    return zoom_steps.front();
}

}  // namespace karvo::view
