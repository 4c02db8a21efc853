/*
 * Checks the folder helpers against the real environment and file system of the test process.
 * xdg_dir is driven by changing variables through ScopedEnv, and the creating functions are judged
 * by the permission bits that mode_of reads back. Environment and umask belong to the whole
 * process, so the old values are saved and put back at the end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/folders.hpp"

namespace karvo {
namespace {

namespace fs = std::filesystem;

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        // The old value is copied into a string because a later setenv or unsetenv may invalidate
        // the pointer from getenv.
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old) ::setenv(m_name, m_old->c_str(), 1);
        else ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as string literals do.
    const char* m_name;
    // Empty when the variable was not set, which the destructor restores by unsetting it; a
    // variable set to "" is restored as "".
    std::optional<std::string> m_old;
};

// The mask drops the file type but keeps the setuid, setgid and sticky bits, so equality with 0700
// also shows those are clear. If stat fails, the zeroed struct gives 0, which matches no expected
// mode.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(XdgDir, TheVariableWhenAbsoluteElseTheFolderInHome) {
    struct Case {
        const char* variable;
        const char* home;
        std::optional<const char*> expected;
    };
    const Case cases[] = {
        {"/x/config", "/home/u", "/x/config"},    {"relative/config", "/home/u", "/home/u/.config"},
        {"", "/home/u", "/home/u/.config"},       {nullptr, "/home/u", "/home/u/.config"},
        {nullptr, "relative-home", std::nullopt}, {nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable ? c.variable : "(unset)") + " / " + (c.home ? c.home : "(unset)"));
        ScopedEnv variable("XDG_CONFIG_HOME", c.variable);
        ScopedEnv home("HOME", c.home);
        const auto dir = xdg_dir("XDG_CONFIG_HOME", ".config");
        ASSERT_EQ(dir.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(*dir, fs::path(*c.expected));
        }
    }
}

TEST(PrivateDirs, MissingFoldersAndFilesArePrivateWhateverTheUmaskAndExistingOnesAreLeftUnlessAsked) {
    const fs::path root = fs::temp_directory_path() / ("karvo-folders-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // Under this umask a plain 0777 creation would end as 0755, so finding 0700 below shows that
    // the function sets the mode itself.
    const mode_t old_umask = ::umask(022);
    fs::create_directories(root / "shared");
    fs::permissions(root / "shared", fs::perms(0755));

    ASSERT_TRUE(create_private_dirs(root / "shared" / "a" / "b"));
    EXPECT_EQ(mode_of(root / "shared" / "a"), 0700u);
    EXPECT_EQ(mode_of(root / "shared" / "a" / "b"), 0700u);
    EXPECT_EQ(mode_of(root / "shared"), 0755u) << "an existing parent was changed";

    ASSERT_TRUE(create_private_dirs(root / "shared"));
    EXPECT_EQ(mode_of(root / "shared"), 0755u);
    // Unlike create_private_dirs, this function tightens a folder that already exists.
    ASSERT_TRUE(make_private_dir(root / "shared"));
    EXPECT_EQ(mode_of(root / "shared"), 0700u);

    // A file where a folder should be is an error, not a success.
    { std::ofstream(root / "file") << "x"; }
    EXPECT_FALSE(create_private_dirs(root / "file"));
    EXPECT_FALSE(create_private_dirs(root / "file" / "below"));

    // Private files: a missing one is made empty, an existing one keeps its content.
    ASSERT_TRUE(make_private_file(root / "new.db"));
    EXPECT_EQ(mode_of(root / "new.db"), 0600u);
    EXPECT_EQ(fs::file_size(root / "new.db"), 0u);
    // Widened first so that the change to 0600 can be seen; the size of 1 afterwards shows the
    // content was not cut.
    fs::permissions(root / "file", fs::perms(0644));
    ASSERT_TRUE(make_private_file(root / "file"));
    EXPECT_EQ(mode_of(root / "file"), 0600u);
    EXPECT_EQ(fs::file_size(root / "file"), 1u);
    fs::create_symlink(root / "file", root / "link");
    EXPECT_FALSE(make_private_file(root / "link")) << "a link is not followed";

    ::umask(old_umask);
    fs::remove_all(root);
}

}  // namespace
}  // namespace karvo
