/*
 * Takes each download the engine starts from the signal to a line in a window's bar, and on to
 * opening or showing the saved file. DownloadServices matches the download to a window and passes
 * it to that window's DownloadBar, or cancels it. The bar owns one Row per download; engine
 * signals reach the row, which feeds its job and redraws from the job's state. When a job ends,
 * the row tells its bar, which limits and later clears ended lines, and check_may_open settles
 * whether the file may be opened or only shown. Removing rows and releasing pages wait for an idle
 * callback, because the code asking for it may still be running inside those objects' handlers.
 */
#include "shell/gtk/downloads.hpp"

#include <algorithm>
#include <optional>

#include "shell/gtk/glib.hpp"
#include "shell/gtk/web_view.hpp"
#include "shell/gtk/window.hpp"
#include "view/download_job.hpp"
#include "view/download_name.hpp"

namespace karvo::shell::gtk {
namespace {

constexpr guint pulse_interval_ms = 120;
// In microseconds, the unit of g_get_monotonic_time: at most one redraw per 100 ms for each row.
constexpr gint64 update_interval_us = 100'000;
constexpr guint ended_shown_s = 20;  // after the last download of the window has ended
// Used as both the least and the greatest width of the name, so the progress bars of all lines
// start at the same place whatever the file is called.
constexpr int name_width_chars = 32;
// However many downloads come, the bar takes the height of this many lines at most, and scrolls;
// of the ended ones only the latest few stay.
constexpr int lines_shown = 4;
constexpr std::size_t ended_kept = 8;

GtkWidget* button(const std::string& label) { return gtk_button_new_with_label(label.c_str()); }

// The size of the file, when the server says it: the announced length of a body sent as it is
// (a compressed body's length says nothing of the file's).
std::optional<std::uint64_t> total_of(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    const guint64 length = response ? webkit_uri_response_get_content_length(response) : 0;
    // Zero stands for "not announced", so a file that is really empty also counts as one of
    // unknown size.
    if (length == 0) return std::nullopt;
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    // With "gzip" the announced length is that of the compressed body, and a share computed from
    // it would be wrong; "identity", in any letter case, means the body is unchanged and the
    // length holds.
    if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0) return std::nullopt;
    return length;
}

// What the engine says of how far the transfer has come.
view::Transfer transfer_of(WebKitDownload* download) {
    return {webkit_download_get_received_data_length(download), total_of(download)};
}

view::DownloadError error_of(const GError* error) {
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
        return view::DownloadError::CancelledByUser;
    }
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK)) {
        return view::DownloadError::Network;
    }
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION)) {
        return view::DownloadError::Destination;
    }
    return view::DownloadError::Other;
}

}  // namespace

// The environment's callbacks capture `this`, and bars keep a reference to the environment, so
// this object must stay in place and outlive every bar made from it.
DownloadServices::DownloadServices(GApplication* app, texts::Language language,
                                   std::function<void(const std::string&)> open_uri,
                                   std::function<void(const std::string&)> show_in_folder)
    : m_app(app), m_open_uri(std::move(open_uri)), m_show_in_folder(std::move(show_in_folder)) {
    m_environment.language = language;
    m_environment.open = [this](const std::filesystem::path& file) { open(file); };
    m_environment.show_in_folder = [this](const std::filesystem::path& file) { show(file); };
    m_environment.notify = [this](const std::string& title, const std::filesystem::path& file, bool may_open) {
        notify(title, file, may_open);
    };
    for (const char* name : {"open-download", "show-download"}) {
        // The action takes an unsigned 32-bit number as its parameter, matching the "u" target
        // that `notify` attaches. The action map holds its own reference, so the local one may go
        // at the end of the loop body.
        auto action = adopt(g_simple_action_new(name, G_VARIANT_TYPE_UINT32));
        m_connections.connect(action.get(), "activate", &DownloadServices::ready_file_action, this);
        g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action.get()));
    }
}

void DownloadServices::take_downloads(WebKitWebContext* context,
                                      std::function<WindowEntry*(WebKitWebView*)> window_of) {
    m_window_of = std::move(window_of);
    m_connections.connect(context, "download-started", &DownloadServices::download_started, this);
}

