// The comforts a user expects of the main window, driven with real keys and mouse buttons.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "app/desktop.hpp"
#include "harness.hpp"

namespace karvo::e2e {
namespace {

using PageTools = ProgramTest;

using nlohmann::json;

// Gives the window's page the keyboard, as the user's click on its heading does.
bool focus_page(TestShell& shell, const shell::Window& window) {
    // The window needs the desktop's focus before the click can give its page the keyboard. It is
    // found by its exact title, which is therefore read at this moment and not remembered.
    if (!activate_window(shell.inspect(window.id())->title)) return false;
    if (!click(shell, window, "h1")) return false;
    // A click is only sent by the time the call returns; the focus follows later, so it is polled
    // for.
    return wait_until([&] { return shell.inspect(window.id())->page_focused; }, 5s);
}

double zoom_of(TestShell& shell, const shell::Window& window) { return shell.inspect(window.id())->zoom; }

// Waits up to five seconds for the level, with a tolerance of 0.001 because levels are
// floating-point values. On a timeout it adds a failure naming both levels and returns false, so a
// caller can stop there.
bool zoom_becomes(TestShell& shell, const shell::Window& window, double level) {
    const bool reached = wait_until([&] { return std::abs(zoom_of(shell, window) - level) < 0.001; }, 5s);
    if (!reached) ADD_FAILURE() << "zoom " << zoom_of(shell, window) << ", expected " << level;
    return reached;
}

TEST_F(PageTools, ReloadAndHistoryFromTheKeyboardAndTheMouseButtons) {
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/projects");
        ASSERT_TRUE(main);
        const std::string projects = service->origin() + "/projects";
        const std::string notes = service->origin() + "/notes";
        ASSERT_TRUE(focus_page(shell, *main));

        // Each reload key asks the service again.
        std::size_t loads = 1;
        for (const char* key : {"F5", "ctrl+r", "shift+F5", "ctrl+shift+r"}) {
            SCOPED_TRACE(key);
            ASSERT_TRUE(press_key(key));
            // One load was made on opening, so the count has to be 2 after F5 and 5 after the last
            // of the four keys.
            ++loads;
            EXPECT_TRUE(wait_until([&] { return service->count("/projects") == loads; }));
            // The request being counted does not mean the page is back; the next key waits for the
            // finished load.
            EXPECT_TRUE(settled_at(shell, *main, projects));
        }

        // This gives the history two entries, projects and then notes, which the keys and mouse
        // buttons below walk between.
        ASSERT_TRUE(main->navigate(*Url::parse(notes)));
        ASSERT_TRUE(settled_at(shell, *main, notes));
        ASSERT_TRUE(press_key("alt+Left"));
        EXPECT_TRUE(settled_at(shell, *main, projects));
        ASSERT_TRUE(press_key("alt+Right"));
        EXPECT_TRUE(settled_at(shell, *main, notes));
        // The mouse's back and forward buttons, over the page.
        const auto point = shell.screen_point(main->id(), 300, 300);
        ASSERT_TRUE(point);
        // The tool moves the pointer in screen coordinates, so the point inside the window was
        // translated first.
        const std::string x = std::to_string(point->first), y = std::to_string(point->second);
        // Under X11, buttons 8 and 9 are the mouse's back and forward buttons.
        ASSERT_TRUE(xdotool({"mousemove", "--sync", x, y, "click", "8"}));
        EXPECT_TRUE(settled_at(shell, *main, projects));
        ASSERT_TRUE(xdotool({"click", "9"}));  // the pointer is there already (--sync would wait for a move)
        EXPECT_TRUE(settled_at(shell, *main, notes));

        // In the page's text field, letters are the field's; the browser shortcuts still act.
        ASSERT_TRUE(click(shell, *main, "#note"));
        // The notes page has been visited several times by now, so the reload is measured against
        // the count at this moment and not against a fixed number.
        const auto notes_loads = service->count("/notes");
        // The word contains an "r", the letter of a reload shortcut; without Ctrl it must end up
        // in the field like the others.
        ASSERT_TRUE(type_text("ready"));
        EXPECT_TRUE(wait_until(
            [&] { return script(shell, *main, "return document.getElementById('note').value;") == "\"ready\""; }));
        ASSERT_TRUE(press_key("F5"));
        EXPECT_TRUE(wait_until([&] { return service->count("/notes") == notes_loads + 1; }));
    });
}

