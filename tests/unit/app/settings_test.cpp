/*
 * Tests how the main window's placement is followed, saved at close and loaded at the next start.
 * Move and resize events put the normal placement, in logical pixels, into the desktop's
 * main_bounds; a close request tracks once more, adds the maximized state, sets saved_bounds and
 * writes the file. The loading tests feed files to the reader directly, while the saving tests
 * drive a memory shell with events and then look at the bounds, the file and the folder modes.
 * Each case works in a temporary folder of its own, and the shared bounds are read under their
 * mutexes.
 */
#include "app/settings.hpp"

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>

#include "app/windows.hpp"
#include "fixture.hpp"

namespace karvo::testing {
namespace {

using app::WindowBounds;
using shell::WindowEvent;

// A private folder for one test, removed afterwards.
class Folder {
public:
    Folder() {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable string
        // that stays alive during the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "karvo-settings-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ignored;
        // A test may have left app read-only, and remove_all cannot delete the entries of a folder
        // its owner may not write to. The error code keeps a missing app folder from throwing out
        // of the destructor.
        std::filesystem::permissions(m_path / "app", std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

void write(const std::filesystem::path& path, const std::string& text) {
    // The stream below creates the file but not its folders, so these have to exist first.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Keeps a file that cannot be opened, which gives nullopt, apart from an empty one, which gives an
// empty string.
std::optional<std::string> contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(LoadWindowSettings, FilesGiveTheirBoundsOrNothing) {
    using B = WindowBounds;
    struct Case {
        const char* name;
        // For both files, nullopt means that the file is not created, while an empty string
        // creates an empty file.
        std::optional<std::string> main;
        std::optional<std::string> fallback;
        std::optional<WindowBounds> expected;
    };
    const std::string full = R"({"bounds":{"x":100,"y":50,"width":1440,"height":900,"maximized":true}})";
    // The least size is 400 by 300, inclusive: 399 and 299.5 give nothing, 400 and 300 are taken.
    // Width and height must be usable numbers or the whole file gives nothing, whereas an x, y or
    // maximized of the wrong type is merely dropped, leaving the position empty or the flag false.
    const Case cases[] = {
        {"no file", std::nullopt, std::nullopt, std::nullopt},
        {"all members", full, std::nullopt, B{100, 50, 1440, 900, true}},
        {"white space around", " \n" + full + "\n\t ", std::nullopt, B{100, 50, 1440, 900, true}},
        {"not JSON", "{\"bounds\":", std::nullopt, std::nullopt},
        {"text after the document", full + " x", std::nullopt, std::nullopt},
        {"empty file", "", std::nullopt, std::nullopt},
        {"top level an array", "[" + full + "]", std::nullopt, std::nullopt},
        {"bounds a string", R"({"bounds":"1440x900"})", std::nullopt, std::nullopt},
        {"bounds missing", R"({"width":1440,"height":900})", std::nullopt, std::nullopt},
        {"width missing", R"({"bounds":{"height":900}})", std::nullopt, std::nullopt},
        {"height a string", R"({"bounds":{"width":1440,"height":"900"}})", std::nullopt, std::nullopt},
        {"width 399", R"({"bounds":{"width":399,"height":900}})", std::nullopt, std::nullopt},
        {"height 299.5", R"({"bounds":{"width":1440,"height":299.5}})", std::nullopt, std::nullopt},
        {"width overflows to infinity", R"({"bounds":{"width":1e400,"height":900}})", std::nullopt, std::nullopt},
        {"the least size", R"({"bounds":{"width":400,"height":300}})", std::nullopt, B{{}, {}, 400, 300, false}},
        {"only width and height", R"({"bounds":{"width":1000,"height":700}})", std::nullopt,
         B{{}, {}, 1000, 700, false}},
        {"x and y of other types, maximized not a boolean",
         R"({"bounds":{"x":"10","y":null,"width":1000,"height":700,"maximized":1}})", std::nullopt,
         B{{}, {}, 1000, 700, false}},
        {"other members ignored", R"({"theme":"dark","bounds":{"z":3,"x":-20.5,"width":800,"height":600}})",
         std::nullopt, B{-20.5, {}, 800, 600, false}},
        {"huge and fractional numbers", R"({"bounds":{"x":1.5e300,"y":0.1,"width":1e308,"height":900.25}})",
         std::nullopt, B{1.5e300, 0.1, 1e308, 900.25, false}},
        {"exponents", R"({"bounds":{"x":1E2,"y":5e-1,"width":1.44e3,"height":9E+2}})", std::nullopt,
         B{100, 0.5, 1440, 900, false}},
        {"the fallback alone", std::nullopt, R"({"bounds":{"width":1000,"height":700}})", B{{}, {}, 1000, 700, false}},
        {"an invalid file hides the fallback", R"({"bounds":{"width":399,"height":700}})",
         R"({"bounds":{"width":1000,"height":700}})", std::nullopt},
        {"a valid file wins over the fallback", full, R"({"bounds":{"width":1000,"height":700}})",
         B{100, 50, 1440, 900, true}},
        // 64 KiB at most is read; a larger file is taken for none.
        {"64 KiB", full + std::string(64 * 1024 - full.size(), ' '), std::nullopt, B{100, 50, 1440, 900, true}},
        {"a byte more", full + std::string(64 * 1024 - full.size() + 1, ' '), std::nullopt, std::nullopt},
        {"a huge file", full + std::string(8 * 1024 * 1024, ' '), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps the files of one from serving as main or fallback of
        // the next.
        Folder folder;
        const auto main = folder.path() / "app" / "settings.json";
        const auto fallback = folder.path() / "Quillon" / "settings.json";
        if (c.main) write(main, *c.main);
        if (c.fallback) write(fallback, *c.fallback);
        EXPECT_EQ(app::load_window_settings(main, fallback), c.expected);
        // Loads again with no fallback path. A main file must give the same result as before, and
        // without one there is nothing left to load.
        if (c.fallback) {
            EXPECT_EQ(app::load_window_settings(main, std::nullopt), c.main ? c.expected : std::nullopt)
                << "without a fallback path";
        }
    }
}

TEST(SettingsText, IsWrittenByteForByteAndReadsBackTheSame) {
    using B = WindowBounds;
    struct Case {
        WindowBounds bounds;
        std::string text;
    };
    // Whole numbers keep one decimal, so 100 becomes 100.0, and 1e21 is written as 1e+21. Negative
    // zero keeps its sign, and 33.333333333333336 goes out with all its digits so that it reads
    // back as the same double. An x or y without a value is left out, not written as null.
    const Case cases[] = {
        {B{100, 50, 1440, 900, false},
         "{\n  \"bounds\": {\n    \"x\": 100.0,\n    \"y\": 50.0,\n    \"width\": 1440.0,\n    \"height\": 900.0,\n"
         "    \"maximized\": false\n  }\n}"},
        {B{{}, {}, 1000, 700, true},
         "{\n  \"bounds\": {\n    \"width\": 1000.0,\n    \"height\": 700.0,\n    \"maximized\": true\n  }\n}"},
        {B{-0.1, 33.333333333333336, 1440.5, 1e21, false},
         "{\n  \"bounds\": {\n    \"x\": -0.1,\n    \"y\": 33.333333333333336,\n    \"width\": 1440.5,\n"
         "    \"height\": 1e+21,\n    \"maximized\": false\n  }\n}"},
        {B{-0.0, {}, 960, 600.0000000000001, false},
         "{\n  \"bounds\": {\n    \"x\": -0.0,\n    \"width\": 960.0,\n    \"height\": 600.0000000000001,\n"
         "    \"maximized\": false\n  }\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(app::settings_text(c.bounds), c.text);
        Folder folder;
        write(folder.path() / "settings.json", c.text);
        EXPECT_EQ(app::load_window_settings(folder.path() / "settings.json", std::nullopt), c.bounds);
    }
}

// The main window opened by the program, with its listener, and `main_bounds` set to a marker
// that only a recorded placement replaces.
struct MainWindow {
    // Has to be declared before desktop, whose initialiser already uses the shell.
    MemoryShell shell;
    std::shared_ptr<app::Desktop> desktop = manage_desktop(shell);
    const WindowBounds marker{1, 2, 1000, 700, false};

    MainWindow() {
        EXPECT_TRUE(app::open_main_window(shell, "/orgs/acme"));
        // The marker is set only after the window is open, so it replaces whatever the opening
        // left in main_bounds.
        std::lock_guard lock(desktop->main_bounds_mutex);
        desktop->main_bounds = marker;
    }
    // Returns a copy made while the mutex is held, so a test can compare it without locking. The
    // two bounds have separate mutexes, and each reader takes its own.
    std::optional<WindowBounds> main_bounds() {
        std::lock_guard lock(desktop->main_bounds_mutex);
        return desktop->main_bounds;
    }
    std::optional<WindowBounds> saved_bounds() {
        std::lock_guard lock(desktop->saved_bounds_mutex);
        return desktop->saved_bounds;
    }
};

TEST(TrackMainBounds, RecordsTheNormalPlacementInLogicalPixelsOnMovesAndResizes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Dividing by an infinite scale would give a size of zero, and dividing by the smallest
    // subnormal an infinite one, so both must be turned down just like 0, -1 and NaN.
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::function<void(MemoryShell&)> setup;
        bool recorded;
        // Used by the recorded rows that give no bounds of their own. Rows that expect no
        // recording ignore it and are compared with the marker.
        WindowBounds expected{100, 50, 1440, 900, false};
    };
    // Sets the same physical pixels at each scale, so the logical result depends on the scale
    // alone: at 1.5 a width of 1440 becomes 960.
    const auto place = [](double scale) {
        return [scale](MemoryShell& shell) {
            shell.set_scale_factor("main", scale);
            shell.set_outer_position("main", 100, 50);
            shell.set_inner_size("main", 1440, 900);
        };
    };
    const auto then = [](std::function<void(MemoryShell&)> first, std::function<void(MemoryShell&)> second) {
        // Captures both steps by copy, because the returned function is called after the
        // parameters are gone.
        return [=](MemoryShell& shell) {
            first(shell);
            second(shell);
        };
    };
    // A physical 2880 by 1800 at scale 2 is expected as a logical 1440 by 900. When the maximized
    // or minimized query fails, the answer counts as no and the placement is still recorded; when
    // the scale, position or size cannot be read, the old bounds stay as they are.
    const Case cases[] = {
        {"scale 1", place(1), true},
        {"scale 2",
         [](MemoryShell& s) {
             s.set_scale_factor("main", 2);
             s.set_outer_position("main", 200, 100);
             s.set_inner_size("main", 2880, 1800);
         },
         true},
        {"scale 1.5", place(1.5), true, {100 / 1.5, 50 / 1.5, 1440 / 1.5, 900 / 1.5, false}},
        {"maximized", then(place(1), [](MemoryShell& s) { s.set_maximized("main", true); }), false},
        {"minimized", then(place(1), [](MemoryShell& s) { s.set_minimized("main", true); }), false},
        {"full screen", then(place(1), [](MemoryShell& s) { s.set_fullscreen("main", true); }), false},
        {"maximized query fails", then(place(1), [](MemoryShell& s) { s.refuse(Request::IsMaximized); }), true},
        {"minimized query fails", then(place(1), [](MemoryShell& s) { s.refuse(Request::IsMinimized); }), true},
        {"scale query fails", then(place(1), [](MemoryShell& s) { s.refuse(Request::ScaleFactor); }), false},
        {"position query fails", then(place(1), [](MemoryShell& s) { s.refuse(Request::OuterPosition); }), false},
        {"size query fails", then(place(1), [](MemoryShell& s) { s.refuse(Request::InnerSize); }), false},
        {"scale 0", place(0), false},
        {"scale -1", place(-1), false},
        {"scale NaN", place(nan), false},
        {"scale infinite", place(infinity), false},
        {"scale subnormal", place(std::numeric_limits<double>::denorm_min()), false},
    };
    for (const auto& c : cases) {
        for (const auto event : {WindowEvent::Resized, WindowEvent::Moved}) {
            SCOPED_TRACE(::testing::Message() << c.name << (event == WindowEvent::Moved ? ", moved" : ", resized"));
            // A new window for each event brings the marker back. With a shared one, the moved
            // check could pass on what the resized event had recorded.
            MainWindow w;
            c.setup(w.shell);
            ASSERT_TRUE(w.shell.window_event("main", event)) << "the main window has its listener";
            EXPECT_EQ(w.main_bounds(), c.recorded ? c.expected : w.marker);
            EXPECT_FALSE(w.saved_bounds()) << "only a close saves";
        }
    }
}

TEST(SaveWindowSettings, WritesTheLastNormalPlacementWithTheMaximizedStateAtClose) {
    struct Case {
        const char* name;
        std::function<void(MemoryShell&)> at_close;
        WindowBounds written;
    };
    // These changes come after 100, 50, 1200, 800 was recorded and send no event, so only the
    // close can notice them. A normal window is tracked again and gives 300, 200. In the other
    // states the size and position of the moment, such as 1920 by 1080, must not replace the
    // recorded ones; maximized only sets the flag, also when the window is minimized as well.
    const Case cases[] = {
        {"normal: tracked once more at close",
         [](MemoryShell& s) { s.set_outer_position("main", 300, 200); },
         {300, 200, 1200, 800, false}},
        {"maximized",
         [](MemoryShell& s) {
             s.set_maximized("main", true);
             s.set_inner_size("main", 1920, 1080);
         },
         {100, 50, 1200, 800, true}},
        {"minimized", [](MemoryShell& s) { s.set_minimized("main", true); }, {100, 50, 1200, 800, false}},
        {"full screen",
         [](MemoryShell& s) {
             s.set_fullscreen("main", true);
             s.set_outer_position("main", 0, 0);
             s.set_inner_size("main", 1920, 1080);
         },
         {100, 50, 1200, 800, false}},
        {"minimized and maximized",
         [](MemoryShell& s) {
             s.set_minimized("main", true);
             s.set_maximized("main", true);
         },
         {100, 50, 1200, 800, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        MainWindow w;
        // Neither a nor b exists yet, so the save has to create both levels.
        const auto settings = folder.path() / "a" / "b" / "settings.json";
        w.desktop->settings_path = settings;
        w.shell.set_outer_position("main", 100, 50);
        w.shell.set_inner_size("main", 1200, 800);
        // Records the normal placement that the maximized, minimized and full-screen rows fall
        // back on. Without this event main_bounds would still hold the marker.
        w.shell.window_event("main", WindowEvent::Moved);
        c.at_close(w.shell);

        w.shell.window_event("main", WindowEvent::CloseRequested);
        EXPECT_EQ(w.saved_bounds(), c.written);
        EXPECT_EQ(contents(settings), app::settings_text(c.written));
        EXPECT_EQ(app::load_window_settings(settings, std::nullopt), c.written);
        // A successful save leaves no temporary file beside the settings.
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "a" / "b" / "settings.json.tmp"));
        // Both folders made on the way must be open to their owner alone, not just the innermost.
        // The mask keeps the permission bits and drops the file type that st_mode also carries.
        for (const auto& made : {folder.path() / "a", folder.path() / "a" / "b"}) {
            struct stat info {};
            ASSERT_EQ(::stat(made.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0700u) << made.filename();
        }
    }
}

TEST(LoadWindowSettings, AnEndlessOrHugeFileIsNoFile) {
    Folder folder;
    const auto endless = folder.path() / "endless" / "settings.json";
    std::filesystem::create_directories(endless.parent_path());
    // Reading /dev/zero never reaches an end, so a loader that read until the end of the file
    // would not return. The device reports a size of 0, so a look at the size beforehand would not
    // stop it either.
    std::filesystem::create_symlink("/dev/zero", endless);
    EXPECT_EQ(app::load_window_settings(endless, std::nullopt), std::nullopt);

    // Taken for no file, so the fallback counts.
    const auto huge = folder.path() / "huge" / "settings.json";
    // The text is a valid document followed by 8 MiB of spaces, so nothing but its size can rule
    // it out. This differs from a small invalid file, which hides the fallback.
    write(huge, R"({"bounds":{"width":1440,"height":900}})" + std::string(8 * 1024 * 1024, ' '));
    const auto fallback = folder.path() / "Quillon" / "settings.json";
    write(fallback, R"({"bounds":{"width":1000,"height":700}})");
    EXPECT_EQ(app::load_window_settings(huge, fallback), (WindowBounds{{}, {}, 1000, 700, false}));
}

TEST(SaveWindowSettings, TheSettingsFolderIsMadePrivateAlsoWhenItExisted) {
    Folder folder;
    const auto app_folder = folder.path() / "app";
    std::filesystem::create_directories(app_folder);
    // chmod sets the mode regardless of the umask, so the folder certainly starts out readable by
    // others.
    ASSERT_EQ(::chmod(app_folder.c_str(), 0755), 0);
    MainWindow w;
    w.desktop->settings_path = app_folder / "settings.json";
    w.shell.set_outer_position("main", 100, 50);
    w.shell.set_inner_size("main", 1200, 800);
    // No move or resize was reported before, so the close itself has to take the placement that
    // gets written.
    w.shell.window_event("main", WindowEvent::CloseRequested);
    ASSERT_TRUE(std::filesystem::exists(app_folder / "settings.json"));
    struct stat info {};
    ASSERT_EQ(::stat(app_folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SaveWindowSettings, WritesNothingWhenNoPlacementIsKnownOrOnOtherEvents) {
    Folder folder;
    MainWindow w;
    w.desktop->settings_path = folder.path() / "settings.json";
    // Differs from the marker's position, so main_bounds would change if the event below were
    // tracked.
    w.shell.set_outer_position("main", 100, 50);
    w.shell.window_event("main", WindowEvent::Destroyed);
    EXPECT_EQ(w.main_bounds(), w.marker) << "destroyed is not tracked";

    {
        std::lock_guard lock(w.desktop->main_bounds_mutex);
        w.desktop->main_bounds.reset();
    }
    // A maximized window yields no normal placement at close, and with main_bounds emptied above
    // there is no earlier one to fall back on. So neither the bounds in memory nor the file may
    // appear.
    w.shell.set_maximized("main", true);
    w.shell.window_event("main", WindowEvent::CloseRequested);
    EXPECT_FALSE(w.saved_bounds());
    EXPECT_FALSE(std::filesystem::exists(w.desktop->settings_path));
}

// Permission bits do not bind root; a file-system identity without privileges does, for the
// calling thread only.
class Unprivileged {
public:
    // Only root needs the change; permission bits already bind other users. setfsuid switches the
    // identity used for file access and leaves the effective user as root, which is what lets the
    // destructor switch back.
    Unprivileged() : m_root(::geteuid() == 0) {
        if (m_root) ::setfsuid(65534);
    }
    ~Unprivileged() {
        if (m_root) ::setfsuid(0);
    }

private:
    bool m_root;
};

TEST(SaveWindowSettings, AFailedSaveKeepsTheOldFileAndStillUpdatesTheBoundsInMemory) {
    const std::string old_text = R"({"bounds":{"width":1000,"height":700}})";
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& folder)> prepare;
        // Whether the close runs under the Unprivileged identity. Only the row that relies on
        // permission bits needs it.
        bool unprivileged;
    };
    // The first row leaves the folder with mode 0505, in which an identity bound by those bits
    // cannot create an entry. The second puts a directory where the temporary file would go, so
    // opening that for writing fails even for root.
    const Case cases[] = {
        {"read-only folder",
         [](const std::filesystem::path& folder) {
             std::filesystem::permissions(
                 folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                             std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
         },
         true},
        {"temporary file cannot be written",
         [](const std::filesystem::path& folder) { std::filesystem::create_directory(folder / "settings.json.tmp"); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        // mkdtemp makes the folder accessible to its owner alone. Execute permission for others
        // lets the unprivileged identity pass through to app; without it the save would fail here
        // already, and not at the read-only folder under test.
        std::filesystem::permissions(folder.path(),
                                     std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
        const auto settings = folder.path() / "app" / "settings.json";
        write(settings, old_text);
        std::filesystem::permissions(settings, std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_write |
                                                   std::filesystem::perms::others_read);
        // Has to follow the writing of the old file, because it may take away the right to create
        // files in the folder.
        c.prepare(settings.parent_path());
        MainWindow w;
        w.desktop->settings_path = settings;
        w.shell.set_outer_position("main", 100, 50);
        w.shell.set_inner_size("main", 1200, 800);
        {
            // The optional puts the identity on for one row and not for the other. Leaving the
            // block takes it off again, so the checks and the removal of the folder run with the
            // original rights.
            std::optional<Unprivileged> identity;
            if (c.unprivileged) identity.emplace();
            w.shell.window_event("main", WindowEvent::CloseRequested);
        }
        EXPECT_EQ(contents(settings), old_text);
        EXPECT_EQ(w.saved_bounds(), (WindowBounds{100, 50, 1200, 800, false}));
    }
}

TEST(SaveWindowSettings, AFolderThatCannotBeCreatedIsSilentlyGivenUp) {
    Folder folder;
    // A regular file stands where a parent folder is needed, so app cannot be created below it,
    // whatever the user's rights.
    write(folder.path() / "file", "");
    MainWindow w;
    w.desktop->settings_path = folder.path() / "file" / "app" / "settings.json";
    w.shell.window_event("main", WindowEvent::CloseRequested);
    // This test sets no position or size, so these are the values the window was opened with. The
    // close recorded them in place of the marker although nothing could be written.
    EXPECT_EQ(w.saved_bounds(), (WindowBounds{0, 0, 1440, 900, false}));
    EXPECT_EQ(contents(folder.path() / "file"), "");
}

}  // namespace
}  // namespace karvo::testing
