#pragma once

// The texts of a window's download bar, in the language of the program's own words.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "texts/language.hpp"

namespace karvo::view {

struct DownloadTexts {
    std::string cancel;
    std::string open;
    std::string show_in_folder;
    std::string dismiss;
    std::string cancelled;
    std::string failed_network;
    std::string failed_space;
    std::string failed_folder;
    std::string failed;
    std::string saved;  // with "{folder}": see `with_folder`
    std::string ready_title;
};

const DownloadTexts& download_texts(texts::Language language);

// A byte count in decimal units ("999 B", "1.5 MB"), one decimal from kB up, rounded half up;
// Turkish writes a decimal comma.
std::string format_size(std::uint64_t bytes, texts::Language language);

// "1.5 MB of 3.4 MB (44 %)", or the received size alone when the total is unknown (none, or 0).
// The percentage is rounded down, so 100 % means done, and never passes 100.
std::string progress_text(std::uint64_t received, std::optional<std::uint64_t> total, texts::Language language);

// The text with each "{folder}" replaced by the folder's name.
std::string with_folder(std::string_view text, std::string_view folder);

}  // namespace karvo::view
