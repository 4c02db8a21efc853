#pragma once

// Where a download is written. The data goes into a temporary file beside the name it is meant to
// have, and only a complete file gets a final name: the first free one of "name", "name (1)"…
// Nothing that exists is ever replaced, also when other downloads or programs take names meanwhile.

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace karvo::view {

struct PartialDownload {
    std::filesystem::path folder;
    std::string name;     // the safe name asked for
    unsigned number = 0;  // of the numbered name the temporary file was made for
    std::filesystem::path part;
};

// Makes the temporary file, empty, for the first numbered name that neither exists nor has a
// temporary file of another download.
Result<PartialDownload> reserve_download(const std::filesystem::path& folder, const std::string& name);

// Gives the complete temporary file the first free numbered name from the one it was made for,
// and returns that name's path.
Result<std::filesystem::path> complete_download(const PartialDownload& download);

// Removes the temporary file of a download that did not complete.
void discard_download(const PartialDownload& download);

}  // namespace karvo::view
