#include "view/download_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "view/download_name.hpp"

namespace karvo::view {
namespace {

constexpr unsigned numbers_tried = 10000;
constexpr const char* part_suffix = ".part";

std::string reason(int error) { return std::strerror(error); }

// Renames without replacing: an existing target gives EEXIST. File systems without an atomic
// no-replace rename get a hard link and an unlink; those without hard links a check and a rename.
int rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return errno;
    std::error_code ignored;
    if (std::filesystem::exists(std::filesystem::symlink_status(to, ignored))) return EEXIST;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The web engine notes where a file came from in its extended attributes, the address whole. A
// signed download address carries its token in the query (and a page's state can sit in the
// fragment): the note keeps the address without them.
void tidy_origin_notes(const std::filesystem::path& file) {
    for (const char* attribute : {"user.xdg.origin.url", "user.xdg.referrer.url"}) {
        char value[8192];
        const ssize_t size = ::getxattr(file.c_str(), attribute, value, sizeof value);
        if (size < 0) {
            // Too long to read whole: gone rather than kept with what it carries.
            if (errno == ERANGE) ::removexattr(file.c_str(), attribute);
            continue;
        }
        const std::string_view address(value, static_cast<std::size_t>(size));
        const auto end = address.find_first_of("?#");
        if (end == std::string_view::npos) continue;
        if (::setxattr(file.c_str(), attribute, value, end, XATTR_REPLACE) != 0) ::removexattr(file.c_str(), attribute);
    }
}

// Empties the download's own folder (only files were written into it) and removes it.
void remove_holder(const std::filesystem::path& holder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(holder, error)) {
        std::error_code ignored;
        std::filesystem::remove(entry.path(), ignored);
    }
    ::rmdir(holder.c_str());
}

}  // namespace

Result<PartialDownload> reserve_download(const std::filesystem::path& folder, const std::string& name) {
    for (unsigned number = 0; number < numbers_tried; ++number) {
        const auto target = folder / numbered_file_name(name, number);
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(target, error))) continue;
        auto holder = target;
        holder += part_suffix;
        // Made, not found: mkdir never takes over what exists, a link included.
        if (::mkdir(holder.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return fail("cannot write into " + folder.string() + ": " + reason(errno));
        }
        auto part = holder / target.filename();
        return PartialDownload{folder, name, number, std::move(holder), std::move(part)};
    }
    return fail("no free name for " + name + " in " + folder.string());
}

Result<std::filesystem::path> complete_download(const PartialDownload& download) {
    tidy_origin_notes(download.part);
    for (unsigned number = download.number; number < numbers_tried; ++number) {
        const auto target = download.folder / numbered_file_name(download.name, number);
        const int error = rename_without_replacing(download.part, target);
        if (error == 0) {
            remove_holder(download.holder);
            return target;
        }
        if (error != EEXIST) return fail("cannot name " + target.string() + ": " + reason(error));
    }
    return fail("no free name for " + download.name + " in " + download.folder.string());
}

void discard_download(const PartialDownload& download) { remove_holder(download.holder); }

}  // namespace karvo::view