void DownloadServices::download_started(WebKitWebContext*, WebKitDownload* download, DownloadServices* self) {
    // A download need not belong to a view, so `window_of` can be called with null.
    WindowEntry* entry = self->m_window_of ? self->m_window_of(webkit_download_get_web_view(download)) : nullptr;
    // The order matters: `accept_download` is asked only when there is a window with a bar to take
    // the download, and the bar tracks it only after a yes.
    if (entry && entry->downloads && accept_download(*entry, download)) return entry->downloads->track(download);
    // Not taken: cancelled before anything is written.
    webkit_download_cancel(download);
}

void DownloadServices::open(const std::filesystem::path& file) const {
    // The conversion gives null for a path that is not absolute; nothing is opened then.
    char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (uri == nullptr) return;
    m_open_uri(uri);
    g_free(uri);
}

// Tries three ways in turn: the replacement callback if set, the file manager over D-Bus, and the
// parent folder through the URI opener. The last serves both when there is no bus or URI and when
// the D-Bus call fails.
void DownloadServices::show(const std::filesystem::path& file) const {
    if (m_show_in_folder) return m_show_in_folder(file.string());
    char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    GDBusConnection* bus = g_application_get_dbus_connection(m_app);
    if (uri == nullptr || bus == nullptr) {
        g_free(uri);
        return open(file.parent_path());
    }
    // The desktop's file manager shows the file selected; without one, the folder opens.
    const char* uris[] = {uri, nullptr};
    // The reply arrives after this method has returned, so the completion keeps its own copies of
    // the opener and the folder instead of reaching through `this`.
    const auto completion =
        on_completion([open_uri = m_open_uri, folder = file.parent_path()](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            // Any reply counts as success and only has to be released; the folder is opened below
            // only when the call gave an error, a timeout after 5000 ms included.
            if (reply != nullptr) return g_variant_unref(reply);
            g_error_free(error);
            if (char* folder_uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr)) {
                open_uri(folder_uri);
                g_free(folder_uri);
            }
        });
    // "^as" reads a null-terminated array, hence the nullptr that closes `uris`. The variant
    // copies the strings, so `uri` can be freed right after the call though the call is still
    // under way.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, completion.callback, completion.data);
    g_free(uri);
}

void DownloadServices::notify(const std::string& title, const std::filesystem::path& file, bool may_open) {
    const auto& texts = view::download_texts(m_environment.language);
    const std::uint32_t number = m_next_ready++;
    m_ready_files.emplace(number, file);
    // Keys only grow, so the first entry of the ordered map is the oldest. When the 65th file
    // comes, number 1 is dropped, and a click on its notification then finds nothing and does
    // nothing.
    if (m_ready_files.size() > 64) m_ready_files.erase(m_ready_files.begin());
    auto notification = adopt(g_notification_new(title.c_str()));
    g_notification_set_body(notification.get(), file.filename().c_str());
    // A click on the notification itself opens the file only if it may be opened, else shows it in
    // its folder; the Open button follows the same rule, while the show button is present either
    // way.
    const char* first = may_open ? "app.open-download" : "app.show-download";
    g_notification_set_default_action_and_target(notification.get(), first, "u", number);
    if (may_open) {
        g_notification_add_button_with_target(notification.get(), texts.open.c_str(), "app.open-download", "u", number);
    }
    g_notification_add_button_with_target(notification.get(), texts.show_in_folder.c_str(), "app.show-download", "u",
                                          number);
    // The number is part of the id, so each notification stands beside the earlier ones instead of
    // replacing them.
    g_application_send_notification(m_app, ("download-" + std::to_string(number)).c_str(), notification.get());
}

