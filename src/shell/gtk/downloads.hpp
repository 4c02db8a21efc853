#pragma once

// The files pages offer, saved into the user's download folder and shown at the foot of the
// window they came from: progress and Cancel while they run, Open and Show in folder when done, a
// clear line when they fail. Whether a file is saved at all is the window's decision (web_view);
// each download's file and lines are its job's (view/download_job).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/gtk/glib.hpp"
#include "texts/language.hpp"
#include "view/download_text.hpp"

namespace karvo::shell::gtk {

struct WindowEntry;

// What the download bars need of the rest of the shell. Called on the UI thread; none may wait.
struct DownloadEnvironment {
    texts::Language language = texts::Language::English;
    std::function<void(const std::filesystem::path&)> open;            // with the system's default application
    std::function<void(const std::filesystem::path&)> show_in_folder;  // selected in the file manager
    // The window is not in front: the desktop says that the file is ready, offering to open it
    // only when it may be opened with a click (see `check_may_open`).
    std::function<void(const std::string& title, const std::filesystem::path&, bool may_open)> notify;
};

// The shell's side of the downloads: which window takes a download the engine has started, the
// system's default application and file manager, and the desktop notification (with the same two
// actions) for a file ready while its window is not in front.
class DownloadServices {
public:
    // `open_uri` hands an address to the system without waiting. `show_in_folder`, when set,
    // replaces the file manager (tests).
    DownloadServices(GApplication* app, texts::Language language, std::function<void(const std::string& uri)> open_uri,
                     std::function<void(const std::string& path)> show_in_folder);
    DownloadServices(const DownloadServices&) = delete;
    DownloadServices& operator=(const DownloadServices&) = delete;

    const DownloadEnvironment& environment() const { return m_environment; }

    // From now on every download the engine starts goes to the bar of the window whose view it
    // came from, when that window takes it (web_view's `accept_download`); any other is cancelled
    // before anything is written. `window_of` finds the open window showing a view, or nothing.
    void take_downloads(WebKitWebContext* context, std::function<WindowEntry*(WebKitWebView*)> window_of);

private:
    static void download_started(WebKitWebContext*, WebKitDownload* download, DownloadServices* self);
    void open(const std::filesystem::path& file) const;
    void show(const std::filesystem::path& file) const;
    void notify(const std::string& title, const std::filesystem::path& file, bool may_open);
    static void ready_file_action(GSimpleAction* action, GVariant* parameter, DownloadServices* self);

    GApplication* m_app;
    std::function<void(const std::string&)> m_open_uri;
    std::function<void(const std::string&)> m_show_in_folder;
    DownloadEnvironment m_environment;
    std::function<WindowEntry*(WebKitWebView*)> m_window_of;
    // Files named by notifications; their actions carry a number, never a path.
    std::map<std::uint32_t, std::filesystem::path> m_ready_files;
    std::uint32_t m_next_ready = 1;
    SignalConnections m_connections;
};

// Whether a saved file may be opened with a click: not when the system would hand it to something
// that runs it (a program, a script, a desktop launcher), by its name or by the type the desktop
// sees in it. Such a file is only shown in its folder. `done` runs on the UI thread, at once when
// the name decides, else once GIO has read the type; not at all when `cancellable` was cancelled.
void check_may_open(const std::filesystem::path& file, GCancellable* cancellable, std::function<void(bool)> done);

// The user's download folder: the desktop's (XDG), else "Downloads" in the home folder; made when
// missing.
Result<std::filesystem::path> download_folder();

// The downloads of one window.
class DownloadBar {
public:
    DownloadBar(const DownloadEnvironment& environment, GtkWindow* window);
    // Downloads still running are cancelled and leave nothing behind. The widgets are not touched:
    // they go with their window.
    ~DownloadBar();
    DownloadBar(const DownloadBar&) = delete;
    DownloadBar& operator=(const DownloadBar&) = delete;

    GtkWidget* widget() const { return m_revealer; }
    // Saves the download, which the window has accepted, and shows it.
    void track(WebKitDownload* download);
    // The boxes of the lines it holds, oldest first (some may be scrolled out of sight).
    std::vector<GtkWidget*> lines() const;
    // The window is closing: its downloads still running go on in `heir`'s bar, each holding
    // `view` (the page they came from, taken out of the closing window) until it ends. Whether any
    // did.
    bool hand_over(DownloadBar& heir, WebKitWebView* view);

    struct Row;

private:
    friend struct Row;
    // A download has ended: once none runs, the bar clears itself after a while. Only the latest
    // few ended lines stay meanwhile.
    void ended();
    // The bar shows a few lines at most, and scrolls to the newest when one comes.
    void fit();
    static void follow_newest(GtkAdjustment* adjustment, DownloadBar* self);
    static gboolean clear(gpointer self);
    void dismiss(Row* row);
    void adopt_row(std::unique_ptr<Row> row);
    static gboolean remove_dismissed(gpointer self);

    const DownloadEnvironment& m_environment;
    GtkWindow* m_window;
    GtkWidget* m_revealer;
    GtkWidget* m_scroller;
    GtkWidget* m_rows;
    int m_line_height = 0;  // the tallest line's natural height
    bool m_newest_added = false;
    std::vector<std::unique_ptr<Row>> m_downloads;
    std::vector<Row*> m_dismissed;
    guint m_remove_source = 0;
    guint m_clear_source = 0;
    SignalConnections m_connections;
};

}  // namespace karvo::shell::gtk
