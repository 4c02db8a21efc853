#pragma once

// A day of use: the program on a saved sign-in through a few hundred navigations between the
// service's pages, pop-ups opened and closed, downloads, find and zoom (karvo-bench-app --day),
// and what it holds after the first of ten rounds (the warm-up) and at the end.

#include <optional>
#include <string>

#include "measured_run.hpp"

namespace karvo::bench {

// The program's own process's private dirty memory may grow this much between the warm-up and
// the end of the day.
constexpr double day_growth_target_mib = 2.0;

struct DayOptions {
    int navigations = 300;
    int popups = 30;
    int downloads = 30;
    int tools = 30;    // find and zoom cycles
    int minutes = 20;  // the day is given up after this long
};

// What the program reported at a checkpoint of the day.
struct DayFigures {
    double pss_mib = 0;
    double private_mib = 0;  // its private dirty pages: the heap, without shared pages' shares
    int fds = 0;
    int threads = 0;
    double web_mib = 0;
    int web_processes = 0;
    int views = 0;  // pop-ups' web views not finalised
};

// The figures of `checkpoint` ("warm-up", "end") in the program's output.
std::optional<DayFigures> day_figures(const std::string& output, const std::string& checkpoint);

// Prints the two checkpoints side by side with the targets; false when a target is missed or a
// figure is missing.
bool print_day(const std::string& output, const DayOptions& day, double seconds);

}  // namespace karvo::bench
