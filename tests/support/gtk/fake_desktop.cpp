#include "fake_desktop.hpp"

#include <utility>

namespace karvo::test {

// Only stores the texts. The thread waits for `start`, which the derived constructors call in
// their bodies, when their own members exist and `answer` can be reached.
FakeBusService::FakeBusService(std::string name, std::string path, std::string introspection)
    : m_name(std::move(name)), m_path(std::move(path)), m_introspection(std::move(introspection)) {}

// The context and the loop are made before the thread, so the destructor can use them however far
// the thread has got.
void FakeBusService::start() {
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_thread = std::thread([this] { serve(); });
}

FakeBusService::~FakeBusService() {
    // Without a call to `start` there is no loop and no thread to stop.
    if (m_loop != nullptr) {
        // A quit made before the loop runs would be lost: the loop itself runs it.
        GSource* stop = g_idle_source_new();
        g_source_set_callback(
            stop,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop, nullptr);
        // The context takes its own reference to the source, so the one from creation is dropped
        // right after.
        g_source_attach(stop, m_context);
        g_source_unref(stop);
        if (m_thread.joinable()) m_thread.join();
        g_main_loop_unref(m_loop);
    }
    // The service thread sets the connection, so it is touched only after the join.
    if (m_connection != nullptr) {
        g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
    }
    if (m_context != nullptr) g_main_context_unref(m_context);
}

// False until the bus has granted the name, and for good if the setup failed; a caller can poll
// it.
bool FakeBusService::ready() const {
    std::lock_guard lock(m_mutex);
    return m_ready;
}

void FakeBusService::serve() {
    // GDBus delivers calls for an object to the context that was the thread's default when the
    // object was registered. This must come first, or they would not reach the loop below.
    g_main_context_push_thread_default(m_context);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr) {
        // A private connection instead of the process's shared one: it owns the name by itself,
        // and the destructor can close it without cutting off other users of the bus in this
        // process.
        m_connection = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
    }
    if (m_connection != nullptr) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(m_introspection.c_str(), &error);
        // There are no property handlers, so GDBus passes property reads to `method_called` under
        // the interface `org.freedesktop.DBus.Properties`, which `answer` refuses.
        static const GDBusInterfaceVTable vtable{&FakeBusService::method_called, nullptr, nullptr, {}};
        // The list ends with a null pointer; if the XML could not be parsed there is no node and
        // the loop does nothing.
        for (GDBusInterfaceInfo** interface = node ? node->interfaces : nullptr; interface && *interface; ++interface) {
            g_dbus_connection_register_object(m_connection, m_path.c_str(), *interface, &vtable, this, nullptr, nullptr);
        }
        if (node) g_dbus_node_info_unref(node);
        // The name is requested after the objects are registered, so a client that sees the name
        // also finds the object behind it.
        GVariant* owned = g_dbus_connection_call_sync(
            m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", m_name.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (owned != nullptr) {
            std::uint32_t result = 0;
            g_variant_get(owned, "(u)", &result);
            g_variant_unref(owned);
            std::lock_guard lock(m_mutex);
            // If another process holds the name, the flag above makes the bus refuse instead of
            // queueing, and `m_ready` stays false.
            m_ready = result == 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
        }
    }
    if (error != nullptr) {
        g_warning("%s: %s", m_name.c_str(), error->message);
        g_error_free(error);
    }
    // Runs even after a failed setup: the destructor's quit is a source on this context, and its
    // join would wait forever if nobody ran it.
    g_main_loop_run(m_loop);
    g_main_context_pop_thread_default(m_context);
}

void FakeBusService::method_called(GDBusConnection*, const char*, const char*, const char* interface,
                                   const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                   gpointer data) {
    // `data` is the `this` pointer given at registration.
    auto* self = static_cast<FakeBusService*>(data);
    if (GVariant* reply = self->answer(interface, method, parameters)) {
        g_dbus_method_invocation_return_value(invocation, reply);
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "no such method");
    }
}

// Needs a connection, so wait for `ready` first. The null destination makes it a broadcast, and
// the flush sends the signal before this returns. A floating `parameters` is consumed.
void FakeBusService::emit(const std::string& interface, const std::string& signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(m_connection, nullptr, m_path.c_str(), interface.c_str(), signal.c_str(), parameters,
                                  nullptr);
    g_dbus_connection_flush_sync(m_connection, nullptr, nullptr);
}

// ---- the settings portal -------------------------------------------------------------------------

namespace {

// GDBus checks the arguments of a call against this description before passing it on, so `answer`
// can unpack them without checking their types. ReadAll is declared but gets the unknown-method
// error.
constexpr const char* settings_xml = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

}  // namespace

FakeSettingsPortal::FakeSettingsPortal(std::uint32_t color_scheme, Version version)
    : FakeBusService("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", settings_xml),
      m_color_scheme(color_scheme),
      m_version(version) {
    // Last, because calls may arrive from here on and `answer` reads both members.
    start();
}

FakeSettingsPortal::~FakeSettingsPortal() = default;

