#pragma once

// Where a download is written. The data goes into a private folder of its own, made beside the
// name it is meant to have ("name.part"), and only a complete file gets a final name: the first
// free one of "name", "name (1)"… Nothing that exists is ever replaced, also when other downloads
// or programs take names meanwhile. The web engine writes through files of its own next to the
// file it is given (an intermediate file and a backup of it): in a folder the download made
// itself, none of those names belongs to anybody else.

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace karvo::view {

struct PartialDownload {
    std::filesystem::path folder;
    std::string name;              // the safe name asked for
    unsigned number = 0;           // of the numbered name the private folder was made for
    std::filesystem::path holder;  // that folder, "<numbered name>.part"
    std::filesystem::path part;    // the file to write, in it: not made yet
};

// Makes the private folder (0700), empty, for the first numbered name that neither exists nor
// has a folder of another download.
Result<PartialDownload> reserve_download(const std::filesystem::path& folder, const std::string& name);

// Gives the complete file the first free numbered name from the one its folder was made for,
// removes the folder, and returns that name's path. The address the file came from, which the
// web engine notes in the file's extended attributes, is kept without its query and fragment. On an error, nothing is
// moved and the folder is left for `discard_download`.
Result<std::filesystem::path> complete_download(const PartialDownload& download);

// Removes the private folder of a download that did not complete, with whatever was written in it.
void discard_download(const PartialDownload& download);

}  // namespace karvo::view