TEST_F(PageTools, ZoomStepsByKeysAndWheelAndStaysForTheRun) {
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/notes");
        ASSERT_TRUE(main);
        ASSERT_TRUE(focus_page(shell, *main));
        EXPECT_DOUBLE_EQ(zoom_of(shell, *main), 1.0);
        // The order matters, as each level follows from the one before: 1.0, 1.1, 1.25, 1.1, back
        // to 1.0, then 0.9 and 1.0 again. The keypad's plus and the unshifted equal key count as
        // zooming in.
        const struct {
            const char* key;
            double level;
        } steps[] = {{"ctrl+plus", 1.1}, {"ctrl+equal", 1.25}, {"ctrl+minus", 1.1},
                     {"ctrl+0", 1.0},    {"ctrl+minus", 0.9},  {"ctrl+KP_Add", 1.0}};
        for (const auto& step : steps) {
            SCOPED_TRACE(step.key);
            ASSERT_TRUE(press_key(step.key));
            ASSERT_TRUE(zoom_becomes(shell, *main, step.level));
        }
        // Ctrl and the wheel over the page: up zooms in, down zooms out, and the page keeps its place.
        const auto point = shell.screen_point(main->id(), 300, 200);
        ASSERT_TRUE(point);
        // The wheel acts on what lies under the pointer, so the pointer has to be over the page
        // first.
        ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(point->first), std::to_string(point->second)}));
        // Buttons 4 and 5 are the wheel's up and down under X11. Two steps up lead from 1.0 over
        // 1.1 to 1.25. Ctrl is pressed and released within one call, so it is not left held for
        // the keys that follow.
        ASSERT_TRUE(xdotool({"keydown", "ctrl", "click", "4", "click", "4", "keyup", "ctrl"}));
        ASSERT_TRUE(zoom_becomes(shell, *main, 1.25));
        ASSERT_TRUE(xdotool({"keydown", "ctrl", "click", "5", "keyup", "ctrl"}));
        ASSERT_TRUE(zoom_becomes(shell, *main, 1.1));
        // Had the wheel turns also reached the page as scrolling, it would no longer be at its
        // top.
        EXPECT_EQ(script(shell, *main, "return window.scrollY;"), "0");
        // From 1.1 the two steps pass 1.25 and reach 1.5, a level that no earlier step has set.
        ASSERT_TRUE(press_key("ctrl+plus"));
        ASSERT_TRUE(press_key("ctrl+plus"));
        ASSERT_TRUE(zoom_becomes(shell, *main, 1.5));
        // The page itself is laid out at that zoom: its width in CSS pixels shrinks by as much.
        const int width = shell.inspect(main->id())->width;
        EXPECT_TRUE(wait_until(
            [&] {
                // A window 1200 pixels wide at zoom 1.5 gives a layout 800 CSS pixels wide;
                // fractions are cut off. The layout follows the zoom with a delay, hence the
                // polling.
                return script(shell, *main, "return document.documentElement.clientWidth;") ==
                       std::to_string(int(width / 1.5));
            },
            5s))
            << script(shell, *main, "return document.documentElement.clientWidth;");
        std::this_thread::sleep_for(300ms);  // painted; the picture is for people to look at
        EXPECT_TRUE(shell.screenshot(main->id(), artifact("zoomed-page.png")));

        // Another page of the service, and a pop-up opened later, keep it.
        ASSERT_TRUE(main->navigate(*Url::parse(service->origin() + "/projects")));
        ASSERT_TRUE(settled_at(shell, *main, service->origin() + "/projects"));
        EXPECT_DOUBLE_EQ(zoom_of(shell, *main), 1.5);
        script(shell, *main, "window.open('/notes', '_blank'); return true;");
        const auto popup = wait_for_window(shell, "app-1");
        // The window is tested before it is used, so a pop-up that never came ends the test here
        // with a failure.
        ASSERT_TRUE(popup && settled_at(shell, *popup, service->origin() + "/notes"));
        EXPECT_DOUBLE_EQ(zoom_of(shell, *popup), 1.5);
    });
}

