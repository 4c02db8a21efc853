#include "shell/gtk/downloads.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <optional>

#include "shell/gtk/glib.hpp"
#include "view/download_file.hpp"
#include "view/download_name.hpp"

namespace karvo::shell::gtk {
namespace {

constexpr guint pulse_interval_ms = 120;
constexpr gint64 update_interval_us = 100'000;
constexpr guint ended_shown_s = 20;  // after the last download of the window has ended
constexpr int name_width_chars = 32;

GtkWidget* button(const std::string& label) { return gtk_button_new_with_label(label.c_str()); }

// The size of the file, when the server says it: the announced length of a body sent as it is
// (a compressed body's length says nothing of the file's).
std::optional<std::uint64_t> total_of(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    const guint64 length = response ? webkit_uri_response_get_content_length(response) : 0;
    if (length == 0) return std::nullopt;
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0) return std::nullopt;
    return length;
}

// Whether the folder has less room left than the rest of the download needs (or next to none).
bool out_of_space(const std::filesystem::path& folder, std::uint64_t still_needed) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return false;
    const std::uint64_t available = std::uint64_t(info.f_bavail) * info.f_frsize;
    return available < std::max<std::uint64_t>(still_needed, 64 * 1024);
}

}  // namespace

DownloadServices::DownloadServices(GApplication* app, texts::Language language,
                                   std::function<void(const std::string&)> open_uri,
                                   std::function<void(const std::string&)> show_in_folder)
    : m_app(app), m_open_uri(std::move(open_uri)), m_show_in_folder(std::move(show_in_folder)) {
    m_environment.language = language;
    m_environment.open = [this](const std::filesystem::path& file) { open(file); };
    m_environment.show_in_folder = [this](const std::filesystem::path& file) { show(file); };
    m_environment.notify = [this](const std::string& title, const std::filesystem::path& file) { notify(title, file); };
    for (const char* name : {"open-download", "show-download"}) {
        auto action = adopt(g_simple_action_new(name, G_VARIANT_TYPE_UINT32));
        m_connections.connect(action.get(), "activate", &DownloadServices::ready_file_action, this);
        g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action.get()));
    }
}

void DownloadServices::open(const std::filesystem::path& file) const {
    char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (uri == nullptr) return;
    m_open_uri(uri);
    g_free(uri);
}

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
    const auto completion =
        on_completion([open_uri = m_open_uri, folder = file.parent_path()](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply != nullptr) return g_variant_unref(reply);
            g_error_free(error);
            if (char* folder_uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr)) {
                open_uri(folder_uri);
                g_free(folder_uri);
            }
        });
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, completion.callback, completion.data);
    g_free(uri);
}

void DownloadServices::notify(const std::string& title, const std::filesystem::path& file) {
    const auto& texts = view::download_texts(m_environment.language);
    const std::uint32_t number = m_next_ready++;
    m_ready_files.emplace(number, file);
    if (m_ready_files.size() > 64) m_ready_files.erase(m_ready_files.begin());
    auto notification = adopt(g_notification_new(title.c_str()));
    g_notification_set_body(notification.get(), file.filename().c_str());
    g_notification_set_default_action_and_target(notification.get(), "app.open-download", "u", number);
    g_notification_add_button_with_target(notification.get(), texts.open.c_str(), "app.open-download", "u", number);
    g_notification_add_button_with_target(notification.get(), texts.show_in_folder.c_str(), "app.show-download", "u",
                                          number);
    g_application_send_notification(m_app, ("download-" + std::to_string(number)).c_str(), notification.get());
}

void DownloadServices::ready_file_action(GSimpleAction* action, GVariant* parameter, DownloadServices* self) {
    const auto found = self->m_ready_files.find(g_variant_get_uint32(parameter));
    if (found == self->m_ready_files.end()) return;
    if (std::string_view(g_action_get_name(G_ACTION(action))) == "open-download") {
        self->open(found->second);
    } else {
        self->show(found->second);
    }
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
    if (!std::filesystem::is_directory(folder)) {
        return fail("cannot make the download folder " + folder.string() + (error ? ": " + error.message() : ""));
    }
    return folder;
}

struct DownloadBar::Row {
    enum class State { Running, Done, Failed, Cancelled };

    Row(DownloadBar& bar, WebKitDownload* download) : bar(bar), download(retain(download)) {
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
        gtk_box_set_child_packing(GTK_BOX(box), progress, TRUE, TRUE, 0, GTK_PACK_START);
        for (GtkWidget* child : {dismiss, show, open, cancel}) gtk_box_pack_end(GTK_BOX(box), child, FALSE, FALSE, 0);
        gtk_widget_show_all(box);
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
        update();
    }

