#pragma once

// Named moments of the program's own work (the steps of a start, say), for a measuring harness to
// time. Nothing is recorded unless a sink is set, which the program itself never does: a mark is
// then a load of a null pointer. The sink gets the step's name and the CLOCK_MONOTONIC time of
// the mark in nanoseconds, on whichever thread made the mark.

#include <string_view>

namespace karvo::trace {

using Sink = void (*)(std::string_view step, long long monotonic_ns);

// Sets (or with nullptr removes) the one sink; any thread may mark meanwhile.
void set_sink(Sink sink);
void mark(std::string_view step);

}  // namespace karvo::trace