void DownloadServices::ready_file_action(GSimpleAction* action, GVariant* parameter, DownloadServices* self) {
    const auto found = self->m_ready_files.find(g_variant_get_uint32(parameter));
    if (found == self->m_ready_files.end()) return;
    // A copy, since the check below can finish after `notify` has dropped this entry from the map.
    const std::filesystem::path file = found->second;
    // The action's own name has no "app." prefix; that prefix only tells the notification which
    // action group to look in. The type is checked again here before opening, as the file may have
    // changed since the notification was sent.
    if (std::string_view(g_action_get_name(G_ACTION(action))) != "open-download") return self->show(file);
    // The services live as long as the application.
    check_may_open(file, nullptr, [self, file](bool may) { may ? self->open(file) : self->show(file); });
}

namespace {

// Types the system would hand to something that runs them. Not g_content_type_can_be_executable:
// it holds for every text/plain type (a CSV file too). Scripts of every language are kinds of
// application/x-executable.
bool runs_as_program(const char* type) {
    for (const char* runs : {"application/x-executable", "application/x-sharedlib", "application/x-desktop",
                             "application/x-shellscript", "application/x-ms-dos-executable", "application/x-msdownload",
                             "application/x-msi", "application/x-ms-shortcut", "application/java-archive",
                             "application/x-java-archive", "application/vnd.appimage", "application/x-iso9660-appimage",
                             "application/vnd.debian.binary-package", "application/x-rpm", "application/vnd.flatpak",
                             "application/vnd.flatpak.ref", "application/vnd.android.package-archive"}) {
        if (g_content_type_is_a(type, runs)) return true;
    }
    return false;
}

}  // namespace

void check_may_open(const std::filesystem::path& file, GCancellable* cancellable, std::function<void(bool)> done) {
    if (view::is_program_name(file.filename().string())) return done(false);
    // The type as the system's opener itself decides it: by the name, and by the content where the
    // name leaves it open. Reading the content is GIO's work, off the UI thread.
    const auto completion = on_completion([done = std::move(done)](GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        GFileInfo* info = g_file_query_info_finish(G_FILE(source), result, &error);
        if (info == nullptr) {
            // On cancellation `done` is not called at all: the caller cancels when what `done`
            // refers to is going away, as ~Row does. Any other failure answers false, so a file
            // whose type cannot be read is only shown.
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_error_free(error);
            if (!cancelled) done(false);
            return;
        }
        const char* type = g_file_info_get_content_type(info);
        // A missing type also counts as "may not open".
        const bool may = type != nullptr && !runs_as_program(type);
        g_object_unref(info);
        done(may);
    });
    auto gfile = adopt(g_file_new_for_path(file.c_str()));
    g_file_query_info_async(gfile.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE,
                            G_PRIORITY_DEFAULT, cancellable, completion.callback, completion.data);
}

