// The hop onto the UI thread, with a real GLib main loop and real worker threads. Run under
// ThreadSanitizer too: this is the code where the program's threads meet.

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shell/gtk/ui_queue.hpp"

namespace karvo::shell::gtk {
namespace {

// Runs the main loop on this thread until `done` holds or five seconds have passed.
bool spin_until(const std::function<bool()>& done) {
    const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!done()) {
        if (g_get_monotonic_time() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::yield();
    }
    return true;
}

TEST(UiThread, JobsFromManyThreadsRunOnTheUiThreadInTheOrderEachThreadPostedThem) {
    UiThread ui;
    constexpr int threads = 4;
    constexpr int jobs = 500;
    std::vector<std::vector<int>> seen(threads);  // touched on the UI thread only
    std::atomic<int> wrong_thread{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < jobs; ++i) {
                ASSERT_TRUE(ui.run([&, t, i] {
                    if (!ui.is_current()) ++wrong_thread;
                    seen[t].push_back(i);
                }));
            }
        });
    }
    const bool all_ran = spin_until([&] {
        int count = 0;
        for (const auto& list : seen) count += int(list.size());
        return count == threads * jobs;
    });
    for (auto& poster : posters) poster.join();
    ASSERT_TRUE(all_ran);
    EXPECT_EQ(wrong_thread, 0);
    for (int t = 0; t < threads; ++t) {
        SCOPED_TRACE(t);
        for (int i = 0; i < jobs; ++i) ASSERT_EQ(seen[t][i], i);
    }
}

TEST(UiThread, AQuestionFromAWorkerWaitsForTheUiThreadsAnswer) {
    UiThread ui;
    int value_on_ui = 41;  // only the UI thread touches it
    Result<int> answer = 0;
    std::atomic<bool> answered{false};
    std::thread worker([&] {
        answer = ui.query<int>([&]() -> Result<int> { return ++value_on_ui; });
        answered = true;
    });
    ASSERT_TRUE(spin_until([&] { return answered.load(); }));
    worker.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, 42);

    // On the UI thread the question is answered at once, without the loop.
    EXPECT_EQ(*ui.query<int>([] { return Result<int>(7); }), 7);
}

TEST(UiThread, AWaitingCallerHearsThatTheLoopHasEndedInsteadOfHanging) {
    struct Case {
        const char* name;
        // Asks from a worker; the UI loop never runs the job, or runs it without answering.
        std::function<Result<int>(UiThread&)> ask;
        bool run_loop_first;
    };
    const Case cases[] = {
        {"a question still queued when the loop ends",
         [](UiThread& ui) { return ui.query<int>([] { return Result<int>(1); }); }, false},
        {"an engine call whose answer never comes",
         [](UiThread& ui) { return ui.query_async<int>([](std::function<void(Result<int>)>) { /* never answers */ }); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UiThread ui;
        std::optional<Result<int>> answer;
        std::atomic<bool> answered{false};
        std::thread worker([&] {
            answer = c.ask(ui);
            answered = true;
        });
        if (c.run_loop_first) {
            // Let the job run (and drop its callback) before the loop ends.
            spin_until([&] { return answered.load(); });
        } else {
            // The worker's question is queued once the queue's idle source is waiting to run.
            const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
            while (!g_main_context_pending(nullptr) && g_get_monotonic_time() < deadline) std::this_thread::yield();
        }
        ui.close();
        worker.join();
        ASSERT_TRUE(answer);
        ASSERT_FALSE(*answer);
        EXPECT_EQ(answer->error().code, Error::Code::ShellClosed);
    }

    // After the end nothing more is queued, and a question says so at once.
    UiThread ended;
    ended.close();
    std::thread late([&] {
        EXPECT_FALSE(ended.run([] {}));
        const auto answer = ended.query<int>([] { return Result<int>(1); });
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code, Error::Code::ShellClosed);
    });
    late.join();
}

TEST(UiThread, TheUiThreadItselfCannotWaitForAnAnswerFromALaterTurnOfTheLoop) {
    UiThread ui;
    bool started = false;
    const auto answer = ui.query_async<int>([&](std::function<void(Result<int>)>) { started = true; });
    EXPECT_FALSE(answer);
    EXPECT_FALSE(started);
}

// Where the held test object was released, and how often.
struct Released {
    std::atomic<int> count{0};
    std::atomic<bool> off_ui_thread{false};
    UiThread* ui = nullptr;
};
Released released;

struct Engine {};
void release_engine(Engine*) {
    if (!released.ui->is_current()) released.off_ui_thread = true;
    ++released.count;
}
using HeldEngine = UiHeld<Engine, release_engine>;

TEST(UiHeld, IsReleasedOnTheUiThreadWhicheverThreadDropsIt) {
    UiThread ui;
    released.ui = &ui;
    released.count = 0;
    released.off_ui_thread = false;
    Engine engine;

    // Dropped on the UI thread: released at once.
    { HeldEngine held(ui, &engine); }
    EXPECT_EQ(released.count, 1);

    // Dropped last by a worker, the way a command's reply goes: released by the loop.
    auto shared = std::make_shared<HeldEngine>(ui, &engine);
    std::thread worker([shared = std::move(shared)]() mutable { shared.reset(); });
    worker.join();
    EXPECT_EQ(released.count, 1);
    ASSERT_TRUE(spin_until([] { return released.count == 2; }));

    // Dropped by a worker once the loop has ended: never released, nothing runs off the UI thread.
    ui.close();
    std::thread late([&] { HeldEngine held(ui, &engine); });
    late.join();
    EXPECT_EQ(released.count, 2);
    EXPECT_FALSE(released.off_ui_thread);
}

}  // namespace
}  // namespace karvo::shell::gtk
