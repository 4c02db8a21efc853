#pragma once

// Stand-ins for the desktop's own services on the test's session bus: the settings portal that
// publishes the light/dark choice, and a notification server that records what it was asked to
// show and can be clicked. Each runs on a bus connection and a thread of its own, so it answers
// while the test's program waits for nothing. Any thread may use them.

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace karvo::test {

// One well-known name with one object on the session bus.
class FakeBusService {
public:
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;
    virtual ~FakeBusService();

    // True once the name is owned: callers then reach this service.
    bool ready() const;

protected:
    FakeBusService(std::string name, std::string path, std::string introspection);
    // Starts serving; call at the end of the derived constructor.
    void start();
    // Answers a method call (on the service's thread): the reply's parameters, or nullptr for an
    // unknown method.
    virtual GVariant* answer(const std::string& interface, const std::string& method, GVariant* parameters) = 0;
    void emit(const std::string& interface, const std::string& signal, GVariant* parameters);

    mutable std::mutex m_mutex;  // guards what the derived services record

private:
    static void method_called(GDBusConnection*, const char* sender, const char* path, const char* interface,
                              const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                              gpointer self);
    void serve();

    std::string m_name;
    std::string m_path;
    std::string m_introspection;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_connection = nullptr;
    bool m_ready = false;  // under m_mutex
    std::thread m_thread;
};

// org.freedesktop.portal.Desktop with the Settings interface, holding "org.freedesktop.appearance"
// "color-scheme" (0 no preference, 1 dark, 2 light). An old portal knows only Read.
class FakeSettingsPortal final : public FakeBusService {
public:
    enum class Version { WithReadOne, ReadOnly };
    explicit FakeSettingsPortal(std::uint32_t color_scheme, Version version = Version::WithReadOne);
    ~FakeSettingsPortal() override;

    // Changes the setting and says so (SettingChanged), as the desktop's switch does.
    void set_color_scheme(std::uint32_t color_scheme);
    // The methods called, in order.
    std::vector<std::string> calls() const;

private:
    GVariant* answer(const std::string& interface, const std::string& method, GVariant* parameters) override;
    std::uint32_t m_color_scheme;
    Version m_version;
    std::vector<std::string> m_calls;
};

// org.freedesktop.Notifications.
class FakeNotificationServer final : public FakeBusService {
public:
    struct Notification {
        std::uint32_t id = 0;
        std::string app_name;
        std::uint32_t replaces_id = 0;
        std::string app_icon;
        std::string summary;
        std::string body;
        std::vector<std::string> actions;        // key, label, key, label...
        std::map<std::string, std::string> hints;  // the string hints; others as printed by GVariant
        bool closed = false;                     // CloseNotification came for it
    };

    FakeNotificationServer();
    ~FakeNotificationServer() override;

    std::vector<Notification> notifications() const;
    // A click on the notification, as the server reports it: the activation token first (when one
    // is given), then the default action.
    void click(std::uint32_t id, const std::string& activation_token = {});

private:
    GVariant* answer(const std::string& interface, const std::string& method, GVariant* parameters) override;
    std::vector<Notification> m_notifications;
    std::uint32_t m_next_id = 1;
};

}  // namespace karvo::test