    ~Row() {
        connections.disconnect_all();
        stop_pulse();
        if (state == State::Running) {
            webkit_download_cancel(download.get());
            if (partial) view::discard_download(*partial);
        }
    }

    void stop_pulse() {
        if (pulse_source != 0) g_source_remove(std::exchange(pulse_source, 0));
    }

    void update() {
        const auto received = webkit_download_get_received_data_length(download.get());
        const auto total = total_of(download.get());
        gtk_label_set_text(GTK_LABEL(status), view::progress_text(received, total, bar.m_environment.language).c_str());
        if (total) {
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress), std::min(1.0, double(received) / double(*total)));
            if (pulse_source != 0) g_source_remove(std::exchange(pulse_source, 0));
        }
    }

    // The download has ended one way or another: the buttons and the line that say so.
    void end(State ended, const std::string& line) {
        state = ended;
        stop_pulse();
        gtk_label_set_text(GTK_LABEL(status), line.c_str());
        gtk_widget_hide(cancel);
        gtk_widget_set_visible(open, ended == State::Done);
        gtk_widget_set_visible(show, ended == State::Done);
        gtk_widget_show(dismiss);
        gtk_widget_hide(progress);
        gtk_widget_set_hexpand(status, TRUE);
        if (ended != State::Done) {
            gtk_style_context_add_class(gtk_widget_get_style_context(status), GTK_STYLE_CLASS_ERROR);
        }
        bar.ended();
    }

    void fail_with(const std::string& line) {
        if (partial) view::discard_download(*partial);
        end(State::Failed, line);
    }

    static gboolean decide_destination(WebKitDownload* download, char* suggested, Row* row) {
        const auto& texts = view::download_texts(row->bar.m_environment.language);
        const std::string name = view::safe_file_name(suggested ? suggested : "");
        gtk_label_set_text(GTK_LABEL(row->name), name.c_str());
        gtk_widget_set_tooltip_text(row->name, name.c_str());
        const auto folder = download_folder();
        auto partial =
            folder ? view::reserve_download(*folder, name) : Result<view::PartialDownload>(fail(folder.error()));
        if (!partial) {
            g_warning("download not saved: %s", partial.error().message.c_str());
            row->fail_with(texts.failed_folder);  // the cancellation then reports nothing more
            webkit_download_cancel(download);
            return TRUE;
        }
        row->partial = std::move(*partial);
        // The temporary file was made empty above, to hold its name; the engine writes into it.
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, row->partial->part.c_str());
        return TRUE;
    }

    static void received(WebKitDownload*, guint64, Row* row) {
        const gint64 now = g_get_monotonic_time();
        if (now - row->last_update < update_interval_us) return;
        row->last_update = now;
        row->update();
    }

    static void failed(WebKitDownload* download, GError* error, Row* row) {
        if (row->state != State::Running) return;
        const auto& texts = view::download_texts(row->bar.m_environment.language);
        if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
            if (row->partial) view::discard_download(*row->partial);
            row->end(State::Cancelled, texts.cancelled);
            return;
        }
        std::string line = texts.failed;
        if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK)) {
            line = texts.failed_network;
        } else if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION) && row->partial) {
            const auto received = webkit_download_get_received_data_length(download);
            const auto total = total_of(download).value_or(received);
            line = out_of_space(row->partial->folder, total > received ? total - received : 0) ? texts.failed_space
                                                                                               : texts.failed_folder;
        }
        g_warning("download failed: %s", error->message);
        row->fail_with(line);
    }

    static void finished(WebKitDownload* download, Row* row) {
        if (row->state != State::Running || !row->partial) return;  // failed first
        const auto& texts = view::download_texts(row->bar.m_environment.language);
        // A transfer the server cut short can still end as finished: only a whole file is kept.
        const auto total = total_of(download);
        if (total && webkit_download_get_received_data_length(download) < *total) {
            row->fail_with(texts.failed_network);
            return;
        }
        auto saved = view::complete_download(*row->partial);
        if (!saved) {
            g_warning("download not saved: %s", saved.error().message.c_str());
            row->fail_with(texts.failed_folder);
            return;
        }
        row->saved = *saved;
        const std::string name = saved->filename().string();
        gtk_label_set_text(GTK_LABEL(row->name), name.c_str());
        gtk_widget_set_tooltip_text(row->name, saved->c_str());
        row->end(State::Done, view::with_folder(texts.saved, saved->parent_path().filename().string()));
        const auto& environment = row->bar.m_environment;
        if (!gtk_window_is_active(row->bar.m_window) && environment.notify) {
            guarded([&] { environment.notify(texts.ready_title, *saved); });
        }
    }

    static gboolean pulse(gpointer data) {
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(static_cast<Row*>(data)->progress));
        return G_SOURCE_CONTINUE;
    }

    static void cancel_clicked(GtkButton*, Row* row) {
        if (row->state == State::Running) webkit_download_cancel(row->download.get());
    }
    static void open_clicked(GtkButton*, Row* row) {
        if (row->bar.m_environment.open) guarded([&] { row->bar.m_environment.open(row->saved); });
    }
    static void show_clicked(GtkButton*, Row* row) {
        if (row->bar.m_environment.show_in_folder) guarded([&] { row->bar.m_environment.show_in_folder(row->saved); });
    }
    static void dismiss_clicked(GtkButton*, Row* row) { row->bar.dismiss(row); }

    DownloadBar& bar;
    GRef<WebKitDownload> download;
    State state = State::Running;
    std::optional<view::PartialDownload> partial;
    std::filesystem::path saved;
    GtkWidget* box;
    GtkWidget* name;
    GtkWidget* progress;
    GtkWidget* status;
    GtkWidget* cancel;
    GtkWidget* open;
    GtkWidget* show;
    GtkWidget* dismiss;
    guint pulse_source = 0;
    gint64 last_update = 0;
    SignalConnections connections;
};

