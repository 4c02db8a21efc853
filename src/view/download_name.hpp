#pragma once

// The names under which downloads are saved in the user's download folder.

#include <string>
#include <string_view>

namespace karvo::view {

// The name a server or a page suggested, made safe as one file name inside the download folder:
// only its last path component ('/' or '\\'), as valid UTF-8, without control characters and
// without format characters (those that turn text around or hide in it, U+202E say), with
// '_' for the characters other systems refuse in names (<>:"|?*), without white space or dots at
// either end (so never hidden, never "." or ".."), and at most 200 bytes, cut on a character
// boundary before a short extension. Nothing left gives "download".
std::string safe_file_name(std::string_view suggested);

// The name to try when `name` (a safe name) is taken: `name` itself for 0, otherwise with " (n)"
// before the extension ("report (1).csv", "archive (2).tar.gz").
// Whether a saved file of this name is a program, a script or a launcher by its extension: such a
// file is not to be opened with a click ("report.pdf.desktop", "setup.sh", "tool.AppImage").
bool is_program_name(std::string_view name);

std::string numbered_file_name(std::string_view name, unsigned number);

}  // namespace karvo::view
