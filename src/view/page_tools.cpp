#include "view/page_tools.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace karvo::view {
namespace {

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
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

const PageTexts english_texts{"Find in page", "Previous match", "Next match", "No matches", "Open Link in _Browser"};
const PageTexts turkish_texts{"Sayfada bul", "Önceki eşleşme", "Sonraki eşleşme", "Eşleşme yok",
                              "Bağlantıyı _Tarayıcıda Aç"};

}  // namespace

const PageTexts& page_texts(DownloadLanguage language) {
    return language == DownloadLanguage::Turkish ? turkish_texts : english_texts;
}

std::string match_text(int current, int count, DownloadLanguage language) {
    const bool turkish = language == DownloadLanguage::Turkish;
    if (count <= 0) return page_texts(language).no_matches;
    if (current <= 0 || current > count) {
        return std::to_string(count) + (turkish ? " eşleşme" : count == 1 ? " match" : " matches");
    }
    if (turkish) return std::to_string(count) + " eşleşmeden " + std::to_string(current) + ".";
    return std::to_string(current) + " of " + std::to_string(count);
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