DownloadBar::DownloadBar(const DownloadEnvironment& environment, GtkWindow* window)
    : m_environment(environment), m_window(window) {
    m_revealer = gtk_revealer_new();
    gtk_revealer_set_transition_type(GTK_REVEALER(m_revealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
    GtkWidget* frame = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(frame), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
    m_rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(m_rows), GTK_STYLE_CLASS_BACKGROUND);
    gtk_box_pack_start(GTK_BOX(frame), m_rows, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(m_revealer), frame);
    gtk_widget_show_all(m_revealer);
}

DownloadBar::~DownloadBar() {
    for (guint source : {m_remove_source, m_clear_source}) {
        if (source != 0) g_source_remove(source);
    }
}

void DownloadBar::track(WebKitDownload* download) {
    if (m_clear_source != 0) g_source_remove(std::exchange(m_clear_source, 0));
    auto row = std::make_unique<Row>(*this, download);
    gtk_box_pack_start(GTK_BOX(m_rows), row->box, FALSE, FALSE, 0);
    m_downloads.push_back(std::move(row));
    gtk_revealer_set_reveal_child(GTK_REVEALER(m_revealer), TRUE);
}

void DownloadBar::ended() {
    const bool running = std::any_of(m_downloads.begin(), m_downloads.end(),
                                     [](const auto& row) { return row->state == Row::State::Running; });
    if (running) return;
    if (m_clear_source != 0) g_source_remove(m_clear_source);
    m_clear_source = g_timeout_add_seconds(ended_shown_s, &DownloadBar::clear, this);
}

gboolean DownloadBar::clear(gpointer data) {
    auto* self = static_cast<DownloadBar*>(data);
    self->m_clear_source = 0;
    for (const auto& row : self->m_downloads) self->dismiss(row.get());
    return G_SOURCE_REMOVE;
}

void DownloadBar::dismiss(Row* row) {
    if (row->state == Row::State::Running || !gtk_widget_get_visible(row->box)) return;
    // The row goes once its own handlers have returned.
    gtk_widget_hide(row->box);
    m_dismissed.push_back(row);
    if (m_remove_source == 0) m_remove_source = g_idle_add(&DownloadBar::remove_dismissed, this);
}

gboolean DownloadBar::remove_dismissed(gpointer data) {
    auto* self = static_cast<DownloadBar*>(data);
    self->m_remove_source = 0;
    for (Row* row : std::exchange(self->m_dismissed, {})) {
        gtk_widget_destroy(row->box);
        std::erase_if(self->m_downloads, [row](const auto& owned) { return owned.get() == row; });
    }
    if (self->m_downloads.empty()) gtk_revealer_set_reveal_child(GTK_REVEALER(self->m_revealer), FALSE);
    return G_SOURCE_REMOVE;
}

}  // namespace karvo::shell::gtk
