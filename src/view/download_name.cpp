#include "view/download_name.hpp"

#include "base/text.hpp"

namespace karvo::view {

namespace {

// Well below the 255 bytes most file systems allow, leaving room for a " (n)".
constexpr std::size_t max_name_bytes = 200;
// A longer part after the last dot is taken for part of the name, not for its type.
constexpr std::size_t max_extension_bytes = 16;

// Archive types whose two parts name one type: a number goes before both.
constexpr std::string_view double_extensions[] = {".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst"};

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Characters that other systems refuse in names, or that shells and file managers treat specially.
bool is_reserved(char32_t c) {
    return c < 0x80 && std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos;
}

// Without white space or dots at either end, however they are mixed (" . name . ").
std::string_view trim_dots_and_space(std::string_view text) {
    for (;;) {
        const std::string_view trimmed = trim_unicode_whitespace(text);
        const auto first = trimmed.find_first_not_of('.');
        if (first == std::string_view::npos) return {};
        const std::string_view inner = trimmed.substr(first, trimmed.find_last_not_of('.') - first + 1);
        if (inner.size() == text.size()) return text;
        text = inner;
    }
}

// The first `bytes` bytes of valid UTF-8 or fewer, never ending inside a character.
std::string_view cut_utf8(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xc0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

// Where the extension begins: the last dot, when something comes before it and what follows is
// short enough to be a type; npos for none.
std::size_t extension_start(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > max_extension_bytes)
        return std::string_view::npos;
    return dot;
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
    // Separators are ASCII bytes, never part of a UTF-8 sequence, well-formed or not: splitting
    // before the repair is the same as after it.
    if (const auto separator = suggested.find_last_of("/\\"); separator != std::string_view::npos)
        suggested.remove_prefix(separator + 1);

    const std::string repaired = decode_utf8_lossy(suggested);
    std::string cleaned;
    cleaned.reserve(repaired.size());
    for (std::string_view rest = repaired; !rest.empty();) {
        const Utf8Step step = decode_utf8(rest);
        const char32_t c = step.code_point.value_or(0xfffd);
        if (is_reserved(c)) cleaned += '_';
        else if (!is_control(c)) cleaned.append(rest.substr(0, step.length));
        rest.remove_prefix(step.length);
    }

    std::string_view name = trim_dots_and_space(cleaned);
    if (name.empty()) return "download";
    if (name.size() <= max_name_bytes) return std::string(name);

    const auto dot = extension_start(name);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    // The name starts with neither a dot nor white space, so the trimmed cut keeps its first
    // character; trimming its end keeps the cut from ending the name with a space or a dot.
    const std::string_view stem = trim_dots_and_space(cut_utf8(name.substr(0, dot), max_name_bytes - extension.size()));
    return std::string(stem) + std::string(extension);
}

std::string numbered_file_name(std::string_view name, unsigned number) {
    if (number == 0) return std::string(name);
    std::size_t dot = extension_start(name);
    for (const std::string_view extension : double_extensions) {
        if (name.size() > extension.size() && ascii_iequals(name.substr(name.size() - extension.size()), extension)) {
            dot = name.size() - extension.size();
            break;
        }
    }
    if (dot == std::string_view::npos) dot = name.size();
    return std::string(name.substr(0, dot)) + " (" + std::to_string(number) + ")" + std::string(name.substr(dot));
}

}  // namespace karvo::view
