/*
 * Picks the figures of the two checkpoints out of the text a day's run wrote, prints them side by
 * side and judges them. print_day goes through the same output separately for the checkpoint
 * lines, the failure total and the failed steps' names. It compares nothing unless both
 * checkpoints are there, and returns true only when its four targets are met and the failure total
 * is exactly zero.
 */
#include "day.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

namespace karvo::bench {

// The first line that starts with the prefix and yields all seven figures wins; a matching line
// that is cut short is passed over and the search goes on. An empty result lets the caller tell
// missing figures from zeros.
std::optional<DayFigures> day_figures(const std::string& output, const std::string& checkpoint) {
    std::istringstream lines(output);
    const std::string prefix = "day " + checkpoint + " ";
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(prefix)) continue;
        DayFigures figures;
        if (std::sscanf(line.c_str() + prefix.size(),
                        "pss=%lf private=%lf fds=%d threads=%d web=%lf web_processes=%d views=%d", &figures.pss_mib,
                        &figures.private_mib, &figures.fds, &figures.threads, &figures.web_mib, &figures.web_processes,
                        &figures.views) == 7) {
            return figures;
        }
    }
    return std::nullopt;
}

namespace {

// Skips the 13 characters of the label, so "day-failures 2" gives 2. A missing total gives -1
// rather than 0, so it cannot pass for a day without failures.
int failed_steps(const std::string& output) {
    const auto at = output.find("day-failures ");
    return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + 13);
}

const char* verdict(bool met) { return met ? "MET" : "MISSED"; }

}  // namespace

bool print_day(const std::string& output, const DayOptions& day, double seconds) {
    std::printf("\n== A day of use\n\n"
                "The main window on a saved sign-in: %d navigations between the service's pages (links, history,\n"
                "reloads, the program's own), %d pop-ups opened and closed, %d downloads, %d find and zoom cycles,\n"
                "in 10 rounds; figures 5 s after the first round (warm-up) and after the last. %.0f s in all.\n\n",
                day.navigations, day.popups, day.downloads, day.tools, seconds);
    const auto warm = day_figures(output, "warm-up");
    const auto end = day_figures(output, "end");
    if (!warm || !end) {
        // When both are missing, the warm-up is the one named.
        std::printf("The program reported no figures for the %s.\n", warm ? "end" : "warm-up");
        return false;
    }
    // The target is on the process's private dirty pages (its heap and the like): its PSS also
    // holds shares of the libraries' pages, which change with how many other processes on the
    // machine map them.
    const double growth = end->private_mib - warm->private_mib;
    // The limit itself still passes: growth from 40.0 to 42.0 MiB is met, to 42.5 MiB is missed.
    const bool memory_met = growth <= day_growth_target_mib;
    const bool fds_met = end->fds <= warm->fds;
    const bool threads_met = end->threads <= warm->threads;
    // Judged against zero, not against the warm-up: one view at both checkpoints shows a change of
    // +0 and still misses.
    const bool views_met = end->views == 0;
    std::printf("%-34s %10s %10s %10s   %s\n", "", "warm-up", "end", "change", "target");
    std::printf("%-34s %10.1f %10.1f %+10.2f   <= +%.0f MiB: %s\n", "program's own process, private MiB",
                warm->private_mib, end->private_mib, growth, day_growth_target_mib, verdict(memory_met));
    std::printf("%-34s %10.1f %10.1f %+10.2f   (reported: moves with other processes' sharing)\n",
                "program's own process, PSS MiB", warm->pss_mib, end->pss_mib, end->pss_mib - warm->pss_mib);
    std::printf("%-34s %10d %10d %+10d   back to warm-up: %s\n", "open file descriptors", warm->fds, end->fds,
                end->fds - warm->fds, verdict(fds_met));
    std::printf("%-34s %10d %10d %+10d   back to warm-up: %s\n", "threads", warm->threads, end->threads,
                end->threads - warm->threads, verdict(threads_met));
    std::printf("%-34s %10d %10d %+10d   none: %s\n", "closed pop-ups' web views alive", warm->views, end->views,
                end->views - warm->views, verdict(views_met));
    std::printf("%-34s %10.1f %10.1f %+10.2f   (reported)\n", "helper processes, PSS MiB", warm->web_mib, end->web_mib,
                end->web_mib - warm->web_mib);
    std::printf("%-34s %10d %10d %+10d\n", "helper processes", warm->web_processes, end->web_processes,
                end->web_processes - warm->web_processes);
    const int failures = failed_steps(output);
    // The -1 of a missing total comes in here too, so steps already reported as failed are still
    // listed.
    if (failures != 0) {
        std::map<std::string, int> failed;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            // Counts by the text after the 11 characters of the label: a step that failed three
            // times gives one line with 3.
            if (line.starts_with("day-failed ")) ++failed[line.substr(11)];
        }
        std::printf("\nSteps of the day that did not finish: %s\n",
                    failures < 0 ? "unknown (the day was not reported to its end)" : std::to_string(failures).c_str());
        for (const auto& [step, times] : failed) std::printf("  %s: %d\n", step.c_str(), times);
    }
    return memory_met && fds_met && threads_met && views_met && failures == 0;
}

}  // namespace karvo::bench