Result<std::filesystem::path> download_folder() {
    const char* home = g_get_home_dir();
    const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::filesystem::path folder;
    // Without a folder of its own the desktop names the home folder itself.
    if (desktop && *desktop && (!home || std::filesystem::path(desktop) != std::filesystem::path(home))) {
        folder = desktop;
    } else if (home && *home) {
        folder = std::filesystem::path(home) / "Downloads";
    } else {
        return fail("there is no home folder");
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // What decides is whether the folder exists afterwards; `error` only adds detail to the
    // message.
    if (!std::filesystem::is_directory(folder)) {
        return fail("cannot make the download folder " + folder.string() + (error ? ": " + error.message() : ""));
    }
    return folder;
}

// A download's line: it renders the job and forwards the engine's signals and the user's clicks.
struct DownloadBar::Row {
    // Builds the widgets, connects the signals with `this` as their data, then draws the first
    // state. The row must therefore keep its address, which is why bars hold rows by unique_ptr
    // and hand over the pointer, not the row.
    Row(DownloadBar& bar, WebKitDownload* download)
        : bar(&bar), download(retain(download)), job(bar.m_environment.language) {
        const auto& texts = view::download_texts(bar.m_environment.language);
        box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        gtk_widget_set_margin_start(box, 10);
        gtk_widget_set_margin_end(box, 6);
        gtk_widget_set_margin_top(box, 4);
        gtk_widget_set_margin_bottom(box, 4);
        name = gtk_label_new("");
        gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_MIDDLE);
        gtk_label_set_width_chars(GTK_LABEL(name), name_width_chars);
        gtk_label_set_max_width_chars(GTK_LABEL(name), name_width_chars);
        gtk_label_set_xalign(GTK_LABEL(name), 0);
        progress = gtk_progress_bar_new();
        gtk_widget_set_valign(progress, GTK_ALIGN_CENTER);
        gtk_widget_set_hexpand(progress, TRUE);
        status = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(status), 0);
        gtk_label_set_ellipsize(GTK_LABEL(status), PANGO_ELLIPSIZE_END);
        cancel = button(texts.cancel);
        open = button(texts.open);
        show = button(texts.show_in_folder);
        dismiss = button(texts.dismiss);
        for (GtkWidget* child : {name, progress, status}) gtk_box_pack_start(GTK_BOX(box), child, FALSE, TRUE, 0);
        // The loop above packs all three without expanding; only the progress bar is then changed
        // to take up the spare width.
        gtk_box_set_child_packing(GTK_BOX(box), progress, TRUE, TRUE, 0, GTK_PACK_START);
        // Packing from the end puts the first child furthest right, so the line reads cancel,
        // open, show, dismiss from left to right.
        for (GtkWidget* child : {dismiss, show, open, cancel}) gtk_box_pack_end(GTK_BOX(box), child, FALSE, FALSE, 0);
        gtk_widget_show_all(box);
        // Hidden after show_all, which would otherwise make them visible; they appear only when
        // the download has ended.
        for (GtkWidget* hidden : {open, show, dismiss}) gtk_widget_hide(hidden);

        connections.connect(download, "decide-destination", &decide_destination, this);
        connections.connect(download, "received-data", &received, this);
        connections.connect(download, "failed", &failed, this);
        connections.connect(download, "finished", &finished, this);
        connections.connect(cancel, "clicked", &cancel_clicked, this);
        connections.connect(open, "clicked", &open_clicked, this);
        connections.connect(show, "clicked", &show_clicked, this);
        connections.connect(dismiss, "clicked", &dismiss_clicked, this);
        pulse_source = g_timeout_add(pulse_interval_ms, &pulse, this);
        job.progress(transfer_of(download));
        show_progress();
    }

    // A download still running stops here; the job leaves nothing of its file behind.
    ~Row() {
        // The order matters. Cancelling the checks first keeps their completions from calling into
        // a row that is gone, and disconnecting before the download is cancelled keeps the signals
        // of that cancellation from reaching a row half destroyed.
        g_cancellable_cancel(checking.get());
        connections.disconnect_all();
        stop_pulse();
        if (job.running()) webkit_download_cancel(download.get());
        let_go_of_page();
    }

    // The page of a closed window, kept while its download ran, goes once the engine's handlers
    // for the download's end have returned.
    void let_go_of_page() {
        if (kept_page == nullptr) return;
        // The idle function itself does nothing; the reference is dropped by g_object_unref, the
        // source's destroy notifier, which runs when the source is removed. `kept_page` is nulled
        // at once, so a second call releases nothing.
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer) { return G_SOURCE_REMOVE; },
                        std::exchange(kept_page, nullptr), g_object_unref);
    }

    void stop_pulse() {
        // The id is zeroed as it is used, so repeated calls are harmless; removing a source that
        // no longer exists would make GLib complain.
        if (pulse_source != 0) g_source_remove(std::exchange(pulse_source, 0));
    }

    void show_progress() {
        gtk_label_set_text(GTK_LABEL(status), job.status().c_str());
        // While the size is unknown there is no share and the bar keeps pulsing. The first known
        // share ends the pulse for good, since a pulse would overwrite the fraction.
        if (const auto share = job.fraction()) {
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress), *share);
            stop_pulse();
        }
    }

    // The row after the engine's word: the job's name and line, and once it has ended, the
    // buttons and the look that say how.
    void follow_job() {
        gtk_label_set_text(GTK_LABEL(name), job.name().c_str());
        gtk_widget_set_tooltip_text(name, job.location().empty() ? nullptr : job.location().c_str());
        show_progress();
        // The engine can report "finished" after "failed", so this may be reached more than once
        // after the end. `shown_end` lets the steps below, the bar's count and the notification
        // among them, happen once.
        if (job.running() || shown_end) return;
        shown_end = true;
        const bool done = job.state() == view::DownloadState::Done;
        stop_pulse();
        gtk_widget_hide(cancel);
        gtk_widget_set_visible(show, done);
        gtk_widget_show(dismiss);
        gtk_widget_hide(progress);
        gtk_widget_set_hexpand(status, TRUE);
        if (!done) gtk_style_context_add_class(gtk_widget_get_style_context(status), GTK_STYLE_CLASS_ERROR);
        if (!job.problem().empty()) g_warning("download %s", job.problem().c_str());
        let_go_of_page();
        // This may dismiss the row itself, but dismissing only hides it and leaves the removal to
        // an idle callback, so the row still exists for the check below.
        bar->ended();
        if (!done) return;
        // Open, and the notification, once the file's type is known.
        check_may_open(job.saved(), checking.get(), [this](bool may) {
            gtk_widget_set_visible(open, may);
            const auto& environment = bar->m_environment;
            if (gtk_window_is_active(bar->m_window) || !environment.notify) return;
            guarded([&] { environment.notify(view::download_texts(environment.language).ready_title, job.saved(), may); });
        });
    }

    static gboolean decide_destination(WebKitDownload* download, char* suggested, Row* row) {
        // The folder is looked up, and made if missing, for each download; its result goes to the
        // job with any failure in it, so that the job can turn it into the line's text.
        const auto part = row->job.destination(download_folder(), suggested ? suggested : "");
        if (part) {
            // The file is new in the download's own folder: the engine replaces nothing.
            webkit_download_set_allow_overwrite(download, FALSE);
            webkit_download_set_destination(download, part->c_str());
        }
        row->follow_job();
        if (!part) webkit_download_cancel(download);  // the job has failed: the cancellation reports nothing more
        return TRUE;
    }

    static void received(WebKitDownload* download, guint64, Row* row) {
        const gint64 now = g_get_monotonic_time();
        // With chunks at 0, 30, 60 and 110 ms, the first and the last are drawn and the two
        // between are skipped. Nothing is lost by skipping: each update reads the total received
        // so far, and `finished` and `failed` read it once more.
        if (now - row->last_update < update_interval_us) return;
        row->last_update = now;
        row->job.progress(transfer_of(download));
        row->show_progress();
    }

    static void failed(WebKitDownload* download, GError* error, Row* row) {
        row->job.failed(error_of(error), transfer_of(download), error->message);
        row->follow_job();
    }

    static void finished(WebKitDownload* download, Row* row) {
        row->job.finished(transfer_of(download));
        row->follow_job();
    }

    static gboolean pulse(gpointer data) {
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(static_cast<Row*>(data)->progress));
        return G_SOURCE_CONTINUE;
    }

    static void cancel_clicked(GtkButton*, Row* row) {
        // A click can still arrive when the job has already ended; only a running download is
        // cancelled.
        if (row->job.running()) webkit_download_cancel(row->download.get());
    }
    // The file is checked again: it may have changed since it was saved.
    static void open_clicked(GtkButton*, Row* row) {
        if (!row->bar->m_environment.open) return;
        check_may_open(row->job.saved(), row->checking.get(), [row](bool may) {
            if (may) guarded([&] { row->bar->m_environment.open(row->job.saved()); });
        });
    }
    static void show_clicked(GtkButton*, Row* row) {
        if (row->bar->m_environment.show_in_folder) {
            guarded([&] { row->bar->m_environment.show_in_folder(row->job.saved()); });
        }
    }
    static void dismiss_clicked(GtkButton*, Row* row) { row->bar->dismiss(row); }

    DownloadBar* bar;  // the bar showing it: the window's, or the one it was handed over to
    GRef<WebKitDownload> download;
    // Held as a raw pointer but owned: `hand_over` takes one reference for each row, and
    // `let_go_of_page` gives it back.
    WebKitWebView* kept_page = nullptr;  // a reference to the closed window's page, while running
    view::DownloadJob job;
    bool shown_end = false;
    GtkWidget* box;
    GtkWidget* name;
    GtkWidget* progress;
    GtkWidget* status;
    GtkWidget* cancel;
    GtkWidget* open;
    GtkWidget* show;
    GtkWidget* dismiss;
    guint pulse_source = 0;
    // Starts at 0 so that the first chunk is normally drawn without waiting for the interval.
    gint64 last_update = 0;
    GRef<GCancellable> checking = adopt(g_cancellable_new());  // the checks of the file's type, until the row goes
    SignalConnections connections;
};

