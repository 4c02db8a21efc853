#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devservice/routes.hpp"
#include "harness.hpp"

namespace karvo::e2e {
namespace {

using Downloads = ProgramTest;

namespace fs = std::filesystem;
using Line = std::vector<std::string>;

fs::path home() { return std::getenv("HOME"); }
fs::path download_folder() { return home() / "Downloads"; }

std::set<std::string> saved_files() {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(download_folder(), ignored)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

bool shows(const Line& line, const std::string& text) {
    return std::any_of(line.begin(), line.end(),
                       [&](const auto& shown) { return shown.find(text) != std::string::npos; });
}

// Waits until the download bar has a line showing every one of the texts; that line.
std::optional<Line> wait_for_line(TestShell& shell, const shell::Window& window,
                                  const std::vector<std::string>& texts) {
    std::optional<Line> found;
    wait_until([&] {
        const auto lines = shell.download_lines(window.id());
        if (!lines) return false;
        for (const auto& line : *lines) {
            if (std::all_of(texts.begin(), texts.end(), [&](const auto& text) { return shows(line, text); })) {
                found = line;
                return true;
            }
        }
        return false;
    });
    if (!found) {
        const auto lines = shell.download_lines(window.id());
        std::string all;
        for (const auto& line : lines ? *lines : std::vector<Line>{}) {
            for (const auto& text : line) all += "[" + text + "] ";
            all += "/ ";
        }
        ADD_FAILURE() << "no download line shows " << texts.front() << "; the bar shows: " << all;
    }
    return found;
}

std::string file_uri(const fs::path& path) { return "file://" + path.string(); }

TEST_F(Downloads, WhatTheUserClicksIsSavedWholeUnderAFreeNameAndShown) {
    Opened opened;
    run(
        [&](TestShell& shell) {
            const auto main = open_main_loaded(shell, "/downloads");
            ASSERT_TRUE(main);
            // The same export twice: a line each, with its progress while it runs, then a file each.
            // (A quick double click is one request: the second click's navigation replaces the
            // first before it has become a download, as in a browser.)
            ASSERT_TRUE(click(shell, *main, "#export"));
            ASSERT_TRUE(wait_for_line(shell, *main, {"report", "Cancel"}));
            ASSERT_TRUE(click(shell, *main, "#export"));
            EXPECT_TRUE(wait_for_line(shell, *main, {"report", " of ", "%)", "Cancel"}));
            EXPECT_TRUE(shell.screenshot(main->id(), artifact("downloads-under-way.png")));
            EXPECT_TRUE(wait_until([&] {
                return saved_files() == std::set<std::string>{"report.csv", "report (1).csv"};
            }));
            for (const char* name : {"report.csv", "report (1).csv"}) {
                EXPECT_EQ(read_file(download_folder() / name), devservice::demo_report()) << name;
            }
            EXPECT_TRUE(wait_for_line(shell, *main, {"report.csv", "Saved to Downloads", "Open", "Show in folder"}));
            EXPECT_TRUE(wait_for_line(shell, *main, {"report (1).csv", "Open"}));
            EXPECT_TRUE(shell.screenshot(main->id(), artifact("downloads-done.png")));

            ASSERT_TRUE(shell.press_download_button(main->id(), 0, "Open"));
            ASSERT_TRUE(shell.press_download_button(main->id(), 1, "Show in folder"));
            EXPECT_TRUE(wait_until([&] { return !opened.addresses().empty() && !opened.shown_in_folder().empty(); }));
            EXPECT_EQ(opened.addresses(), std::vector<std::string>{file_uri(download_folder() / "report.csv")});
            EXPECT_EQ(opened.shown_in_folder(),
                      std::vector<std::string>{(download_folder() / "report (1).csv").string()});

            // A link with a download attribute, a file the page makes, a name that points elsewhere.
            ASSERT_TRUE(click(shell, *main, "#notes"));
            ASSERT_TRUE(click(shell, *main, "#make"));
            ASSERT_TRUE(click(shell, *main, "#strange"));
            // Five files, none of them still being written.
            EXPECT_TRUE(wait_until([&] {
                const auto names = saved_files();
                return names.size() == 5 && std::none_of(names.begin(), names.end(),
                                                         [](const auto& name) { return name.ends_with(".part"); });
            }));
            EXPECT_EQ(read_file(download_folder() / "notes.txt"), "Notes of the demo\n");
            EXPECT_EQ(read_file(download_folder() / "made.txt"), "made on the page\n");
            for (const auto& name : saved_files()) {
                EXPECT_NE(name.front(), '.') << name;
                EXPECT_FALSE(name.ends_with(".part")) << name;
            }
            EXPECT_FALSE(fs::exists(home() / ".bashrc"));
        },
        opened.recorder());
}

TEST_F(Downloads, BrokenOffCancelledAndUnwritableDownloadsLeaveNothing) {
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/downloads");
        ASSERT_TRUE(main);
        ASSERT_TRUE(click(shell, *main, "#cut"));
        EXPECT_TRUE(wait_for_line(shell, *main, {"cut.csv", "The download was interrupted", "Dismiss"}));
        EXPECT_TRUE(saved_files().empty());

        ASSERT_TRUE(click(shell, *main, "#export"));
        ASSERT_TRUE(wait_for_line(shell, *main, {"report.csv", " of ", "Cancel"}));
        const auto lines = shell.download_lines(main->id());
        ASSERT_TRUE(lines);
        ASSERT_TRUE(shell.press_download_button(main->id(), lines->size() - 1, "Cancel"));
        EXPECT_TRUE(wait_for_line(shell, *main, {"report.csv", "Cancelled"}));
        EXPECT_TRUE(saved_files().empty());

        // The download folder's name is taken by a file: nothing is written, and the line says why.
        fs::remove_all(download_folder());
        std::ofstream(download_folder()) << "a file of the user's";
        ASSERT_TRUE(click(shell, *main, "#notes"));
        EXPECT_TRUE(wait_for_line(shell, *main, {"notes.txt", "The download folder cannot be written to"}));
        EXPECT_EQ(read_file(download_folder()), "a file of the user's");
    });
}

TEST_F(Downloads, NothingIsSavedThatTheUserDidNotAskForOrThatComesFromElsewhere) {
    devservice::StandInService elsewhere(another_site());
    ASSERT_TRUE(elsewhere.start());
    const devservice::Rule file{.status = 200,
                                .body = "from elsewhere\n",
                                .content_type = "text/plain",
                                .headers = {{"Content-Disposition", "attachment; filename=\"offered.txt\""}}};
    elsewhere.set_rule("/file", file);
    // A framed page that offers a file on its own.
    elsewhere.set_rule("/offer",
                       {.status = 200,
                        .body = "<a href=\"/file?framed\">a file</a><script>document.links[0].click()</script>",
                        .content_type = "text/html"});
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/downloads");
        ASSERT_TRUE(main);
        script(shell, *main,
               R"(
            const frame = document.createElement('iframe');
            frame.src = ')" +
                   elsewhere.origin() + R"(/offer';
            document.body.appendChild(frame);
            const link = document.createElement('a');
            link.id = 'elsewhere';
            link.href = ')" +
                   elsewhere.origin() + R"(/file?clicked';
            link.textContent = 'A file from elsewhere';
            document.body.prepend(link);
            return true;)");
        // Each in turn: a navigation of the main frame would stop the frame's loads.
        EXPECT_TRUE(wait_until([&] { return elsewhere.count("/file") == 1; })) << "the frame offered its file";
        // The page's own script, with nobody clicking: a made file and an export.
        script(shell, *main, "document.getElementById('make').click(); return true;");
        script(shell, *main, "setTimeout(() => location = '/files/report.csv?scripted', 0); return true;");
        EXPECT_TRUE(wait_until([&] { return service->count("/files/report.csv") == 1; }));
        // A file from another site, clicked.
        ASSERT_TRUE(click(shell, *main, "#elsewhere"));
        EXPECT_TRUE(wait_until([&] { return elsewhere.count("/file") == 2; }));

        // What the user asks for afterwards is saved, alone.
        ASSERT_TRUE(click(shell, *main, "#notes"));
        EXPECT_TRUE(wait_until([&] { return saved_files() == std::set<std::string>{"notes.txt"}; }));
        EXPECT_TRUE(wait_for_line(shell, *main, {"notes.txt", "Open"}));
        EXPECT_EQ(shell.download_lines(main->id())->size(), 1u);
        EXPECT_EQ(main->url()->str(), service->origin() + "/downloads");
    });
}

}  // namespace
}  // namespace karvo::e2e
