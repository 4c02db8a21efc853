/*
 * Turns the samples collected for each variant into text on standard output: a line per run, a
 * table of all variants, a comparison of two, and breakdowns by process name and by start-up step.
 * The summaries rest on spread, mostly on its median, so a single odd run moves them little. No
 * state is kept between calls, so the printing functions can be called in any order. An empty set
 * of values gives zeros in spread, which is why callers test for missing samples before they
 * divide or print.
 */
#include "report.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

namespace karvo::bench {
namespace {

struct Spread {
    double min = 0, median = 0, max = 0;
};

// Takes its values by copy because it sorts them. An even count has no middle value, so the two
// around the middle are averaged: 4, 1, 3, 2 gives min 1, median 2.5, max 4.
Spread spread(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median, values.back()};
}

// The field is any callable that gives a number for a sample, so derived values such as a process
// count work as well as plain members.
template <class F>
Spread spread_of(const Variant& variant, F field) {
    std::vector<double> values;
    for (const auto& sample : variant.samples) values.push_back(field(sample));
    return spread(values);
}

// Gives 0 for a variant without samples, so check for them before using the result as a divisor.
double median_of(const Variant& variant, double Sample::*field) {
    return spread_of(variant, [field](const Sample& sample) { return sample.*field; }).median;
}

// When the sample reached the moment, in ms from exec.
std::optional<double> time_of(const Sample& sample, std::string_view moment) {
    // Sample times are counted from the start of the program, so this moment is zero by
    // definition. It and "loaded" are answered before the marks are searched, so a mark of either
    // name would not be seen.
    if (moment == "exec") return 0.0;
    if (moment == "loaded") return sample.startup_ms;
    return sample.mark(moment);
}

// A step with either end unreported has no duration, rather than one of 0. With marks at 120.0 and
// 180.5 ms it takes 60.5 ms; the result is negative if the program reached the second moment
// first.
std::optional<double> step_ms(const Sample& sample, const Step& step) {
    const auto from = time_of(sample, step.from);
    const auto to = time_of(sample, step.to);
    if (!from || !to) return std::nullopt;
    return *to - *from;
}

}  // namespace

double median(std::vector<double> values) { return spread(std::move(values)).median; }

// The median of each run's own duration, which can differ from the difference between the median
// end and the median start. Runs that lack either moment are left out, and the result is empty
// when no run has both.
std::optional<double> median_step(const Variant& variant, const Step& step) {
    std::vector<double> values;
    for (const auto& sample : variant.samples) {
        if (const auto ms = step_ms(sample, step)) values.push_back(*ms);
    }
    if (values.empty()) return std::nullopt;
    return median(std::move(values));
}

void print_sample(const std::string& label, const Variant& variant, const Sample& sample, bool verbose) {
    std::printf("%-8s %-12s start-up %7.1f ms   PSS %6.1f MiB   RSS %6.1f MiB   CPU %6.0f ms   idle CPU %5.0f ms/10 s"
                "   %zu processes\n",
                label.c_str(), variant.name.c_str(), sample.startup_ms, sample.pss_mib, sample.rss_mib, sample.cpu_ms,
                sample.idle_cpu_ms, sample.processes.size());
    if (verbose) {
        for (const auto& process : sample.processes) {
            // A process whose memory could not be read holds zeros in those fields; printing them
            // would look like a measurement.
            if (process.readable) {
                std::printf(
                    "           %7d %-16s PSS %6.1f MiB   RSS %6.1f MiB   CPU %6.0f ms   idle CPU %5.0f ms/10 s\n",
                    process.pid, process.name.c_str(), process.pss_mib, process.rss_mib, process.cpu_ms,
                    process.idle_cpu_ms);
            } else {
                std::printf("           %7d %-16s (memory not readable)\n", process.pid, process.name.c_str());
            }
        }
        if (!sample.marks.empty()) {
            std::printf("           marks:");
            for (const auto& mark : sample.marks) std::printf(" %s %.1f", mark.step.c_str(), mark.ms);
            std::printf(" (ms from exec)\n");
        }
    }
    // Runs take many seconds, and redirected output is buffered, so without the flush a finished
    // run's line could appear much later.
    std::fflush(stdout);
}