// Keeps `environment` by reference, so it must outlive the bar. The bar starts folded; the first
// adopted row reveals it.
DownloadBar::DownloadBar(const DownloadEnvironment& environment, GtkWindow* window)
    : m_environment(environment), m_window(window) {
    m_revealer = gtk_revealer_new();
    gtk_revealer_set_transition_type(GTK_REVEALER(m_revealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
    GtkWidget* frame = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(frame), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
    m_rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(m_rows), GTK_STYLE_CLASS_BACKGROUND);
    m_scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(m_scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    // As tall as its lines, up to the bound that `fit` sets.
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(m_scroller), TRUE);
    gtk_container_add(GTK_CONTAINER(m_scroller), m_rows);
    gtk_box_pack_start(GTK_BOX(frame), m_scroller, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(m_revealer), frame);
    // The adjustment changes when the list's height does, that is after GTK has laid out a new
    // line; scrolling right when the line is added would use the old height.
    m_connections.connect(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(m_scroller)), "changed",
                          &DownloadBar::follow_newest, this);
    gtk_widget_show_all(m_revealer);
}

DownloadBar::~DownloadBar() {
    m_connections.disconnect_all();
    // Both sources carry a raw pointer to this bar and would otherwise fire after it is gone.
    for (guint source : {m_remove_source, m_clear_source}) {
        if (source != 0) g_source_remove(source);
    }
}

