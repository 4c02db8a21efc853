/*
 * Runs jobs on detached threads that share one queue, one mutex and two counters. submit() queues
 * a job, then wakes an idle worker or starts a new one; work() takes jobs from the front and runs
 * them with the mutex released. Since nobody joins the threads, the destructor waits for m_threads
 * to reach zero before the members they use go away.
 */
#include "view/runtime.hpp"

#include <thread>

namespace karvo::view {

ElasticPool::ElasticPool(std::chrono::milliseconds idle_timeout) : m_idle_timeout(idle_timeout) {}

ElasticPool::~ElasticPool() {
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_jobs.clear();
    m_wake.notify_all();
    m_all_done.wait(lock, [this] { return m_threads == 0; });
}

void ElasticPool::submit(std::function<void()> job) {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    m_jobs.push_back(std::move(job));
    // A woken worker stays in m_idle until it resumes, so jobs queued earlier are set against it:
    // with one idle worker and one job still waiting, 1 > 1 is false and a new thread starts.
    if (m_idle > m_jobs.size() - 1) {
        m_wake.notify_one();
        return;
    }
    // Counted here under the lock, not in the new thread, so the destructor cannot see zero while
    // a worker is still starting.
    ++m_threads;
    std::thread([this] { work(); }).detach();
}

void ElasticPool::work() {
    std::unique_lock lock(m_mutex);
    while (true) {
        if (m_jobs.empty()) {
            ++m_idle;
            const bool woken = m_wake.wait_for(lock, m_idle_timeout, [this] { return m_stopping || !m_jobs.empty(); });
            --m_idle;
            if (!woken || m_stopping) break;
        }
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // release what the job captured before taking the lock again
        lock.lock();
    }
    --m_threads;
    if (m_threads == 0) m_all_done.notify_all();
}

}  // namespace karvo::view
