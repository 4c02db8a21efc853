/*
 * Feeds queued jobs to the GLib main loop through one idle source. post() adds the source when
 * none is scheduled, drain() runs a batch and removes the source once the queue is empty, and
 * close() removes it early. Every member they share is read and written under m_mutex.
 */
#include "shell/gtk/ui_queue.hpp"

#include <glib.h>

namespace karvo::shell::gtk {

UiQueue::~UiQueue() { close(); }

bool UiQueue::post(std::function<void()> job) {
    std::lock_guard lock(m_mutex);
    if (m_closed) return false;
    m_jobs.push_back(std::move(job));
    if (!m_scheduled) {
        m_scheduled = true;
        m_source = g_idle_add_full(G_PRIORITY_DEFAULT, &UiQueue::drain, this, nullptr);
    }
    return true;
}

void UiQueue::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        dropped.swap(m_jobs);
        if (m_scheduled && m_source != 0) g_source_remove(m_source);
        m_scheduled = false;
        m_source = 0;
    }
    // `dropped` is destroyed here, outside the lock.
}

int UiQueue::drain(void* data) {
    auto* self = static_cast<UiQueue*>(data);
    // Run what is queued now; jobs posted meanwhile run in the next round, after other sources.
    std::size_t count;
    {
        std::lock_guard lock(self->m_mutex);
        count = self->m_jobs.size();
    }
    for (; count > 0; --count) {
        std::function<void()> job;
        {
            // Locked for the pop alone: m_mutex is not recursive, so a job that calls post() would
            // deadlock if job() ran under it.
            std::lock_guard lock(self->m_mutex);
            // close() may have emptied the queue since count was taken.
            if (self->m_jobs.empty()) break;
            job = std::move(self->m_jobs.front());
            self->m_jobs.pop_front();
        }
        job();
    }
    std::lock_guard lock(self->m_mutex);
    if (!self->m_jobs.empty() && !self->m_closed) return G_SOURCE_CONTINUE;
    self->m_scheduled = false;
    self->m_source = 0;
    return G_SOURCE_REMOVE;
}

}  // namespace karvo::shell::gtk
