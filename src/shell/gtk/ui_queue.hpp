#pragma once

// The one way onto the UI thread, and the requests and questions that travel it.

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "base/result.hpp"

namespace karvo::shell::gtk {

// Jobs posted from any thread run on the GLib main context in the order they were posted. A
// single idle source drains the queue, so jobs keep their order among themselves whatever else
// the loop runs. (g_main_context_invoke is not used: from a worker it can run the job on the
// worker itself, and it overtakes jobs already queued.)
class UiQueue {
public:
    UiQueue() = default;
    ~UiQueue();
    UiQueue(const UiQueue&) = delete;
    UiQueue& operator=(const UiQueue&) = delete;

    // False when the queue is closed; the job is then dropped unrun.
    bool post(std::function<void()> job);
    // Drops queued jobs unrun and refuses new ones. Dropping a job destroys what it captured,
    // which is how a waiting caller learns that no answer will come.
    void close();

private:
    static int drain(void* self);

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
    bool m_scheduled = false;
    bool m_closed = false;
    unsigned m_source = 0;
};

// Keeps a waiting caller's promise; whoever drops the last copy without answering (a job dropped
// when the loop ends, an async call that never completes) answers ShellClosed instead.
template <class T>
class Reply {
public:
    Reply() = default;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() {
        if (!m_answered) m_promise.set_value(fail(Error::Code::ShellClosed, "the application has ended"));
    }
    std::future<Result<T>> future() { return m_promise.get_future(); }
    void answer(Result<T> value) {
        if (m_answered) return;
        m_answered = true;
        m_promise.set_value(std::move(value));
    }

private:
    std::promise<Result<T>> m_promise;
    bool m_answered = false;
};

// The UI thread as other threads reach it: the thread that made this object runs the event loop.
// A request runs at once when made on the UI thread and is queued in order from anywhere else; a
// question from another thread waits for its answer; nothing on the UI thread waits for it.
class UiThread {
public:
    UiThread() : m_thread(std::this_thread::get_id()) {}

    bool is_current() const { return std::this_thread::get_id() == m_thread; }

    // Runs `job` on the UI thread: at once when already there, else queued after the jobs
    // posted before it. False when the loop has ended and the job was dropped.
    bool run(std::function<void()> job) {
        if (is_current()) {
            job();
            return true;
        }
        return m_queue.post(std::move(job));
    }

    // Queues `job` even on the UI thread: it runs in a later turn of the loop.
    bool post(std::function<void()> job) { return m_queue.post(std::move(job)); }

    // The answer of `job`, run on the UI thread.
    template <class T>
    Result<T> query(std::function<Result<T>()> job) {
        if (is_current()) return job();
        auto reply = std::make_shared<Reply<T>>();
        auto answer = reply->future();
        if (!m_queue.post([reply, job = std::move(job)] { reply->answer(job()); })) return closed();
        reply.reset();
        return answer.get();
    }

    // The answer that `start`, run on the UI thread, hands to its callback later (an answer of
    // the engine's that comes in a later turn of the loop). Not for the UI thread itself.
    template <class T>
    Result<T> query_async(std::function<void(std::function<void(Result<T>)>)> start) {
        if (is_current()) return fail("this question cannot be answered on the UI thread");
        auto reply = std::make_shared<Reply<T>>();
        auto answer = reply->future();
        const bool queued = m_queue.post([reply, start = std::move(start)] {
            start([reply](Result<T> value) { reply->answer(std::move(value)); });
        });
        if (!queued) return closed();
        reply.reset();
        return answer.get();
    }

    // The loop has ended: queued jobs are dropped (their callers get ShellClosed), new ones refused.
    void close() { m_queue.close(); }

    static tl::unexpected<Error> closed() { return fail(Error::Code::ShellClosed, "the application has ended"); }

private:
    std::thread::id m_thread;
    UiQueue m_queue;
};

// A pointer that only the UI thread may release (an engine object with a reference count of its
// own), held by any thread. Whichever thread drops it, `Release` runs on the UI thread: at once
// there, queued from anywhere else, and not at all once the loop has ended (the engine is going
// with it).
template <class T, void (*Release)(T*)>
class UiHeld {
public:
    UiHeld(UiThread& ui, T* held) : m_ui(ui), m_held(held) {}
    UiHeld(const UiHeld&) = delete;
    UiHeld& operator=(const UiHeld&) = delete;
    ~UiHeld() {
        if (m_held) m_ui.run([held = m_held] { Release(held); });
    }
    T* get() const { return m_held; }

private:
    UiThread& m_ui;
    T* m_held;
};

}  // namespace karvo::shell::gtk