void print_table(std::span<const Variant* const> variants) {
    std::printf("%-12s  %-27s  %-27s  %-8s  %-8s  %-9s  %-9s  %s\n", "", "start-up ms min/med/max",
                "PSS MiB min/med/max", "RSS med", "CPU med", "idle med", "processes", "failed");
    for (const Variant* variant : variants) {
        if (variant->samples.empty()) {
            // The empty string printed at width 82 is padding that carries the failure count
            // across the unused columns.
            std::printf("%-12s  no successful run%*s%d\n", variant->name.c_str(), 82, "", variant->failures);
            continue;
        }
        const Spread time = spread_of(*variant, [](const Sample& s) { return s.startup_ms; });
        const Spread pss = spread_of(*variant, [](const Sample& s) { return s.pss_mib; });
        // Counted as a double because the median of an even number of runs may fall between two
        // counts: 5 and 6 processes give 5.5, which %g prints as such.
        const Spread count = spread_of(*variant, [](const Sample& s) { return double(s.processes.size()); });
        std::printf("%-12s  %7.1f / %7.1f / %7.1f  %7.1f / %7.1f / %7.1f  %5.1f Mi  %5.0f ms  %6.0f ms  %9g  %d\n",
                    variant->name.c_str(), time.min, time.median, time.max, pss.min, pss.median, pss.max,
                    median_of(*variant, &Sample::rss_mib), median_of(*variant, &Sample::cpu_ms),
                    median_of(*variant, &Sample::idle_cpu_ms), count.median, variant->failures);
    }
}

// The runs of one round are seconds apart, so they suffer less from a change in the machine's
// load: the medians of the differences within a round go with the medians of all runs.
void compare(const Variant& app, const Variant& reference, bool targets, double ratio_target) {
    std::printf("\n%s against %s%s\n", app.name.c_str(), reference.name.c_str(),
                targets ? " (the targets' reference)" : "");
    // Without samples the medians would be 0 and the ratios below would divide by zero.
    if (app.samples.empty() || reference.samples.empty()) {
        std::printf("  not enough successful runs to compare.\n");
        return;
    }
    // Without targets the verdict is an empty string, so the same format lines serve both cases. A
    // value equal to its target counts as met.
    const auto verdict = [&](bool met) { return targets ? (met ? "met" : "MISSED") : ""; };
    const double time_ratio = median_of(app, &Sample::startup_ms) / median_of(reference, &Sample::startup_ms);
    std::printf("  start-up  median / median      %7.3fx          target <= %.2fx         %s\n", time_ratio,
                ratio_target, verdict(time_ratio <= ratio_target));
    // Memory and idle CPU are compared by difference, not ratio; a positive margin means the app
    // uses more than the reference.
    const double pss_margin = median_of(app, &Sample::pss_mib) - median_of(reference, &Sample::pss_mib);
    const double idle_margin = median_of(app, &Sample::idle_cpu_ms) - median_of(reference, &Sample::idle_cpu_ms);
    std::printf("  memory    PSS median - median  %+7.1f MiB       target <= %+.1f MiB       %s\n", pss_margin,
                memory_margin_target_mib, verdict(pss_margin <= memory_margin_target_mib));
    std::printf("  idle CPU  median - median      %+7.0f ms/10 s   target <= %+.0f ms/10 s   %s\n", idle_margin,
                idle_cpu_margin_target_ms, verdict(idle_margin <= idle_cpu_margin_target_ms));
    // PSS splits shared pages among every process mapping them, other programs on the machine
    // included; RSS and CPU time do not depend on what else runs, which helps read a noisy result.
    std::printf("  for reference: RSS %+.1f MiB; start-up CPU time %.3fx\n",
                median_of(app, &Sample::rss_mib) - median_of(reference, &Sample::rss_mib),
                median_of(app, &Sample::cpu_ms) / median_of(reference, &Sample::cpu_ms));
    std::vector<double> ratios, margins;
    for (const auto& a : app.samples) {
        for (const auto& b : reference.samples) {
            // Pairs runs by round number, not by position, so a failed run on one side drops only
            // its own round. For 520 against 500 ms and 780 against 750 ms, both ratios are 1.04
            // although the second round was slower.
            if (a.round != b.round) continue;
            ratios.push_back(a.startup_ms / b.startup_ms);
            margins.push_back(a.pss_mib - b.pss_mib);
        }
    }
    std::printf("  median within a round: start-up %.3fx, PSS %+.1f MiB\n", spread(ratios).median,
                spread(margins).median);
}