TEST_F(PageTools, TheFindBarCountsAndStepsThroughTheMatches) {
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/notes");
        ASSERT_TRUE(main);
        ASSERT_TRUE(focus_page(shell, *main));
        const auto status = [&] { return shell.inspect(main->id())->find_status; };
        // Compares the bar's whole text, polling because the search answers later than the key. A
        // timeout adds a failure with the last text read.
        const auto says = [&](const std::string& text) {
            const bool said = wait_until([&] { return status() == text; }, 5s);
            if (!said) ADD_FAILURE() << "the find bar says \"" << status() << "\", expected \"" << text << "\"";
            return said;
        };

        ASSERT_TRUE(press_key("ctrl+f"));
        ASSERT_TRUE(type_text("BUDGET"));  // any case
        ASSERT_TRUE(says("1 of 3"));
        std::this_thread::sleep_for(700ms);  // the bar slides in; the picture is for people to look at
        EXPECT_TRUE(shell.screenshot(main->id(), artifact("find-bar.png")));
        ASSERT_TRUE(press_key("Return"));
        EXPECT_TRUE(says("2 of 3"));
        ASSERT_TRUE(press_key("Return"));
        EXPECT_TRUE(says("3 of 3"));
        // Stepping wraps around in both directions: forward from the third match comes the first,
        // and Shift+Return goes from there to the third again.
        ASSERT_TRUE(press_key("Return"));
        EXPECT_TRUE(says("1 of 3"));
        ASSERT_TRUE(press_key("shift+Return"));
        EXPECT_TRUE(says("3 of 3"));
        // The letter is added to the word already in the bar, making "BUDGETx", which the page
        // does not contain.
        ASSERT_TRUE(type_text("x"));
        EXPECT_TRUE(says("No matches"));

        // Esc closes it and gives the keyboard back to the page.
        ASSERT_TRUE(press_key("Escape"));
        // A closed bar is told by its empty status.
        EXPECT_TRUE(says(""));
        EXPECT_TRUE(wait_until([&] { return shell.inspect(main->id())->page_focused; }, 5s));
        // Opened again, it offers the last search, selected, for a new one.
        ASSERT_TRUE(press_key("ctrl+f"));
        // The matches prove the selection: typed behind the old search instead of over it,
        // "launch" would find nothing.
        ASSERT_TRUE(type_text("launch"));
        EXPECT_TRUE(says("1 of 2"));
    });
}

// Position and size together, so that one comparison covers all four values.
struct Placement {
    int x, y, width, height;
    friend bool operator==(const Placement&, const Placement&) = default;
};
Placement placement_of(TestShell& shell, const shell::Window& window) {
    // The window is inspected once, so that the four values come from the same answer. The window
    // must exist, as the result is used without a test.
    const auto info = shell.inspect(window.id());
    return {info->x, info->y, info->width, info->height};
}
// Returns a copy of the placement the program has recorded, empty when there is none. The lock is
// needed because the test's driver thread reads what the program writes on its own.
std::optional<app::WindowBounds> recorded_bounds(TestShell& shell) {
    const auto desktop = shell->state<app::Desktop>();
    std::lock_guard lock(desktop->main_bounds_mutex);
    return desktop->main_bounds;
}

