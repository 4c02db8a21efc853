#include "view/download_file.hpp"

#include <fcntl.h>
#include <stdio.h>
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

}  // namespace

Result<PartialDownload> reserve_download(const std::filesystem::path& folder, const std::string& name) {
    for (unsigned number = 0; number < numbers_tried; ++number) {
        const auto target = folder / numbered_file_name(name, number);
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(target, error))) continue;
        auto part = target;
        part += part_suffix;
        const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail("cannot write into " + folder.string() + ": " + reason(errno));
        }
        ::close(fd);
        return PartialDownload{folder, name, number, std::move(part)};
    }
    return fail("no free name for " + name + " in " + folder.string());
}

Result<std::filesystem::path> complete_download(const PartialDownload& download) {
    for (unsigned number = download.number; number < numbers_tried; ++number) {
        const auto target = download.folder / numbered_file_name(download.name, number);
        const int error = rename_without_replacing(download.part, target);
        if (error == 0) return target;
        if (error != EEXIST) return fail("cannot name " + target.string() + ": " + reason(error));
    }
    return fail("no free name for " + download.name + " in " + download.folder.string());
}

void discard_download(const PartialDownload& download) {
    std::error_code ignored;
    std::filesystem::remove(download.part, ignored);
}

}  // namespace karvo::view
