#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace karvo::view {

// A pool of worker threads that grows whenever a job arrives and no worker is idle, so a job
// that waits (a service call with a 20-second timeout, a timer) never keeps other jobs from
// starting. Workers idle for `idle_timeout` end. Jobs are detached: nobody waits for them.
class ElasticPool {
public:
    explicit ElasticPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
    ~ElasticPool();  // lets running jobs finish, drops queued ones

    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    void submit(std::function<void()> job);

private:
    void work();

    std::chrono::milliseconds m_idle_timeout;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_all_done;
    std::deque<std::function<void()>> m_jobs;
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

}  // namespace karvo::view
