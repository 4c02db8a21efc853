// What keeps the pages the program shows away from the user's files and the program itself: the
// web process sandbox, the engine settings that stay off, the private web data.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "build_config.hpp"
#include "harness.hpp"
#include "platform/gobject.hpp"
#include "shell/gtk/engine_settings.hpp"

namespace karvo::e2e {
namespace {

using Hardening = ProgramTest;

namespace fs = std::filesystem;

// A fresh settings object and a manager without credential storage must yield an empty list first.
// Each case then turns on one property, and the whole list is compared, so a name too many fails
// as surely as a missing one.
TEST_F(Hardening, EachEngineSettingThatMustStayOffIsNamedWhenOn) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "the engine's settings read the display's";
    using Names = std::vector<std::string>;
    using shell::gtk::adopt;
    using shell::gtk::risky_engine_settings;
    auto manager =
        adopt(webkit_website_data_manager_new("base-data-directory", (sandbox.root() / "data").c_str(),
                                              "base-cache-directory", (sandbox.root() / "cache").c_str(), nullptr));
    // Every case below shares this manager. With its credential storage left on,
    // "persistent-credential-storage" would turn up in lists that expect one name or none.
    webkit_website_data_manager_set_persistent_credential_storage_enabled(manager.get(), FALSE);
    auto defaults = adopt(webkit_settings_new());
    EXPECT_EQ(risky_engine_settings(defaults.get(), manager.get(), false), Names{});

    struct Case {
        const char* property;
        bool developer_tools;
        Names named;
    };
    // The last two rows turn on the same property and differ in the developer tools flag alone:
    // with false it is named, with true the list stays empty.
    const Case cases[] = {
        {"allow-file-access-from-file-urls", false, {"allow-file-access-from-file-urls"}},
        {"allow-universal-access-from-file-urls", false, {"allow-universal-access-from-file-urls"}},
        {"javascript-can-open-windows-automatically", false, {"javascript-can-open-windows-automatically"}},
        {"allow-top-navigation-to-data-urls", false, {"allow-top-navigation-to-data-urls"}},
        {"javascript-can-access-clipboard", false, {"javascript-can-access-clipboard"}},
        {"enable-write-console-messages-to-stdout", false, {"enable-write-console-messages-to-stdout"}},
        {"enable-developer-extras", false, {"enable-developer-extras"}},
        {"enable-developer-extras", true, {}},  // a development build's inspector
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        // New settings for each case keep a property turned on earlier from showing up in a later
        // list.
        auto settings = adopt(webkit_settings_new_with_settings(c.property, TRUE, nullptr));
        EXPECT_EQ(risky_engine_settings(settings.get(), manager.get(), c.developer_tools), c.named);
    }
    // This comes last because it changes the shared manager. The developer tools flag is true
    // here, which shows that it excuses the inspector but not stored credentials.
    webkit_website_data_manager_set_persistent_credential_storage_enabled(manager.get(), TRUE);
    EXPECT_EQ(risky_engine_settings(defaults.get(), manager.get(), true), Names{"persistent-credential-storage"});
}

TEST_F(Hardening, TheWebProcessRunsInTheSandboxAndCannotSeeTheUsersFiles) {
    // A file of the user's that the program itself can read.
    const fs::path planted = sandbox.root() / "home" / "Documents" / "private.txt";
    fs::create_directories(planted.parent_path());
    std::ofstream(planted) << "the user's own";
    run([&](TestShell& shell) {
        ASSERT_TRUE(wait_sign_in_page(shell));
        const auto processes = web_processes();
        ASSERT_FALSE(processes.empty());
        for (const int pid : processes) {
            SCOPED_TRACE(pid);
            // Between the web process and the program stands the sandbox launcher.
            std::vector<std::string> chain;
            // The program runs inside the test's own process, so the walk up the parents ends at
            // getpid(). The web process's own name comes first in the chain, and a process that
            // vanishes on the way ends the walk early.
            for (auto up = process_info(pid); up && up->pid != ::getpid(); up = process_info(up->parent)) {
                chain.push_back(up->name);
            }
            const bool sandboxed = std::find(chain.begin(), chain.end(), "bwrap") != chain.end();
            EXPECT_TRUE(sandboxed) << "between the web process and the program: " << ::testing::PrintToString(chain);
            // Its own view of the file system has neither the file nor the folder it is in.
            const fs::path root = "/proc/" + std::to_string(pid) + "/root";
            // Seen from outside the file must exist, or its absence inside would prove nothing.
            // /proc/<pid>/root shows the file system as that process sees it. relative_path()
            // drops the leading slash: appending an absolute path would discard the root and look
            // at the test's own view again.
            EXPECT_TRUE(fs::exists(planted));
            EXPECT_FALSE(fs::exists(root / planted.relative_path()));
            EXPECT_FALSE(fs::exists(root / planted.parent_path().relative_path()));
        }
    });
}

// The permission bits of the entry itself, since lstat does not follow a link. An entry that
// cannot be read gives 07777, which fails both checks below: it is not 0700, and 07777 & 077 is
// not zero.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
}

// Under umask 022 a folder made with the usual 0777 would end up as 0755, so 0700 here has to come
// from the program's own doing. The modes are read after the run has ended.
TEST_F(Hardening, TheWebDataIsPrivateWhateverTheUmask) {
    ::umask(022);
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/projects");
        ASSERT_TRUE(main);
        Cookie cookie;
        cookie.name = "kept";
        cookie.value = "1";
        cookie.domain = "localhost";
        // With an age the cookie outlives the session, which gives the engine a reason to write it
        // to disk; a session cookie would leave the store with nothing to show.
        cookie.max_age = std::chrono::hours(1);
        ASSERT_TRUE(main->set_cookie(cookie));
        // The cookie must be readable again before the driver returns, as the program quits right
        // after that.
        ASSERT_TRUE(wait_until([&] {
            const auto cookies = main->cookies(*Url::parse(service->origin() + "/"));
            return cookies && !cookies->empty();
        }));
    });
    const std::string identifier(build::identifier);
    const fs::path data = sandbox.root() / "data" / identifier;
    const fs::path cache = sandbox.root() / "cache" / identifier;
    for (const auto& folder : {data, data / "web", cache, cache / "web"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(mode_of(folder), 0700u);
    }
    // The cookie store and whatever SQLite keeps beside it.
    int stores = 0;
    for (const auto& entry : fs::directory_iterator(data / "web")) {
        const std::string name = entry.path().filename().string();
        // The prefix also takes in companions such as a write-ahead log. Their owner bits are
        // free: 0600 & 077 is 0 and passes, while 0644 & 077 is 044 and fails.
        if (!name.starts_with("cookies.sqlite")) continue;
        SCOPED_TRACE(name);
        ++stores;
        EXPECT_EQ(mode_of(entry.path()) & 077, 0u);
        EXPECT_GT(fs::file_size(entry.path()), 0u) << "the engine wrote its cookies there";
    }
    // If no store was found, the loop above checked nothing and would have passed in silence.
    EXPECT_GE(stores, 1);
}

}  // namespace
}  // namespace karvo::e2e