GVariant* FakeSettingsPortal::answer(const std::string& interface, const std::string& method, GVariant* parameters) {
    if (interface != "org.freedesktop.portal.Settings") return nullptr;
    std::lock_guard lock(m_mutex);
    // Recorded before anything is refused, so a test can see that ReadOne was tried before Read.
    m_calls.push_back(method);
    // Stands for a portal without ReadOne: the client gets the unknown-method error, although the
    // XML declares the method.
    if (method == "ReadOne" && m_version == Version::ReadOnly) return nullptr;
    if (method != "ReadOne" && method != "Read") return nullptr;
    const char* name_space = nullptr;
    const char* key = nullptr;
    // The `&` in the format borrows the strings from `parameters`, so they are not freed.
    g_variant_get(parameters, "(&s&s)", &name_space, &key);
    if (std::string(name_space) != "org.freedesktop.appearance" || std::string(key) != "color-scheme") return nullptr;
    GVariant* value = g_variant_new_uint32(m_color_scheme);
    // Read wraps the value in one variant more than ReadOne does.
    if (method == "Read") value = g_variant_new_variant(value);
    // For a scheme of 1, ReadOne answers `(<uint32 1>,)` and Read answers `(<<uint32 1>>,)`.
    return g_variant_new("(v)", value);
}

void FakeSettingsPortal::set_color_scheme(std::uint32_t color_scheme) {
    {
        // The value is stored before the signal goes out, so a client that reads again on hearing
        // it gets the new one. The lock ends with this block and is not held while sending.
        std::lock_guard lock(m_mutex);
        m_color_scheme = color_scheme;
    }
    emit("org.freedesktop.portal.Settings", "SettingChanged",
         g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(color_scheme)));
}

std::vector<std::string> FakeSettingsPortal::calls() const {
    // Returns a copy, which stays valid while the service thread goes on recording.
    std::lock_guard lock(m_mutex);
    return m_calls;
}

// ---- the notification server ---------------------------------------------------------------------

namespace {

constexpr const char* notifications_xml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

}  // namespace

FakeNotificationServer::FakeNotificationServer()
    : FakeBusService("org.freedesktop.Notifications", "/org/freedesktop/Notifications", notifications_xml) {
    start();
}

FakeNotificationServer::~FakeNotificationServer() = default;

GVariant* FakeNotificationServer::answer(const std::string& interface, const std::string& method,
                                         GVariant* parameters) {
    if (interface != "org.freedesktop.Notifications") return nullptr;
    std::lock_guard lock(m_mutex);
    if (method == "GetCapabilities") {
        // The `^as` format reads a plain C array and finds its end by the null.
        const char* capabilities[] = {"actions", "body", nullptr};
        return g_variant_new("(^as)", capabilities);
    }
    if (method == "GetServerInformation") return g_variant_new("(ssss)", "fake", "test", "0", "1.2");
    if (method == "CloseNotification") {
        std::uint32_t id = 0;
        g_variant_get(parameters, "(u)", &id);
        // Marks every record with this id, including earlier ones that were replaced, and never
        // clears a mark. An unknown id changes nothing and still gets a normal answer.
        for (auto& notification : m_notifications) notification.closed = notification.closed || notification.id == id;
        return g_variant_new("()");
    }
    if (method != "Notify") return nullptr;
    Notification notification;
    const char* app_name = nullptr;
    const char* app_icon = nullptr;
    const char* summary = nullptr;
    const char* body = nullptr;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    gint32 timeout = 0;
    // The strings are borrowed from `parameters`, while the two iterators are allocated here and
    // must be freed.
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &notification.replaces_id, &app_icon, &summary, &body,
                  &actions, &hints, &timeout);
    notification.app_name = app_name;
    notification.app_icon = app_icon;
    notification.summary = summary;
    notification.body = body;
    const char* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) notification.actions.emplace_back(action);
    g_variant_iter_free(actions);
    const char* hint = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(hints, "{&sv}", &hint, &value)) {
        // Strings are stored bare, without the quotes that printing would add. Other types are
        // stored as printed text with its type: a byte of 2 becomes "byte 0x02".
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            notification.hints[hint] = g_variant_get_string(value, nullptr);
        } else {
            gchar* printed = g_variant_print(value, TRUE);
            notification.hints[hint] = printed;
            g_free(printed);
        }
        // Each round of the loop hands out a new reference to the value.
        g_variant_unref(value);
    }
    g_variant_iter_free(hints);
    // A replacement keeps the id it names: `replaces_id` 7 gives 7 and leaves the counter alone.
    // With 0 and the counter at 3, this one gets 3 and the next new one 4.
    notification.id = notification.replaces_id != 0 ? notification.replaces_id : m_next_id++;
    // A replacement is added as a further record and the earlier one stays, so the list is the
    // history of all Notify calls in order.
    m_notifications.push_back(std::move(notification));
    return g_variant_new("(u)", m_notifications.back().id);
}

std::vector<FakeNotificationServer::Notification> FakeNotificationServer::notifications() const {
    std::lock_guard lock(m_mutex);
    return m_notifications;
}

void FakeNotificationServer::click(std::uint32_t id, const std::string& activation_token) {
    // The token goes first, so the client already has it when the action arrives; D-Bus keeps the
    // order of one sender's messages. An empty token sends no token signal at all.
    if (!activation_token.empty()) {
        emit("org.freedesktop.Notifications", "ActivationToken", g_variant_new("(us)", id, activation_token.c_str()));
    }
    // "default" is the action key for a click on the notification itself rather than on one of its
    // buttons.
    emit("org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", id, "default"));
}

}  // namespace karvo::test