void DownloadBar::track(WebKitDownload* download) { adopt_row(std::make_unique<Row>(*this, download)); }

void DownloadBar::adopt_row(std::unique_ptr<Row> row) {
    // A new line calls off the pending clearing, so ended lines stay until `ended` finds nothing
    // running and starts a fresh wait.
    if (m_clear_source != 0) g_source_remove(std::exchange(m_clear_source, 0));
    gtk_box_pack_start(GTK_BOX(m_rows), row->box, FALSE, FALSE, 0);
    int natural = 0;
    gtk_widget_get_preferred_height(row->box, nullptr, &natural);
    // The height only grows, so the bound fits the tallest line seen so far, even after that line
    // has gone.
    m_line_height = std::max(m_line_height, natural);
    m_downloads.push_back(std::move(row));
    m_newest_added = true;
    fit();
    gtk_revealer_set_reveal_child(GTK_REVEALER(m_revealer), TRUE);
}

std::vector<GtkWidget*> DownloadBar::lines() const {
    std::vector<GtkWidget*> boxes;
    for (const auto& row : m_downloads) {
        // A hidden box belongs to a dismissed row that is waiting for its removal.
        if (gtk_widget_get_visible(row->box)) boxes.push_back(row->box);
    }
    return boxes;
}

// Moves the running rows with their widgets and leaves the ended ones here. `heir` must be another
// bar: adopting into this one would grow `m_downloads` while it is being walked.
bool DownloadBar::hand_over(DownloadBar& heir, WebKitWebView* view) {
    bool handed = false;
    for (auto row = m_downloads.begin(); row != m_downloads.end();) {
        if (!(*row)->job.running()) {
            ++row;
            continue;
        }
        GtkWidget* box = (*row)->box;
        // Taking the box out of its container drops the container's reference; without this extra
        // one the box would be destroyed before the heir packs it.
        g_object_ref(box);
        gtk_container_remove(GTK_CONTAINER(m_rows), box);
        (*row)->bar = &heir;
        (*row)->kept_page = WEBKIT_WEB_VIEW(g_object_ref(view));
        heir.adopt_row(std::move(*row));
        g_object_unref(box);
        // The entry is an emptied pointer by now; erasing it gives the iterator to the next row.
        row = m_downloads.erase(row);
        handed = true;
    }
    if (!handed) return false;
    // The page must not go with its window: the engine would end its downloads.
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view))) {
        // The rows took their references to the view in the loop above, so it survives losing its
        // parent. When nothing was handed over, the view stays where it is.
        gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view));
    }
    return true;
}

