/*
 * Finds the user's folders from the environment and creates folders and files only the user can
 * open. Folder creation walks up to the nearest existing parent, then makes the missing levels
 * downwards; errors come back as a Status with the path in the text.
 */
#include "base/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <cstdlib>
#include <string>

namespace karvo {

Result<std::filesystem::path> xdg_dir(const char* variable, const char* under_home) {
    // An empty or relative value counts as unset.
    if (const char* value = std::getenv(variable); value && value[0] == '/') return std::filesystem::path(value);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home) / under_home;
    return fail(std::string("cannot determine the folder: neither ") + variable + " nor HOME is set");
}

Status create_private_dirs(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> missing;
    for (auto at = dir; !at.empty(); at = at.parent_path()) {
        std::error_code error;
        if (std::filesystem::is_directory(at, error)) break;
        // Collected deepest first, hence the reverse loop below: with /a present, /a/b/c gives c
        // then b, and b is made first.
        missing.push_back(at);
        // The root is its own parent; without this the walk would not end.
        if (at == at.parent_path()) break;
    }
    // Made with the mode at once: the umask only ever takes permissions away.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another process may have made the folder since the check, so EEXIST is accepted; the
        // test after the loop catches a path that is no folder.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            return fail("cannot create " + it->string() + ": " + std::strerror(errno));
        }
    }
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error)) return fail("cannot create " + dir.string() + ": not a folder");
    return {};
}

Status make_private_dir(const std::filesystem::path& dir) {
    if (auto made = create_private_dirs(dir); !made) return made;
    if (::chmod(dir.c_str(), 0700) != 0) return fail("cannot make " + dir.string() + " private");
    return {};
}

Status make_private_file(const std::filesystem::path& file) {
    // Made with the mode at once; O_NOFOLLOW keeps a planted link from redirecting the change.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail("cannot create " + file.string() + ": " + std::strerror(errno));
    // The mode given to open applies only to a new file, so an existing one is changed here,
    // through the descriptor rather than by name.
    const bool made_private = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!made_private) return fail("cannot make " + file.string() + " private");
    return {};
}

}  // namespace karvo
