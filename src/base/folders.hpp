#pragma once

// The user's folders as the XDG base directory rules name them, and private folders in them.

#include <filesystem>

#include "base/result.hpp"

namespace karvo {

// The folder named by `variable` when it holds an absolute path, else `under_home` in HOME.
// Without either there is no such folder.
Result<std::filesystem::path> xdg_dir(const char* variable, const char* under_home);

// Creates the folder and those of its parents that are missing, each private to the user (0700).
// Folders that exist are left as they are.
Status create_private_dirs(const std::filesystem::path& dir);

// As create_private_dirs, and makes the folder itself private even when it existed.
Status make_private_dir(const std::filesystem::path& dir);

// Creates the file empty when it is missing and makes it private (0600) either way; its content
// is left as it is. A file that others may open can still be read through a descriptor they
// opened before, so this comes before anything is written to it.
Status make_private_file(const std::filesystem::path& file);

}  // namespace karvo
