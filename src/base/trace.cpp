/*
 * Passes each marked step with a monotonic time in nanoseconds to one process-wide sink; without a
 * sink, a mark returns before reading the clock.
 */
#include "base/trace.hpp"

#include <time.h>

#include <atomic>

namespace karvo::trace {
namespace {

std::atomic<Sink> current_sink{nullptr};

}  // namespace

void set_sink(Sink sink) { current_sink.store(sink, std::memory_order_release); }

void mark(std::string_view step) {
    // Loaded once, so the pointer tested is the one called even if the sink changes meanwhile.
    const Sink sink = current_sink.load(std::memory_order_acquire);
    if (sink == nullptr) return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    sink(step, static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
}

}  // namespace karvo::trace
