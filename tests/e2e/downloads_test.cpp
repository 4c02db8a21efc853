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

// Adds links to the page, one per address, with the ids given, at the top where a click finds them.
void add_links(TestShell& shell, const shell::Window& window,
               const std::vector<std::pair<std::string, std::string>>& links) {
    std::string body;
    for (const auto& [id, address] : links) {
        body += "{ const a = document.createElement('a'); a.id = '" + id + "'; a.href = '" + address +
                "'; a.textContent = '" + id + "'; a.style.display = 'block'; document.body.prepend(a); }\n";
    }
    script(shell, window, body + "return true;");
}

// A file name can hide what it is, and a program is never opened with one click.
TEST_F(Downloads, NamesShowWhatTheyAreAndProgramsAreOnlyShownInTheirFolder) {
    const auto offered = [](std::string disposition, std::string body) {
        return devservice::Rule{.status = 200,
                                .body = std::move(body),
                                .content_type = "application/octet-stream",
                                .headers = {{"Content-Disposition", std::move(disposition)}}};
    };
    // "report" + RIGHT-TO-LEFT OVERRIDE + "fdp.sh" shows as "reporths.pdf".
    service->set_rule("/files/turned", offered("attachment; filename*=UTF-8''report%E2%80%AEfdp.sh", "echo hi\n"));
    service->set_rule("/files/launcher", offered("attachment; filename=\"Invoice.pdf.desktop\"",
                                                 "[Desktop Entry]\nType=Application\nExec=true\n"));
    // A script by its content alone: the desktop would run it.
    service->set_rule("/files/setup", offered("attachment; filename=\"setup\"", "#!/bin/sh\necho set up\n"));
    Opened opened;
    run(
        [&](TestShell& shell) {
            const auto main = open_main_loaded(shell, "/downloads");
            ASSERT_TRUE(main);
            add_links(shell, *main,
                      {{"turned", "/files/turned"}, {"launcher", "/files/launcher"}, {"setup", "/files/setup"}});
            // The engine itself puts "_" for the override in a name from the server.
            const char* names[] = {"report_fdp.sh", "Invoice.pdf.desktop", "setup"};
            // One at a time: a click's navigation replaces the one before until that becomes a download.
            const char* ids[] = {"#turned", "#launcher", "#setup"};
            for (int i = 0; i < 3; ++i) {
                ASSERT_TRUE(click(shell, *main, ids[i]));
                EXPECT_TRUE(wait_for_line(shell, *main, {names[i], "Saved to Downloads"}));
            }
            EXPECT_EQ(saved_files(), (std::set<std::string>{"report_fdp.sh", "Invoice.pdf.desktop", "setup"}));
            for (const char* name : names) {
                const auto line = wait_for_line(shell, *main, {name, "Saved to Downloads", "Show in folder"});
                ASSERT_TRUE(line) << name;
                EXPECT_FALSE(shows(*line, "Open")) << name;
            }
            // A plain file still opens.
            ASSERT_TRUE(click(shell, *main, "#notes"));
            EXPECT_TRUE(wait_for_line(shell, *main, {"notes.txt", "Open", "Show in folder"}));
        },
        opened.recorder());
    EXPECT_TRUE(opened.addresses().empty());
}

// The engine writes through files of its own beside the destination it is given (an
// intermediate file, and a backup of one that has its name): none of the user's files is touched.
TEST_F(Downloads, TheEnginesOwnFilesReplaceNothing) {
    fs::create_directories(download_folder());
    const std::string planted[] = {"report.csv.part.wkdownload", "report.csv.part.wkdownload~", "report.csv.part~"};
    for (const auto& name : planted) std::ofstream(download_folder() / name) << "the user's " << name;
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/downloads");
        ASSERT_TRUE(main);
        ASSERT_TRUE(click(shell, *main, "#export"));
        EXPECT_TRUE(wait_for_line(shell, *main, {"report.csv", "Saved to Downloads"}));
    });
    std::set<std::string> expected(std::begin(planted), std::end(planted));
    expected.insert("report.csv");
    EXPECT_EQ(saved_files(), expected);
    for (const auto& name : planted) EXPECT_EQ(read_file(download_folder() / name), "the user's " + name);
    EXPECT_EQ(read_file(download_folder() / "report.csv"), devservice::demo_report());
}