void DownloadBar::fit() {
    if (m_line_height <= 0) return;
    // The rows are packed without spacing, so the bound is a plain product: a tallest line of 34
    // pixels gives 4 * 34 = 136.
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(m_scroller), lines_shown * m_line_height);
}

void DownloadBar::follow_newest(GtkAdjustment* adjustment, DownloadBar* self) {
    // The flag is used up by the first change after a line is added. Later changes, such as a line
    // going away, leave the user's scroll position alone.
    if (!std::exchange(self->m_newest_added, false)) return;
    // The furthest position that still fills the view: 204 pixels of lines seen through 136 give
    // 68.
    gtk_adjustment_set_value(adjustment,
                             gtk_adjustment_get_upper(adjustment) - gtk_adjustment_get_page_size(adjustment));
}

void DownloadBar::ended() {
    // The oldest ended lines fold away once more than a few have ended.
    std::vector<Row*> ended;
    for (const auto& row : m_downloads) {
        // Lines already dismissed are hidden and do not count. The rows are in order of arrival,
        // so `ended` starts with the oldest.
        if (!row->job.running() && gtk_widget_get_visible(row->box)) ended.push_back(row.get());
    }
    // With ten ended lines, i = 0 and 1 pass the test and eight stay. The sum on the left avoids
    // `size() - ended_kept`, which would wrap round to a huge number when fewer than eight have
    // ended.
    for (std::size_t i = 0; i + ended_kept < ended.size(); ++i) dismiss(ended[i]);
    const bool running =
        std::any_of(m_downloads.begin(), m_downloads.end(), [](const auto& row) { return row->job.running(); });
    if (running) return;
    // Restarts the wait, so the 20 seconds count from the last download to end.
    if (m_clear_source != 0) g_source_remove(m_clear_source);
    m_clear_source = g_timeout_add_seconds(ended_shown_s, &DownloadBar::clear, this);
}

gboolean DownloadBar::clear(gpointer data) {
    auto* self = static_cast<DownloadBar*>(data);
    // The source ends with this call, so its id is forgotten first; otherwise the destructor or
    // `adopt_row` would try to remove it again.
    self->m_clear_source = 0;
    // `dismiss` only hides and queues the rows, so `m_downloads` does not change under this loop.
    for (const auto& row : self->m_downloads) self->dismiss(row.get());
    return G_SOURCE_REMOVE;
}

void DownloadBar::dismiss(Row* row) {
    // The visibility test makes a second call do nothing, so a row is queued once. As running rows
    // are refused here and `hand_over` moves only running ones, `m_dismissed` never points at a
    // row that has gone to another bar.
    if (row->job.running() || !gtk_widget_get_visible(row->box)) return;
    // The row goes once its own handlers have returned.
    gtk_widget_hide(row->box);
    m_dismissed.push_back(row);
    // One idle callback serves all rows dismissed before it runs.
    if (m_remove_source == 0) m_remove_source = g_idle_add(&DownloadBar::remove_dismissed, this);
}

gboolean DownloadBar::remove_dismissed(gpointer data) {
    auto* self = static_cast<DownloadBar*>(data);
    self->m_remove_source = 0;
    for (Row* row : std::exchange(self->m_dismissed, {})) {
        // The box goes first, because erasing the entry destroys the row that holds the pointer to
        // it.
        gtk_widget_destroy(row->box);
        std::erase_if(self->m_downloads, [row](const auto& owned) { return owned.get() == row; });
    }
    // Dismissed rows count until they are erased, so the bar folds away only after the last one is
    // really gone.
    if (self->m_downloads.empty()) gtk_revealer_set_reveal_child(GTK_REVEALER(self->m_revealer), FALSE);
    return G_SOURCE_REMOVE;
}

}  // namespace karvo::shell::gtk
