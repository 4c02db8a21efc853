/*
 * Builds the download bar's wording: fixed phrases translated once per language, and sizes and
 * progress formatted on request. progress_text() combines format_size() with a whole percentage
 * computed in integers, and with_folder() fills the placeholder left in a phrase.
 */
#include "view/download_text.hpp"

#include <iterator>

#include "texts/catalogue.hpp"

namespace karvo::view {

namespace {

using texts::Language;

DownloadTexts texts_in(Language language) {
    const auto text = [language](std::string_view key) { return texts::translate(key, language); };
    // The values fill DownloadTexts by position, so their order must match its declaration; all
    // are strings, so a swap would still compile.
    return {
        text("Cancel"),
        text("Open"),
        text("Show in folder"),
        text("Dismiss"),
        text("Cancelled"),
        text("The download was interrupted"),
        text("Not enough disk space"),
        text("The download folder cannot be written to"),
        text("The download failed"),
        text("Saved to {folder}"),
        text("Download complete"),
    };
}

// floor(100 * part / whole) for part < whole, without the product overflowing: `part` added a
// hundred times modulo `whole`, counting the wraps.
unsigned percent_below(std::uint64_t part, std::uint64_t whole) {
    unsigned wraps = 0;
    std::uint64_t sum = 0;
    for (int i = 0; i < 100; ++i) {
        // Testing against whole - part keeps sum below whole without forming sum + part. For 1 of
        // 3, sum runs 1, 2, 0 and wraps every third step: 33 wraps, so 33 %.
        if (sum >= whole - part) {
            sum -= whole - part;
            ++wraps;
        } else {
            sum += part;
        }
    }
    return wraps;
}

}  // namespace

const DownloadTexts& download_texts(Language language) {
    // Built on first use and kept until exit, so callers may hold the reference; any language but
    // Turkish gets English.
    static const DownloadTexts english = texts_in(Language::English);
    static const DownloadTexts turkish = texts_in(Language::Turkish);
    return language == Language::Turkish ? turkish : english;
}

std::string format_size(std::uint64_t bytes, Language language) {
    if (bytes < 1000) return std::to_string(bytes) + " B";
    static constexpr const char* units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    // Tenths of the unit, rounded half up; a value that rounds to 1000.0 is shown in the next unit.
    std::uint64_t tenth = 100;  // bytes in a tenth of the unit
    std::size_t unit = 0;
    for (;; tenth *= 1000, ++unit) {
        // 999950 bytes give 9999 tenths of a kB plus one for the remainder 50, so 10000: the next
        // unit shows 1.0 MB.
        const std::uint64_t tenths = bytes / tenth + (bytes % tenth >= tenth / 2 ? 1 : 0);
        if (tenths >= 10000 && unit + 1 < std::size(units)) continue;
        const char decimal_mark = language == Language::Turkish ? ',' : '.';
        return std::to_string(tenths / 10) + decimal_mark + std::to_string(tenths % 10) + " " + units[unit];
    }
}

std::string progress_text(std::uint64_t received, std::optional<std::uint64_t> total, Language language) {
    if (!total || *total == 0) return format_size(received, language);
    // The case received >= total is settled here because percent_below() needs part < whole.
    const unsigned percent = received >= *total ? 100 : percent_below(received, *total);
    return texts::fill(texts::translate("{received} of {total} ({percent} %)", language),
                       {{"received", format_size(received, language)},
                        {"total", format_size(*total, language)},
                        {"percent", std::to_string(percent)}});
}

std::string with_folder(std::string_view text, std::string_view folder) {
    return texts::fill(text, {{"folder", folder}});
}

}  // namespace karvo::view
