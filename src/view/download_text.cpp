#include "view/download_text.hpp"

#include <iterator>

#include "base/text.hpp"

namespace karvo::view {

namespace {

const DownloadTexts english_texts{
    "Cancel",
    "Open",
    "Show in folder",
    "Dismiss",
    "Cancelled",
    "The download was interrupted",
    "Not enough disk space",
    "The download folder cannot be written to",
    "The download failed",
    "Saved to {folder}",
    "Download complete",
};

const DownloadTexts turkish_texts{
    "İptal",
    "Aç",
    "Klasörde göster",
    "Kapat",
    "İptal edildi",
    "İndirme yarıda kesildi",
    "Diskte yeterli yer yok",
    "İndirme klasörüne yazılamıyor",
    "İndirme başarısız oldu",
    "{folder} klasörüne kaydedildi",
    "İndirme tamamlandı",
};

// floor(100 * part / whole) for part < whole, without the product overflowing: `part` added a
// hundred times modulo `whole`, counting the wraps.
unsigned percent_below(std::uint64_t part, std::uint64_t whole) {
    unsigned wraps = 0;
    std::uint64_t sum = 0;
    for (int i = 0; i < 100; ++i) {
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

DownloadLanguage download_language(const std::vector<std::string>& preferred) {
    for (const std::string& tag : preferred) {
        const std::string_view primary = std::string_view(tag).substr(0, tag.find('-'));
        if (ascii_iequals(primary, "tr")) return DownloadLanguage::Turkish;
        if (ascii_iequals(primary, "en")) return DownloadLanguage::English;
    }
    return DownloadLanguage::English;
}

const DownloadTexts& download_texts(DownloadLanguage language) {
    return language == DownloadLanguage::Turkish ? turkish_texts : english_texts;
}

std::string format_size(std::uint64_t bytes, DownloadLanguage language) {
    if (bytes < 1000) return std::to_string(bytes) + " B";
    static constexpr const char* units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    // Tenths of the unit, rounded half up; a value that rounds to 1000.0 is shown in the next unit.
    std::uint64_t tenth = 100;  // bytes in a tenth of the unit
    std::size_t unit = 0;
    for (;; tenth *= 1000, ++unit) {
        const std::uint64_t tenths = bytes / tenth + (bytes % tenth >= tenth / 2 ? 1 : 0);
        if (tenths >= 10000 && unit + 1 < std::size(units)) continue;
        const char decimal_mark = language == DownloadLanguage::Turkish ? ',' : '.';
        return std::to_string(tenths / 10) + decimal_mark + std::to_string(tenths % 10) + " " + units[unit];
    }
}

std::string progress_text(std::uint64_t received, std::optional<std::uint64_t> total, DownloadLanguage language) {
    if (!total || *total == 0) return format_size(received, language);
    const unsigned percent = received >= *total ? 100 : percent_below(received, *total);
    const std::string of = format_size(received, language);
    const std::string whole = format_size(*total, language);
    if (language == DownloadLanguage::Turkish) return of + " / " + whole + " (%" + std::to_string(percent) + ")";
    return of + " of " + whole + " (" + std::to_string(percent) + " %)";
}

std::string with_folder(std::string_view text, std::string_view folder) {
    static constexpr std::string_view placeholder = "{folder}";
    std::string out;
    // Searching the text, never the output, keeps a folder named "{folder}" as it is.
    for (std::size_t at = text.find(placeholder); at != std::string_view::npos; at = text.find(placeholder)) {
        out.append(text.substr(0, at)).append(folder);
        text.remove_prefix(at + placeholder.size());
    }
    return out.append(text);
}

}  // namespace karvo::view
