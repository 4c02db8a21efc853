/*
 * Keeps GLib's ownership rules in one place: errors are freed once converted, a completion's
 * callable is freed after its one run, and signal connections are held by weak references.
 */
#include "platform/glib_util.hpp"

#include <memory>
#include <string>

namespace karvo::platform {

Error from_gerror(GError* error, const char* context) {
    // The message is copied before the GError is freed. A null error is allowed: context "HTTP"
    // then gives "HTTP: unknown error".
    Error result = Error::failed(std::string(context) + ": " + (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
    return result;
}

namespace {

using Done = std::function<void(GObject*, GAsyncResult*)>;

void complete(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes ownership before the call, so the callable is freed even if it throws.
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    (*done)(source, result);
}

}  // namespace

AsyncCompletion on_completion(std::function<void(GObject* source, GAsyncResult* result)> done) {
    return {&complete, new Done(std::move(done))};
}

void SignalConnections::add(gpointer instance, gulong id) {
    Connection& connection = m_connections.emplace_back();
    g_weak_ref_init(&connection.instance, instance);
    connection.id = id;
}

void SignalConnections::disconnect_all() {
    for (Connection& connection : m_connections) {
        // Yields a strong reference, or null once the object is finalised; it keeps the object
        // alive during the disconnect.
        if (gpointer instance = g_weak_ref_get(&connection.instance)) {
            g_signal_handler_disconnect(instance, connection.id);
            g_object_unref(instance);
        }
        g_weak_ref_clear(&connection.instance);
    }
    m_connections.clear();
}

}  // namespace karvo::platform
