#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace karvo::shell::gtk {

// The one way onto the UI thread: jobs posted from any thread run on the GLib main context in the
// order they were posted. A single idle source drains the queue, so jobs keep their order among
// themselves whatever else the loop runs. (g_main_context_invoke is not used: from a worker it can
// run the job on the worker itself, and it overtakes jobs already queued.)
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

}  // namespace karvo::shell::gtk