// Works in two stages: processes of the same name are summed within each run, then the median of
// those sums is taken across runs. Two helpers of 30 and 20 MiB in one run count as 50; with 54 in
// another run, the median is 52.
void print_memory_breakdown(const Variant& variant) {
    std::map<std::string, std::vector<Sample>> by_name;
    for (const auto& sample : variant.samples) {
        std::map<std::string, Sample> per_run;
        for (const auto& process : sample.processes) {
            // A Sample serves as the accumulator and starts at zero on first use of a name. Only
            // the four sums and the process list are filled; the list is kept for its length.
            Sample& sum = per_run[process.name];
            sum.pss_mib += process.pss_mib;
            sum.rss_mib += process.rss_mib;
            sum.cpu_ms += process.cpu_ms;
            sum.idle_cpu_ms += process.idle_cpu_ms;
            sum.processes.push_back(process);
        }
        for (auto& [name, sum] : per_run) by_name[name].push_back(std::move(sum));
    }
    std::printf("  %s\n", variant.name.c_str());
    for (const auto& [name, samples] : by_name) {
        std::vector<double> pss, rss, cpu, idle, count;
        for (const auto& sum : samples) {
            pss.push_back(sum.pss_mib);
            rss.push_back(sum.rss_mib);
            cpu.push_back(sum.cpu_ms);
            idle.push_back(sum.idle_cpu_ms);
            count.push_back(static_cast<double>(sum.processes.size()));
        }
        // A run without a process of this name adds no zero to the medians, so the closing count
        // of runs tells how many they rest on.
        std::printf(
            "    %-16s x%-2g  PSS %6.1f MiB   RSS %6.1f MiB   CPU %6.0f ms   idle %5.0f ms/10 s   (in %zu of %zu "
            "runs)\n",
            name.c_str(), spread(count).median, spread(pss).median, spread(rss).median, spread(cpu).median,
            spread(idle).median, samples.size(), variant.samples.size());
    }
}

// "Ends at" uses every run that reached the step's last moment, "takes" only those with both
// moments, so the two columns may rest on different runs.
void print_steps(const Variant& variant, std::span<const Step> steps) {
    std::printf("  %-22s %9s %9s   %s\n", "step", "ends at", "takes", "between");
    for (const Step& step : steps) {
        std::vector<double> ends;
        for (const auto& sample : variant.samples) {
            if (const auto at = time_of(sample, step.to)) ends.push_back(*at);
        }
        const auto takes = median_step(variant, step);
        const std::string between = std::string(step.from) + " .. " + std::string(step.to);
        if (ends.empty() || !takes) {
            std::printf("  %-22s %9s %9s   %s (not reported)\n", std::string(step.name).c_str(), "-", "-",
                        between.c_str());
            continue;
        }
        std::printf("  %-22s %6.1f ms %6.1f ms   %s\n", std::string(step.name).c_str(), median(ends), *takes,
                    between.c_str());
    }
}

}  // namespace karvo::bench
