// Signal connections and async completions as the backend's owners use them.

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <memory>

#include "platform/glib_util.hpp"
#include "platform/gobject.hpp"

namespace karvo::platform {
namespace {

struct Counter {
    int calls = 0;
};

void count_notify(GObject*, GParamSpec*, Counter* counter) { ++counter->calls; }

// A GObject with a property to change: GSimpleAction's "enabled".
GRef<GSimpleAction> new_object() { return adopt(g_simple_action_new("probe", nullptr)); }

void toggle(GSimpleAction* action) { g_simple_action_set_enabled(action, !g_action_get_enabled(G_ACTION(action))); }

TEST(SignalConnections, HandlersStopWhenTheirOwnerGoes) {
    auto object = new_object();
    Counter counter;
    {
        SignalConnections connections;
        connections.connect(object.get(), "notify::enabled", &count_notify, &counter);
        toggle(object.get());
        EXPECT_EQ(counter.calls, 1);
    }
    toggle(object.get());
    EXPECT_EQ(counter.calls, 1) << "a handler outlived its owner";
}

TEST(SignalConnections, AnObjectFinalisedFirstIsSkipped) {
    Counter counter;
    SignalConnections connections;
    auto kept = new_object();
    {
        auto gone = new_object();
        connections.connect(gone.get(), "notify::enabled", &count_notify, &counter);
        connections.connect(kept.get(), "notify::enabled", &count_notify, &counter);
    }
    connections.disconnect_all();  // must not touch the finalised object
    toggle(kept.get());
    EXPECT_EQ(counter.calls, 0);
}

TEST(AsyncCompletion, RunsOnceAndFreesWhatItCaptured) {
    auto witness = std::make_shared<int>(0);
    std::weak_ptr<int> watch = witness;
    auto source = new_object();
    int runs = 0;
    const auto completion = on_completion([witness, &runs](GObject*, GAsyncResult* result) {
        ++runs;
        EXPECT_TRUE(g_task_propagate_boolean(G_TASK(result), nullptr));
    });
    witness.reset();
    // An operation that completes in a later turn of the loop, without a thread of GLib's own
    // (whose hand-offs use locks ThreadSanitizer cannot see).
    GTask* task = g_task_new(source.get(), nullptr, completion.callback, completion.data);
    g_idle_add_once(
        [](gpointer task) {
            g_task_return_boolean(G_TASK(task), TRUE);
            g_object_unref(task);
        },
        task);
    const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (runs == 0 && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(watch.expired()) << "the completion's captures were not freed";
}

TEST(FromGError, KeepsTheMessageAfterTheContextAndFreesTheError) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "Operation not supported");
    const Error converted = from_gerror(error, "opening");
    EXPECT_EQ(converted.code, Error::Code::Failed);
    EXPECT_EQ(converted.message, "opening: Operation not supported");
    EXPECT_EQ(from_gerror(nullptr, "reading cookies").message, "reading cookies: unknown error");
}

}  // namespace
}  // namespace karvo::platform
