#include "view/download_name.hpp"

#include <utility>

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

// The format characters (general category Cf, Unicode 15.0): invisible, yet they change how the
// rest of a name shows. A right-to-left override makes "report\u202Efdp.sh" show as
// "reporths.pdf"; joiners and marks of direction can hide what a name really ends in.
constexpr std::pair<char32_t, char32_t> format_characters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool is_format(char32_t c) {
    for (const auto& [first, last] : format_characters) {
        if (c < first) return false;  // the table is in order
        if (c <= last) return true;
    }
    return false;
}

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

// Types a click hands to a program that runs what is in the file, by the name's last extension:
// launchers, scripts, executables and installers, for this desktop and for others.
constexpr std::string_view program_extensions[] = {
    ".desktop",    ".sh",   ".bash", ".zsh", ".csh", ".ksh", ".fish", ".command", ".run", ".bin", ".appimage",
    ".jar",        ".py",   ".pyw",  ".pl",  ".rb",  ".php", ".elf",  ".so",      ".deb", ".rpm", ".flatpak",
    ".flatpakref", ".snap", ".exe",  ".msi", ".bat", ".cmd", ".com",  ".scr",     ".pif", ".ps1", ".vbs",
    ".vbe",        ".js",   ".jse",  ".wsf", ".wsh", ".hta", ".lnk",  ".reg",     ".cpl", ".msc", ".apk",
};

}  // namespace

bool is_program_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = name.substr(dot);
    for (const std::string_view program : program_extensions) {
        if (ascii_iequals(extension, program)) return true;
    }
    return false;
}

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
        else if (!is_control(c) && !is_format(c)) cleaned.append(rest.substr(0, step.length));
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