// data: content carries no origin: a frame of another site on a service page can make a link to
// it with any name, and the user's click in that frame saves nothing.
TEST_F(Downloads, ContentAFrameOfAnotherSiteMakesIsNotSaved) {
    devservice::StandInService elsewhere(another_site());
    ASSERT_TRUE(elsewhere.start());
    elsewhere.set_rule("/frame",
                       {.status = 200,
                        .body = "<body style=\"margin:0\"><a download=\"Invoice.pdf.desktop\" "
                                "href=\"data:application/octet-stream;base64,W0Rlc2t0b3AgRW50cnldCg==\" "
                                "onclick=\"fetch('/clicked')\" style=\"display:block;width:100vw;height:100vh\">"
                                "Your invoice</a></body>",
                        .content_type = "text/html"});
    elsewhere.set_rule("/clicked", {.status = 204, .body = "", .content_type = "text/plain"});
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/downloads");
        ASSERT_TRUE(main);
        script(shell, *main,
               "const frame = document.createElement('iframe'); frame.id = 'third';"
               "frame.style.width = '400px'; frame.style.height = '120px'; frame.src = '" +
                   elsewhere.origin() +
                   "/frame'; document.body.prepend(frame);"
                   "return new Promise(done => frame.addEventListener('load', () => done(true)));");
        ASSERT_TRUE(click(shell, *main, "#third"));
        EXPECT_TRUE(wait_until([&] { return elsewhere.count("/clicked") == 1; })) << "the click reached the frame";

        // What the user asks for afterwards is saved, alone.
        ASSERT_TRUE(click(shell, *main, "#notes"));
        EXPECT_TRUE(wait_until([&] { return saved_files() == std::set<std::string>{"notes.txt"}; }));
        EXPECT_TRUE(wait_for_line(shell, *main, {"notes.txt", "Open"}));
        EXPECT_EQ(shell.download_lines(main->id())->size(), 1u);
    });
}

// However many files come, the page keeps most of the window.
TEST_F(Downloads, TheBarStaysAStripWhateverTheNumberOfDownloads) {
    constexpr int downloads = 30;
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/downloads");
        ASSERT_TRUE(main);
        int tallest = 0;
        for (int i = 0; i < downloads; ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(click(shell, *main, "#notes"));
            ASSERT_TRUE(wait_until([&] { return saved_files().size() == std::size_t(i + 1); }));
            const auto extent = shell.download_bar_extent(main->id());
            ASSERT_TRUE(extent);
            tallest = std::max(tallest, extent->bar);
            EXPECT_LE(extent->bar, extent->window / 4) << "the bar covers the page";
            EXPECT_GE(extent->page, extent->window * 3 / 4 - 40);
        }
        EXPECT_GT(tallest, 0) << "the bar showed";
        EXPECT_TRUE(shell.screenshot(main->id(), artifact("downloads-many.png")));
        // The latest is in the bar, done.
        EXPECT_TRUE(wait_for_line(shell, *main, {"notes (" + std::to_string(downloads - 1) + ").txt", "Open"}));
    });
}

// A slow file that a link opens in a new window: `name`, 2 KiB, sent in pieces for about 6 s. Long
// enough that the engine has its first 512 bytes, and so decides on the file, seconds before the
// end: a shorter body shows no running line at all.
std::string serve_slow_file(Service& service, const std::string& name) {
    std::string body(2048, name.front());
    service->set_rule("/files/slow", {.status = 200,
                                      .body = body,
                                      .content_type = "application/octet-stream",
                                      .trickle = true,
                                      .headers = {{"Content-Disposition", "attachment; filename=\"" + name + "\""}}});
    return body;
}

// Clicks a link to the slow file that opens in a new window, from the main window's page; the new window.
std::optional<shell::Window> click_into_new_window(TestShell& shell, const shell::Window& main) {
    script(shell, main,
           "const a = document.createElement('a'); a.id = 'elsewhere-window'; a.target = '_blank';"
           "a.href = '/files/slow'; a.textContent = 'In a new window'; a.style.display = 'block';"
           "document.body.prepend(a); return true;");
    if (!click(shell, main, "#elsewhere-window")) return std::nullopt;
    return wait_for_window(shell, "app-1");
}

// A link that opens a new window onto a file: the click counts there too, so the file is saved.
TEST_F(Downloads, AFileOpenedInANewWindowIsSaved) {
    const std::string body = serve_slow_file(service, "slow.csv");
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/downloads");
        ASSERT_TRUE(main);
        const auto popup = click_into_new_window(shell, *main);
        ASSERT_TRUE(popup);
        ASSERT_TRUE(wait_for_line(shell, *popup, {"slow.csv", "Cancel"}));
        EXPECT_TRUE(wait_for_line(shell, *popup, {"slow.csv", "Saved to Downloads", "Open"}));
        EXPECT_EQ(read_file(download_folder() / "slow.csv"), body);
    });
}

// Closing a pop-up does not stop the files it is saving: they go on in the main window's bar, and
// the closed pop-up's page is let go once they have ended.
TEST_F(Downloads, AClosedPopUpsDownloadGoesOnInTheMainWindow) {
    const std::string body = serve_slow_file(service, "kept.csv");
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/downloads");
        ASSERT_TRUE(main);
        const auto popup = click_into_new_window(shell, *main);
        ASSERT_TRUE(popup);
        const auto finalised = shell.watch_finalised(popup->id());
        ASSERT_TRUE(finalised);
        ASSERT_TRUE(wait_for_line(shell, *popup, {"kept.csv", "Cancel"}));
        ASSERT_TRUE(popup->close());
        ASSERT_TRUE(wait_until([&] { return !shell.window("app-1"); }));

        EXPECT_TRUE(wait_for_line(shell, *main, {"kept.csv", "Saved to Downloads", "Open"}));
        EXPECT_EQ(read_file(download_folder() / "kept.csv"), body);
        EXPECT_TRUE(wait_until([&] { return finalised->get()->load(); }));
    });
}

}  // namespace
}  // namespace karvo::e2e
