#pragma once

// The figures of the runs, printed: each run as it ends, and per scenario the medians, the
// comparison of the program against its references with the targets, the memory per kind of
// process, and where the time of a start goes.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "measured_run.hpp"

namespace karvo::bench {

// Start-up against the reference: the sign-in window's, and the saved sign-in's, whose account
// lookup has to hide behind work the start does anyway.
constexpr double startup_ratio_target = 1.10;
constexpr double saved_startup_ratio_target = 1.05;
constexpr double memory_margin_target_mib = 10.0;
constexpr double idle_cpu_margin_target_ms = 10.0;  // per 10 s without input

// One step of a start, between two moments the program reports: the marks of its trace, "exec"
// (the fork+exec, at 0) and "loaded" (the page shown and loaded).
struct Step {
    std::string_view name;
    std::string_view from;
    std::string_view to;
};

double median(std::vector<double> values);
// The medians of the step's duration over the variant's runs that reported both ends; nothing
// when none did.
std::optional<double> median_step(const Variant& variant, const Step& step);

// One run, as it ends. Round 0 is the warm-up.
void print_sample(const std::string& label, const Variant& variant, const Sample& sample, bool verbose);

// min/median/max of start-up and PSS, and the other medians, of each variant.
void print_table(std::span<const Variant* const> variants);

// The program against one reference: medians, and the medians of the differences within a round.
// With targets, each figure says whether it meets its own.
void compare(const Variant& app, const Variant& reference, bool targets,
             double ratio_target = startup_ratio_target);

// Median PSS, RSS, CPU time and idle CPU per kind of process.
void print_memory_breakdown(const Variant& variant);

// Per step: the median time from exec to its end, and its median duration.
void print_steps(const Variant& variant, std::span<const Step> steps);

}  // namespace karvo::bench
