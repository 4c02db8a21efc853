// Runs karvo-bench-app and karvo-bench-bare (found next to this program) in turn and compares
// how long each takes from exec to its page shown, how much memory its whole process tree holds
// once settled, and how much CPU time the tree uses while nobody touches it. Two starts are
// measured:
//
//   the sign-in window (no saved sign-in): the program against the bare window showing the
//   sign-in page, as it is and with the web process sandbox that the program always has (the
//   reference the targets are measured against). The program's service is an address nobody
//   listens on, as when the machine is offline; the same start with the stand-in service
//   reachable, whose configuration call makes a TLS connection, is shown beside it;
//
//   a saved sign-in: the program from exec to its main window showing the service page, against
//   the bare window, sandboxed, showing the same page of the same stand-in service with the same
//   session cookie. The program's account lookup is a round trip the bare window does not make:
//   the start has to hide it behind work it does anyway. Where the program's time goes is shown
//   step by step.
//
// Needs a display (DISPLAY) and a session bus (DBUS_SESSION_BUS_ADDRESS); scripts/bench.sh
// provides both, private to the run, and the development certificates.
//
//   karvo-bench-startup --certs DIR [--rounds N] [--settle SECONDS] [--idle SECONDS] [--verbose]
//                       [--app PATH] [--bare PATH] [--before PATH] [--maps DIR]
//
// --certs names the folder with ca.pem, server.pem and server.key (scripts/make-dev-certs.sh DIR)
// for the stand-in service, which runs inside this process. --app and --bare measure other builds
// of the two programs instead, e.g. a variant of the program being tried out; they must take the
// same arguments and print the same "loaded <CLOCK_MONOTONIC ns>" line (and "mark <step> <ns>"
// lines for the steps). --before adds another build of the program to both starts, in the same
// rounds, and compares the program against it: how a lever is measured (build the program without
// it, pass that build as --before). --maps keeps the measured program's own memory map of every
// run, taken when its memory is measured, as DIR/<variant>-<round>.smaps, and its web process's
// as DIR/<variant>.web-<round>.smaps; bench/startup/maps.py tells where two variants' memory
// differs, mapping by mapping (e.g. `maps.py DIR app.web bare+sandbox.web`).
//
// --day [NAVIGATIONS POPUPS DOWNLOADS TOOLS] measures a day of use instead (day.hpp): the program
// on a saved sign-in, 300 navigations, 30 pop-ups, 30 downloads and 30 find and zoom cycles unless
// told otherwise. Its find and zoom are typed with xdotool, so it needs a window manager that
// hands the window the keyboard (scripts/bench.sh starts one for it).
//
// Each measured program gets fresh private HOME and XDG_* folders, removed after its run, so no
// run sees another's caches or cookies and nothing is written to a real home. A saved sign-in is
// a copy of the folders one signed-in run of the program left.

#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "day.hpp"
#include "measured_run.hpp"
#include "report.hpp"
#include "saved_sign_in.hpp"