TEST_F(PageTools, FullScreenByKeyAndByThePageLeavesThePlacementAsItWas) {
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/notes");
        ASSERT_TRUE(main);
        ASSERT_TRUE(focus_page(shell, *main));
        // A maximized window has no free size, so it is restored before it is given one.
        if (shell.inspect(main->id())->maximized) {
            ASSERT_TRUE(shell.unmaximize(main->id()));
            ASSERT_TRUE(wait_until([&] { return !shell.inspect(main->id())->maximized; }));
        }
        ASSERT_TRUE(shell.resize_to(main->id(), 1000, 640));
        ASSERT_TRUE(shell.move_to(main->id(), 60, 40));
        // Only the size is awaited. Where the window really ends up is read back below, as the
        // window manager has the last word on its position.
        ASSERT_TRUE(wait_until([&] {
            const auto now = placement_of(shell, *main);
            return now.width == 1000 && now.height == 640;
        }));
        // The record is updated separately from the window, so it needs a wait of its own before
        // it can serve as the reference.
        ASSERT_TRUE(wait_until([&] {
            const auto bounds = recorded_bounds(shell);
            return bounds && bounds->width == 1000 && bounds->height == 640;
        }));
        const auto before = placement_of(shell, *main);
        // The main window's remembered placement never takes the full screen's.
        const auto bounds_before = recorded_bounds(shell);
        const auto screen = (*shell->screens())[0];
        const auto fullscreen = [&] { return shell.inspect(main->id())->fullscreen; };

        // Each way of entering is paired with the key that leaves it, as the page's own full
        // screen ends with Esc.
        const struct {
            const char* name;
            std::function<bool()> enter;
            const char* leave_key;
        } ways[] = {
            {"F11", [] { return press_key("F11"); }, "F11"},
            {"the page's own request, left with Esc", [&] { return click(shell, *main, "#play"); }, "Escape"},
        };
        for (const auto& way : ways) {
            SCOPED_TRACE(way.name);
            ASSERT_TRUE(way.enter());
            ASSERT_TRUE(wait_until(fullscreen, 5s));
            // The full-screen state can be reported before the window has grown, so its width is
            // awaited separately.
            EXPECT_TRUE(wait_until([&] { return shell.inspect(main->id())->width == screen.size.width; }, 5s));
            std::this_thread::sleep_for(300ms);  // the placement reports of the change have come
            EXPECT_EQ(recorded_bounds(shell), bounds_before) << "while full screen";
            ASSERT_TRUE(press_key(way.leave_key));
            ASSERT_TRUE(wait_until([&] { return !fullscreen(); }, 5s));
            // Position and size must both return; coming back at the right size in another place
            // would not do.
            EXPECT_TRUE(wait_until([&] { return placement_of(shell, *main) == before; }, 5s))
                << placement_of(shell, *main).width << "x" << placement_of(shell, *main).height;
            // A late report could still overwrite the record after the window is back, so it is
            // given time to arrive before the comparison.
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(recorded_bounds(shell), bounds_before) << "after leaving";
        }
    });
}

// Picks the entry of the open context menu with the keyboard, as a user may.
bool choose_from_menu(const std::vector<std::string>& entries, const std::string& entry) {
    // The entries must be in the order in which the menu shows them. An entry that is missing
    // returns false before any key is pressed.
    const auto found = std::find(entries.begin(), entries.end(), entry);
    if (found == entries.end()) return false;
    // The first Down selects the first entry, so the entry's own position is included: the third
    // entry takes three presses.
    for (auto i = entries.begin(); i <= found; ++i) {
        if (!press_key("Down")) return false;
    }
    return press_key("Return");
}

TEST_F(PageTools, TheContextMenuKeepsToTheWindowsRulesAndOpensOtherSitesInTheBrowser) {
    // Declared before the run because the recorder hands the program callbacks that write into it
    // while it runs.
    Opened opened;
    run(
        [&](TestShell& shell) {
            const auto main = open_main_loaded(shell, "/notes");
            ASSERT_TRUE(main);
            // Recording has to be on before the first right click, or that menu's entries could
            // not be read.
            ASSERT_TRUE(shell.record_context_menus(main->id()));
            ASSERT_TRUE(focus_page(shell, *main));
            // Waits for a menu that holds the entry, not just for any menu. After five seconds it
            // returns what was read last, so that the caller's failure can print it.
            const auto menu_with = [&](const std::string& entry) {
                std::vector<std::string> entries;
                wait_until(
                    [&] {
                        entries = shell.take_context_menu(main->id()).value_or(std::vector<std::string>{});
                        return std::find(entries.begin(), entries.end(), entry) != entries.end();
                    },
                    5s);
                return entries;
            };

            // A link to another site: "Open Link in Browser" hands it to the system, once.
            ASSERT_TRUE(click(shell, *main, "#elsewhere", 3));
            auto entries = menu_with("Open Link in Browser");
            ASSERT_TRUE(choose_from_menu(entries, "Open Link in Browser")) << ::testing::PrintToString(entries);
            EXPECT_TRUE(wait_until([&] { return !opened.addresses().empty(); }, 5s));
            EXPECT_EQ(opened.addresses(), std::vector<std::string>{"https://example.org/guide"});
            // The page must not have followed the link as well as handing it over.
            EXPECT_EQ(main->url()->str(), service->origin() + "/notes");

            // A link of the service stays in the program: no such entry; its file is saved by the
            // download rule when the user chooses "Download Linked File".
            ASSERT_TRUE(main->navigate(*Url::parse(service->origin() + "/downloads")));
            ASSERT_TRUE(settled_at(shell, *main, service->origin() + "/downloads"));
            ASSERT_TRUE(click(shell, *main, "#notes", 3));
            entries = menu_with("Download Linked File");
            EXPECT_EQ(std::count(entries.begin(), entries.end(), "Open Link in Browser"), 0)
                << ::testing::PrintToString(entries);
            ASSERT_TRUE(choose_from_menu(entries, "Download Linked File")) << ::testing::PrintToString(entries);
            // The download lands under the test's private home folder, not in that of the person
            // running the tests.
            const auto saved = sandbox.root() / "home" / "Downloads" / "notes.txt";
            EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(saved); }, 10s));
            // Still only the first link: the download was not handed to the system as an address
            // to open.
            EXPECT_EQ(opened.addresses().size(), 1u);
        },
        opened.recorder());
}

