#pragma once

// Small helpers at the edge between C++ and GLib: errors, exceptions, async completions and
// signal connections.

#include <gio/gio.h>

#include <deque>
#include <functional>
#include <type_traits>

#include "base/result.hpp"

namespace karvo::platform {

// The GError as the program's Error, its message after `context`. Frees the GError.
Error from_gerror(GError* error, const char* context);

// Runs a handler's body so that no exception crosses back into C code: one that escapes is
// reported and the handler's default answer stands.
template <class F>
void guarded(F&& f) noexcept {
    try {
        f();
    } catch (const std::exception& error) {
        g_critical("unhandled error in a handler: %s", error.what());
    } catch (...) {
        g_critical("unhandled error in a handler");
    }
}

// The completion of a GIO-style asynchronous call as a C++ callable: pass `callback` and `data`
// to the *_async function; the callable runs once and is freed after it has run.
struct AsyncCompletion {
    GAsyncReadyCallback callback;
    gpointer data;
};
AsyncCompletion on_completion(std::function<void(GObject* source, GAsyncResult* result)> done);

// The signal connections of one owner, disconnected when the owner goes (or earlier, with
// `disconnect_all`). An object that is finalised first simply drops out. A handler takes its data
// with its own type as the last parameter, and `connect` checks that `data` has that type.
class SignalConnections {
public:
    SignalConnections() = default;
    SignalConnections(const SignalConnections&) = delete;
    SignalConnections& operator=(const SignalConnections&) = delete;
    ~SignalConnections() { disconnect_all(); }

    template <class R, class... Args, class Data>
    void connect(gpointer instance, const char* signal, R (*handler)(Args...), Data* data) {
        using Last = std::tuple_element_t<sizeof...(Args) - 1, std::tuple<Args...>>;
        static_assert(std::is_same_v<Last, Data*>, "the handler's last parameter must be the type of its data");
        add(instance, g_signal_connect(instance, signal, G_CALLBACK(handler), static_cast<gpointer>(data)));
    }

    void disconnect_all();

private:
    struct Connection {
        GWeakRef instance;
        gulong id;
    };
    void add(gpointer instance, gulong id);
    std::deque<Connection> m_connections;  // stable addresses: the weak references point into it
};

}  // namespace karvo::platform