namespace {

using namespace karvo::bench;

// Round 0 is the warm-up: printed, not kept.
void measure(Variant& variant, const Options& options, int round) {
    const std::string label = round == 0 ? "warm-up" : "round " + std::to_string(round);
    std::string failure;
    fs::path maps;
    if (!options.maps.empty()) maps = options.maps / (variant.name + "-" + std::to_string(round) + ".smaps");
    auto sample = run_once(variant.launch, options, failure, maps);
    if (!sample) {
        std::printf("%-8s %-12s FAILED: %s\n", label.c_str(), variant.name.c_str(), failure.c_str());
        std::fflush(stdout);
        ++variant.failures;
        return;
    }
    print_sample(label, variant, *sample, options.verbose);
    sample->round = round;
    if (round > 0) variant.samples.push_back(std::move(*sample));
}

// The program against the build without the lever being measured, when there is one.
void compare_with_before(const Variant& app, const Variant* before) {
    if (before == nullptr) return;
    compare(app, *before, false);
}

void print_sign_in_summary(const Variant& app, const Variant& bare, const Variant& sandboxed, const Variant& online,
                           const Variant* before, const Options& options) {
    std::printf("\n== The sign-in window (no saved sign-in)\n\n"
                "Start-up: from fork+exec to the sign-in page shown and loaded. Memory and CPU: the whole\n"
                "process tree, %.1f s later; idle CPU: what the tree used in the %.1f s after that, per 10 s.\n"
                "%d measured rounds after 1 warm-up round.\n\n",
                options.settle_seconds, options.idle_seconds, options.rounds);
    std::vector<const Variant*> variants{&app, &bare, &sandboxed, &online};
    if (before != nullptr) variants.push_back(before);
    print_table(variants);
    compare(app, sandboxed, true);
    compare(app, bare, false);
    // The reference's page cannot call the program, so it never connects: what the program's own
    // call to a reachable service adds (the TLS backend's trust store, the connection) shows here.
    compare(online, sandboxed, false);
    compare_with_before(app, before);
    std::printf("\nMedian memory per kind of process:\n");
    for (const Variant* variant : variants) print_memory_breakdown(*variant);
}

void print_saved_sign_in_summary(const Variant& app, const Variant& bare, const Variant* before) {
    std::printf("\n== A saved sign-in\n\n"
                "Start-up: from fork+exec to the main window showing the service page, loaded (%s: the bare\n"
                "window, sandboxed, showing that page with the same session cookie). Memory and CPU as above.\n\n",
                bare.name.c_str());
    std::vector<const Variant*> variants{&app, &bare};
    if (before != nullptr) variants.push_back(before);
    print_table(variants);
    compare(app, bare, true, saved_startup_ratio_target);
    compare_with_before(app, before);
    std::printf("\nMedian memory per kind of process:\n");
    for (const Variant* variant : variants) print_memory_breakdown(*variant);
    std::printf("\nWhere the time of %s goes (medians over %zu runs: of the time from exec to each step's\n"
                "end, and of each step's own duration; the durations need not add up to the median start-up):\n",
                app.name.c_str(), app.samples.size());
    print_steps(app, saved_sign_in_steps);
    if (before != nullptr) {
        std::printf("\nAnd of %s:\n", before->name.c_str());
        print_steps(*before, saved_sign_in_steps);
    }
}

void usage() {
    std::fprintf(
        stderr,
        "usage: karvo-bench-startup --certs DIR [--rounds N] [--settle SECONDS] [--idle SECONDS] [--verbose]\n"
        "                           [--app PATH] [--bare PATH] [--before PATH] [--maps DIR] [--saved-only]\n"
        "       karvo-bench-startup --certs DIR --day [NAVIGATIONS POPUPS DOWNLOADS TOOLS] [--app PATH]\n"
        "  Needs DISPLAY and DBUS_SESSION_BUS_ADDRESS; scripts/bench.sh provides both, and the certificates.\n");
}

std::optional<Options> parse_options(int argc, char** argv, std::optional<DayOptions>& day) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--day") {
            day.emplace();
            if (i + 4 < argc && argv[i + 1][0] != '-') {
                day->navigations = std::atoi(argv[i + 1]);
                day->popups = std::atoi(argv[i + 2]);
                day->downloads = std::atoi(argv[i + 3]);
                day->tools = std::atoi(argv[i + 4]);
                i += 4;
                if (day->navigations < 0 || day->popups < 0 || day->downloads < 0 || day->tools < 0)
                    return std::nullopt;
            }
        } else if (arg == "--rounds" && i + 1 < argc) {
            options.rounds = std::atoi(argv[++i]);
        } else if (arg == "--settle" && i + 1 < argc) {
            options.settle_seconds = std::atof(argv[++i]);
        } else if (arg == "--idle" && i + 1 < argc) {
            options.idle_seconds = std::atof(argv[++i]);
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--saved-only") {
            options.saved_only = true;
        } else if (arg == "--maps" && i + 1 < argc) {
            options.maps = fs::absolute(argv[++i]);
        } else if (arg == "--app" && i + 1 < argc) {
            options.app = fs::absolute(argv[++i]);
        } else if (arg == "--bare" && i + 1 < argc) {
            options.bare = fs::absolute(argv[++i]);
        } else if (arg == "--before" && i + 1 < argc) {
            options.before = fs::absolute(argv[++i]);
        } else if (arg == "--certs" && i + 1 < argc) {
            options.certs = fs::absolute(argv[++i]);
        } else {
            return std::nullopt;
        }
    }
    if (options.rounds < 1 || options.settle_seconds < 0 || options.idle_seconds < 0 || options.certs.empty())
        return std::nullopt;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<DayOptions> day;
    const auto parsed = parse_options(argc, argv, day);
    if (!parsed) {
        usage();
        return 2;
    }
    const Options& options = *parsed;
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "karvo-bench-startup: needs a display and a session bus (run scripts/bench.sh)\n");
        return 2;
    }
    // No accessibility bus for windows nobody reads aloud; the caller may still say otherwise.
    ::setenv("NO_AT_BRIDGE", "1", 0);
    // Helpers that lose their parent are handed to the runner, so that none is left running.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path app = options.app.empty() ? here / "karvo-bench-app" : options.app;
    const fs::path bare = options.bare.empty() ? here / "karvo-bench-bare" : options.bare;
    for (const fs::path& exe : {app, bare, options.before}) {
        if (!exe.empty() && ::access(exe.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "karvo-bench-startup: %s is missing\n", exe.c_str());
            return 2;
        }
    }

    if (day) {
        try {
            SavedSignIn saved(options.certs);
            saved.seed(app);
            Launch launch = saved.app(app);
            launch.args.insert(launch.args.end(),
                               {"--day", std::to_string(day->navigations), std::to_string(day->popups),
                                std::to_string(day->downloads), std::to_string(day->tools)});
            const auto started = std::chrono::steady_clock::now();
            std::string failure;
            const auto output = run_day(launch, std::chrono::minutes(day->minutes), failure);
            if (!output) {
                std::fprintf(stderr, "karvo-bench-startup: the day of use failed: %s\n", failure.c_str());
                return 1;
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            return print_day(*output, *day, seconds) ? 0 : 1;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "karvo-bench-startup: %s\n", error.what());
            return 1;
        }
    }

    // Kept until the end: the runs of the saved sign-in use its service and its folders.
    std::optional<SavedSignIn> saved;
    std::vector<Variant> variants;
    try {
        saved.emplace(options.certs);
        saved->seed(app);
        // The first three are the sign-in window's, the next two the saved sign-in's, then the
        // sign-in window's with the service reachable, then the build without the lever in each
        // start.
        variants = {
            {"app", {app, {}, {}}, {}, 0},
            {"bare", {bare, {}, {}}, {}, 0},
            {"bare+sandbox", {bare, {"--sandbox"}, {}}, {}, 0},
            {"app-saved", saved->app(app), {}, 0},
            {"page+sandbox", saved->bare(bare), {}, 0},
            {"app-online", saved->signed_out(app), {}, 0},
        };
        if (!options.before.empty()) {
            variants.push_back({"before", {options.before, {}, {}}, {}, 0});
            variants.push_back({"before-saved", saved->app(options.before), {}, 0});
        }
        // The saved sign-in's start alone, for a quicker look at the start that most users make.
        const auto measured = [&](std::size_t i) { return !options.saved_only || i == 3 || i == 4 || i == 7; };
        for (std::size_t i = 0; i < variants.size(); ++i) {
            if (measured(i)) measure(variants[i], options, 0);
        }
        for (int round = 1; round <= options.rounds; ++round) {
            // Rotating which goes first keeps a drift in the machine's load from favouring one.
            for (std::size_t i = 0; i < variants.size(); ++i) {
                const std::size_t which = (i + std::size_t(round)) % variants.size();
                if (measured(which)) measure(variants[which], options, round);
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "karvo-bench-startup: %s\n", error.what());
        return 1;
    }
    const bool with_before = variants.size() > 6;
    if (!options.saved_only) {
        print_sign_in_summary(variants[0], variants[1], variants[2], variants[5], with_before ? &variants[6] : nullptr,
                              options);
    }
    print_saved_sign_in_summary(variants[3], variants[4], with_before ? &variants[7] : nullptr);
    int failures = 0;
    for (const Variant& variant : variants) failures += variant.failures;
    return failures > 0 ? 1 : 0;
}