TEST_F(PageTools, TextFieldsAreSpellChecked) {
    run([&](TestShell& shell) {
        const auto main = open_main_loaded(shell, "/notes");
        ASSERT_TRUE(main);
        ASSERT_TRUE(shell.record_context_menus(main->id()));
        ASSERT_TRUE(focus_page(shell, *main));
        // Asked after the page has the focus but before anything is typed, which shows that focus
        // alone does not turn the checker on.
        EXPECT_EQ(shell.checks_spelling(main->id()), false) << "no dictionaries before the first key";
        // One word in a one-line field, centred, so that a click on the field's middle is on it.
        script(shell, *main, R"(
            const note = document.getElementById('note');
            note.rows = 1;
            note.style.textAlign = 'center';
            note.style.fontSize = '24px';
            return true;)");
        // The correct word is the counter-check: without it, a menu that offered spelling entries
        // for any word would pass too.
        const struct {
            const char* word;
            bool misspelled;
        } words[] = {{"recieve", true}, {"receive", false}};
        for (const auto& word : words) {
            SCOPED_TRACE(word.word);
            script(shell, *main, "document.getElementById('note').value = ''; return true;");
            ASSERT_TRUE(click(shell, *main, "#note"));
            // The keys that follow go to whatever has the focus, so the click must have taken
            // effect first.
            ASSERT_TRUE(wait_until(
                [&] { return script(shell, *main, "return document.activeElement.id;") == "\"note\""; }, 5s));
            // The word is done with its space: the checker looks.
            const std::string typed = std::string(word.word) + " ";
            const auto value = [&] { return script(shell, *main, "return document.getElementById('note').value;"); };
            // Succeeds once the field holds exactly the word and its space. The value arrives as
            // JSON text, so the typed text is put into that form, quotes included, before
            // comparing.
            const auto type = [&] {
                return type_text(typed) && wait_until([&] { return value() == json(typed).dump(); }, 5s);
            };
            // Keys injected into a loaded display now and then arrive out of turn: once more, afresh.
            if (!type()) {
                std::fprintf(stderr, "typed %s, typing again\n", value().c_str());
                // The field is emptied before the second try, or the new keys would be added to
                // the jumbled ones.
                script(shell, *main, "document.getElementById('note').value = ''; return true;");
                ASSERT_TRUE(type()) << "typed: " << value();
            }
            EXPECT_EQ(shell.checks_spelling(main->id()), true) << "on with the first key";
            // The word selected, as a double click would, then the menu over it.
            script(shell, *main,
                   "document.getElementById('note').setSelectionRange(0, " + std::to_string(strlen(word.word)) +
                       "); return true;");
            // The click falls on the centred word, so the menu opens over the selection.
            ASSERT_TRUE(click(shell, *main, "#note", 3));
            std::vector<std::string> entries;
            // Any menu will do here, because for the correct word there is no spelling entry to
            // wait for.
            const bool shown = wait_until(
                [&] {
                    entries = shell.take_context_menu(main->id()).value_or(std::vector<std::string>{});
                    return !entries.empty();
                },
                5s);
            ASSERT_TRUE(shown);
            const bool offers_spelling = std::find(entries.begin(), entries.end(), "Learn Spelling") != entries.end();
            EXPECT_EQ(offers_spelling, word.misspelled) << ::testing::PrintToString(entries);
            if (word.misspelled) {
                EXPECT_NE(std::find(entries.begin(), entries.end(), "receive"), entries.end())
                    << "the checker's guess: " << ::testing::PrintToString(entries);
            }
            // The menu is closed before the next round, whose keys would otherwise go to it and
            // not to the field.
            ASSERT_TRUE(press_key("Escape"));
        }
    });
}

// The text of a PDF file, as pdftotext reads it.
std::string pdf_text(const std::filesystem::path& pdf) {
    // The text goes into a file beside the PDF, "printed-1.pdf.txt" for "printed-1.pdf".
    const auto text = pdf.string() + ".txt";
    const std::string command = "pdftotext '" + pdf.string() + "' '" + text + "' 2>/dev/null";
    // A PDF that is not there yet makes the tool fail, which gives an empty text; a caller can
    // therefore simply ask again until the printing is done.
    if (std::system(command.c_str()) != 0) return "";
    return read_file(text);
}

TEST_F(PageTools, CtrlPAndThePagesOwnPrintPrintThePage) {
    // Printing goes to a PDF file instead of the dialog; each print its own file.
    std::mutex mutex;
    // Filled by the printer callback while the program runs and read by the driver, hence the lock
    // around both the additions and the count.
    std::vector<std::filesystem::path> printed;
    const auto printer = [&](shell::gtk::ShellConfig& config) {
        config.printer = [&](GtkWindow*, WebKitPrintOperation* operation) {
            std::lock_guard lock(mutex);
            // The number is taken before the file is added to the list, so the first print becomes
            // "printed-1.pdf" and the second "printed-2.pdf".
            const auto pdf = sandbox.root() / ("printed-" + std::to_string(printed.size() + 1) + ".pdf");
            printed.push_back(pdf);
            GtkPrintSettings* settings = gtk_print_settings_new();
            gtk_print_settings_set_printer(settings, "Print to File");
            gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
            // The print settings take the target as a file URI and not as a plain path. The string
            // belongs to the caller and is freed once the settings have copied it.
            gchar* uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
            gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
            g_free(uri);
            // The settings must be in place before printing starts. The operation keeps a
            // reference of its own, so the one held here can be dropped.
            webkit_print_operation_set_print_settings(operation, settings);
            g_object_unref(settings);
            // Prints straight away with these settings, without showing a dialog that the test
            // would have to answer.
            webkit_print_operation_print(operation);
        };
    };
    run(
        [&](TestShell& shell) {
            const auto main = open_main_loaded(shell, "/notes");
            ASSERT_TRUE(main);
            ASSERT_TRUE(focus_page(shell, *main));
            const auto printed_count = [&] {
                std::lock_guard lock(mutex);
                return printed.size();
            };
            ASSERT_TRUE(press_key("ctrl+p"));
            // The first print is awaited before the second is asked for, so a failure tells which
            // of the two ways did not work.
            ASSERT_TRUE(wait_until([&] { return printed_count() == 1; }, 5s)) << "Ctrl+P printed nothing";
            ASSERT_TRUE(click(shell, *main, "#print"));
            ASSERT_TRUE(wait_until([&] { return printed_count() == 2; }, 5s)) << "window.print() printed nothing";
            for (const auto& pdf : printed) {
                SCOPED_TRACE(pdf.filename());
                // A file is listed before its printing has begun, so its text is polled for until
                // the heading appears.
                EXPECT_TRUE(wait_until([&] { return pdf_text(pdf).find("Meeting notes") != std::string::npos; }))
                    << pdf_text(pdf);
                // A second phrase from the page shows that its body was printed too, and not just
                // the heading.
                EXPECT_NE(pdf_text(pdf).find("second review of the budget"), std::string::npos);
            }
        },
        printer);
}

}  // namespace
}  // namespace karvo::e2e
