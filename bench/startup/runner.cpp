// Runs karvo-bench-app and karvo-bench-bare (found next to this program) in turn and compares
// how long each takes from exec to its page shown, how much memory its whole process tree holds
// once settled, and how much CPU time the tree uses while nobody touches it. The bare window runs
// twice: as it is, and with the web process sandbox that the program always has (the reference
// the targets are measured against). Needs a display (DISPLAY) and a session bus
// (DBUS_SESSION_BUS_ADDRESS); scripts/bench.sh provides both, private to the run.
//
//   karvo-bench-startup [--rounds N] [--settle SECONDS] [--idle SECONDS] [--verbose] [--app PATH]
//                       [--bare PATH]
//
// --app and --bare measure other builds of the two programs instead, e.g. a variant of the
// program being tried out; they must print the same "loaded <CLOCK_MONOTONIC ns>" line.
//
// Each measured program gets fresh private HOME and XDG_* folders, removed after its run, so no
// run sees another's caches or cookies and nothing is written to a real home.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto load_timeout = 30s;
constexpr double startup_ratio_target = 1.10;
constexpr double memory_margin_target_mib = 10.0;
constexpr double idle_cpu_margin_target_ms = 10.0;  // per 10 s without input

struct Options {
    int rounds = 5;
    double settle_seconds = 3.0;
    double idle_seconds = 10.0;  // after settling: the CPU time used meanwhile, per 10 s; 0: not measured
    bool verbose = false;
    fs::path app, bare;  // empty: the ones next to the runner
};

struct ProcessFigures {
    pid_t pid = 0;
    std::string name;  // the process's comm, or "(ui)" for the measured program itself
    double pss_mib = 0;
    double rss_mib = 0;
    double cpu_ms = 0;       // user + system time so far, with that of children it has reaped
    double idle_cpu_ms = 0;  // what it used in the idle window, per 10 s
    bool readable = false;
};

struct Sample {
    int round = 0;
    double startup_ms = 0;
    double pss_mib = 0;
    double rss_mib = 0;
    double cpu_ms = 0;
    double idle_cpu_ms = 0;  // per 10 s of the idle window
    std::vector<ProcessFigures> processes;
};

struct Variant {
    std::string name;
    fs::path exe;
    std::vector<std::string> args;
    std::vector<Sample> samples;
    int failures = 0;
};

long long monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- the process tree, from /proc ----------------------------------------------------------

// Every process's parent, read from /proc/<pid>/stat. The command name in there may hold spaces
// and parentheses, so the fields are counted from the last ')'.
std::multimap<pid_t, pid_t> children_by_parent() {
    std::multimap<pid_t, pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return children;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        const std::string stat = read_text(fs::path("/proc") / entry->d_name / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;  // gone meanwhile
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2) {
            children.emplace(static_cast<pid_t>(parent), static_cast<pid_t>(pid));
        }
    }
    ::closedir(proc);
    return children;
}

// `root` and everything below it, parents before children.
std::vector<pid_t> process_tree(pid_t root, bool include_root) {
    const auto children = children_by_parent();
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const auto [first, last] = children.equal_range(tree[i]);
        for (auto it = first; it != last; ++it) tree.push_back(it->second);
    }
    if (!include_root) tree.erase(tree.begin());
    return tree;
}

ProcessFigures read_memory(pid_t pid) {
    ProcessFigures memory;
    memory.pid = pid;
    const fs::path dir = fs::path("/proc") / std::to_string(pid);
    memory.name = read_text(dir / "comm");
    if (!memory.name.empty() && memory.name.back() == '\n') memory.name.pop_back();
    // Fields 14 to 17 of stat: utime, stime, cutime, cstime, counted from the state (field 3).
    const std::string stat = read_text(dir / "stat");
    if (const auto close = stat.rfind(')'); close != std::string::npos) {
        std::istringstream fields(stat.substr(close + 1));
        std::string skipped;
        for (int field = 3; field < 14 && fields >> skipped; ++field) {
        }
        long long ticks = 0, total = 0;
        for (int field = 14; field <= 17 && fields >> ticks; ++field) total += ticks;
        memory.cpu_ms = static_cast<double>(total) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    std::ifstream rollup(dir / "smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        long kib = 0;
        if (std::sscanf(line.c_str(), "Rss: %ld kB", &kib) == 1) {
            memory.rss_mib = kib / 1024.0;
            memory.readable = true;
        } else if (std::sscanf(line.c_str(), "Pss: %ld kB", &kib) == 1) {
            memory.pss_mib = kib / 1024.0;
        }
    }
    return memory;
}

// Ends everything this runner started: the measured program first with SIGTERM, as a session
// would, then whatever is still alive below the runner (it is the subreaper of all of them, so
// even orphaned helpers are found and reaped here) with SIGKILL. A child already reaped is not
// signalled: its pid may belong to someone else by now.
void end_tree(pid_t child, bool child_reaped) {
    if (!child_reaped) ::kill(child, SIGTERM);
    const auto terminate_deadline = std::chrono::steady_clock::now() + 5s;
    bool child_gone = child_reaped;
    while (!child_gone && std::chrono::steady_clock::now() < terminate_deadline) {
        child_gone = ::waitpid(child, nullptr, WNOHANG) == child;
        if (!child_gone) std::this_thread::sleep_for(10ms);
    }
    // The engine's helpers end by themselves once the program is gone; give them a moment so the
    // next run does not start beside them. Orphans become the runner's children and are reaped
    // here; their zombies would otherwise count as processes left.
    const auto grace_deadline = std::chrono::steady_clock::now() + 2s;
    const auto kill_deadline = grace_deadline + 3s;
    for (;;) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        const auto left = process_tree(::getpid(), false);
        if (left.empty()) return;
        const auto now = std::chrono::steady_clock::now();
        if (now >= kill_deadline) {
            std::fprintf(stderr, "karvo-bench-startup: %zu processes would not end\n", left.size());
            return;
        }
        if (now >= grace_deadline) {
            for (const pid_t pid : left) ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(20ms);
    }
}

// ---- one run ---------------------------------------------------------------------------------

// Fresh private HOME and XDG_* folders for one run.
class PrivateHome {
public:
    PrivateHome() {
        std::string pattern = (fs::temp_directory_path() / "karvo-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
        m_root = pattern;
        for (const char* name : {"home", "config", "data", "cache", "runtime"}) fs::create_directories(m_root / name);
        fs::permissions(m_root / "runtime", fs::perms::owner_all);
    }
    ~PrivateHome() {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    const fs::path& root() const { return m_root; }

    // The runner's environment with the folders replaced.
    std::vector<std::string> environment() const {
        const std::map<std::string, fs::path> replaced = {
            {"HOME", m_root / "home"},
            {"XDG_CONFIG_HOME", m_root / "config"},
            {"XDG_DATA_HOME", m_root / "data"},
            {"XDG_CACHE_HOME", m_root / "cache"},
            {"XDG_RUNTIME_DIR", m_root / "runtime"},
        };
        std::vector<std::string> env;
        for (char** item = environ; *item; ++item) {
            const std::string entry = *item;
            if (!replaced.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
        }
        for (const auto& [name, path] : replaced) env.push_back(name + "=" + path.string());
        return env;
    }

private:
    fs::path m_root;
};

std::string tail(const fs::path& path, std::size_t bytes) {
    const std::string text = read_text(path);
    return text.size() > bytes ? "..." + text.substr(text.size() - bytes) : text;
}

// Reads and drops what the program writes for `duration`: the engine's processes share its
// standard output, and a full pipe would stall them.
void drain_for(int fd, std::chrono::duration<double> duration) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(duration);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd reading{fd, POLLIN, 0};
        if (::poll(&reading, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        if (::read(fd, buffer, sizeof buffer) <= 0) {
            // Every writer has closed the pipe: nothing more to drain, just wait.
            std::this_thread::sleep_for(left);
            return;
        }
    }
}

// CPU time used so far by the whole tree below `root`.
double tree_cpu_ms(pid_t root) {
    double total = 0;
    for (const pid_t pid : process_tree(root, true)) total += read_memory(pid).cpu_ms;
    return total;
}

std::optional<Sample> run_once(const Variant& variant, const Options& options, std::string& failure) {
    PrivateHome home;
    const fs::path log = home.root() / "stderr.log";
    const std::vector<std::string> env = home.environment();
    std::vector<char*> envp;
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::string exe_text = variant.exe.string();
    std::vector<std::string> args = variant.args;
    std::vector<char*> argv{exe_text.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0) throw std::runtime_error("cannot create " + log.string());

    // Everything the child needs is prepared above: after fork only async-signal-safe calls.
    const long long start_ns = monotonic_ns();
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err);

    // Wait for the "loaded <ns>" line, or the child's end, or the timeout.
    std::optional<long long> loaded_ns;
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + load_timeout;
    bool exited = false;
    int status = 0;
    while (!loaded_ns && !exited) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd reading{out[0], POLLIN, 0};
        const int ready = ::poll(&reading, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        if (ready > 0) {
            char buffer[256];
            const ssize_t count = ::read(out[0], buffer, sizeof buffer);
            if (count > 0) received.append(buffer, static_cast<std::size_t>(count));
        }
        for (std::size_t at = 0, end; (end = received.find('\n', at)) != std::string::npos; at = end + 1) {
            long long value = 0;
            if (std::sscanf(received.c_str() + at, "loaded %lld", &value) == 1) {
                loaded_ns = value;
                break;
            }
        }
        if (!loaded_ns) exited = ::waitpid(child, &status, WNOHANG) == child;
    }

    std::optional<Sample> sample;
    if (loaded_ns) {
        drain_for(out[0], std::chrono::duration<double>(options.settle_seconds));
        Sample measured;
        measured.startup_ms = static_cast<double>(*loaded_ns - start_ns) / 1e6;
        for (const pid_t pid : process_tree(child, true)) {
            ProcessFigures memory = read_memory(pid);
            if (pid == child) memory.name = "(ui)";
            measured.pss_mib += memory.pss_mib;
            measured.rss_mib += memory.rss_mib;
            measured.cpu_ms += memory.cpu_ms;
            measured.processes.push_back(std::move(memory));
        }
        if (options.idle_seconds > 0) {
            const double before = tree_cpu_ms(child);
            drain_for(out[0], std::chrono::duration<double>(options.idle_seconds));
            measured.idle_cpu_ms = (tree_cpu_ms(child) - before) * 10.0 / options.idle_seconds;
            // Each process's share, for the breakdown (one that ended meanwhile counts nothing).
            for (auto& process : measured.processes) {
                const ProcessFigures now = read_memory(process.pid);
                if (now.cpu_ms >= process.cpu_ms) {
                    process.idle_cpu_ms = (now.cpu_ms - process.cpu_ms) * 10.0 / options.idle_seconds;
                }
            }
        }
        sample = std::move(measured);
    } else if (exited) {
        failure = "ended before its page was shown (" +
                  (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                     : "signal " + std::to_string(WTERMSIG(status))) +
                  ")";
    } else {
        failure = "no page shown within " + std::to_string(load_timeout.count()) + " s";
    }
    end_tree(child, exited);  // helpers may outlive even a program that ended on its own
    ::close(out[0]);
    if (!sample) {
        const std::string errors = tail(log, 2000);
        failure += errors.empty() ? "; nothing on stderr" : "; its stderr ends:\n" + errors;
    }
    return sample;
}

// ---- figures ---------------------------------------------------------------------------------

struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median, values.back()};
}

template <class F>
Spread spread_of(const Variant& variant, F field) {
    std::vector<double> values;
    for (const auto& sample : variant.samples) values.push_back(field(sample));
    return spread(values);
}

void print_sample(const char* round, const Variant& variant, const Sample& sample, bool verbose) {
    std::printf("%-8s %-12s start-up %7.1f ms   PSS %6.1f MiB   RSS %6.1f MiB   CPU %6.0f ms   idle CPU %5.0f ms/10 s"
                "   %zu processes\n",
                round, variant.name.c_str(), sample.startup_ms, sample.pss_mib, sample.rss_mib, sample.cpu_ms,
                sample.idle_cpu_ms, sample.processes.size());
    if (!verbose) return;
    for (const auto& process : sample.processes) {
        if (process.readable) {
            std::printf("           %7d %-16s PSS %6.1f MiB   RSS %6.1f MiB   CPU %6.0f ms\n", process.pid,
                        process.name.c_str(), process.pss_mib, process.rss_mib, process.cpu_ms);
        } else {
            std::printf("           %7d %-16s (memory not readable)\n", process.pid, process.name.c_str());
        }
    }
    std::fflush(stdout);
}

// Round 0 is the warm-up: printed, not kept.
void measure(Variant& variant, const Options& options, int round) {
    const std::string label = round == 0 ? "warm-up" : "round " + std::to_string(round);
    std::string failure;
    auto sample = run_once(variant, options, failure);
    if (!sample) {
        std::printf("%-8s %-12s FAILED: %s\n", label.c_str(), variant.name.c_str(), failure.c_str());
        std::fflush(stdout);
        ++variant.failures;
        return;
    }
    print_sample(label.c_str(), variant, *sample, options.verbose);
    sample->round = round;
    if (round > 0) variant.samples.push_back(std::move(*sample));
}

// Median PSS, RSS, CPU time and idle CPU per kind of process (summed when a run has several of one kind):
// where a difference between the two programs lives.
void print_breakdown(const Variant& variant) {
    std::map<std::string, std::vector<Sample>> by_name;
    for (const auto& sample : variant.samples) {
        std::map<std::string, Sample> per_run;
        for (const auto& process : sample.processes) {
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
        std::printf(
            "    %-16s x%-2g  PSS %6.1f MiB   RSS %6.1f MiB   CPU %6.0f ms   idle %5.0f ms/10 s   (in %zu of %zu "
            "runs)\n",
            name.c_str(), spread(count).median, spread(pss).median, spread(rss).median, spread(cpu).median,
            spread(idle).median, samples.size(), variant.samples.size());
    }
}

double median_of(const Variant& variant, double Sample::*field) {
    std::vector<double> values;
    for (const auto& sample : variant.samples) values.push_back(sample.*field);
    return spread(values).median;
}

// The program against one reference: medians, and the medians of the differences within a round
// (the runs of one round are seconds apart, so they suffer less from a change in the machine's
// load). With targets, each figure says whether it meets its own.
void compare(const Variant& app, const Variant& reference, bool targets) {
    if (app.samples.empty() || reference.samples.empty()) {
        std::printf("\napp against %s: not enough successful runs to compare.\n", reference.name.c_str());
        return;
    }
    const auto verdict = [&](bool met) { return targets ? (met ? "met" : "MISSED") : ""; };
    const double time_ratio = median_of(app, &Sample::startup_ms) / median_of(reference, &Sample::startup_ms);
    const double pss_margin = median_of(app, &Sample::pss_mib) - median_of(reference, &Sample::pss_mib);
    const double idle_margin = median_of(app, &Sample::idle_cpu_ms) - median_of(reference, &Sample::idle_cpu_ms);
    std::printf("\napp against %s%s\n", reference.name.c_str(), targets ? " (the targets' reference)" : "");
    std::printf("  start-up  median / median      %7.3fx          target <= %.2fx         %s\n", time_ratio,
                startup_ratio_target, verdict(time_ratio <= startup_ratio_target));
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
            if (a.round != b.round) continue;
            ratios.push_back(a.startup_ms / b.startup_ms);
            margins.push_back(a.pss_mib - b.pss_mib);
        }
    }
    std::printf("  median within a round: start-up %.3fx, PSS %+.1f MiB\n", spread(ratios).median,
                spread(margins).median);
}

void print_summary(const std::vector<Variant>& variants, const Options& options) {
    std::printf("\nStart-up: from fork+exec to the sign-in page shown and loaded. Memory and CPU: the whole\n"
                "process tree, %.1f s later; idle CPU: what the tree used in the %.1f s after that, per 10 s.\n"
                "%d measured rounds after 1 warm-up round.\n\n",
                options.settle_seconds, options.idle_seconds, options.rounds);
    std::printf("%-12s  %-27s  %-27s  %-8s  %-8s  %-9s  %-9s  %s\n", "", "start-up ms min/med/max",
                "PSS MiB min/med/max", "RSS med", "CPU med", "idle med", "processes", "failed");
    for (const Variant& variant : variants) {
        if (variant.samples.empty()) {
            std::printf("%-12s  no successful run%*s%d\n", variant.name.c_str(), 82, "", variant.failures);
            continue;
        }
        const Spread time = spread_of(variant, [](const Sample& s) { return s.startup_ms; });
        const Spread pss = spread_of(variant, [](const Sample& s) { return s.pss_mib; });
        const Spread count = spread_of(variant, [](const Sample& s) { return double(s.processes.size()); });
        std::printf("%-12s  %7.1f / %7.1f / %7.1f  %7.1f / %7.1f / %7.1f  %5.1f Mi  %5.0f ms  %6.0f ms  %9g  %d\n",
                    variant.name.c_str(), time.min, time.median, time.max, pss.min, pss.median, pss.max,
                    median_of(variant, &Sample::rss_mib), median_of(variant, &Sample::cpu_ms),
                    median_of(variant, &Sample::idle_cpu_ms), count.median, variant.failures);
    }
    const Variant& app = variants[0];
    compare(app, variants[2], true);
    compare(app, variants[1], false);
    std::printf("\nMedian memory per kind of process:\n");
    for (const Variant& variant : variants) print_breakdown(variant);
}

void usage() {
    std::fprintf(
        stderr, "usage: karvo-bench-startup [--rounds N] [--settle SECONDS] [--idle SECONDS] [--verbose] [--app PATH]\n"
                "                           [--bare PATH]\n"
                "  Needs DISPLAY and DBUS_SESSION_BUS_ADDRESS; scripts/bench.sh provides both.\n");
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            options.rounds = std::atoi(argv[++i]);
        } else if (arg == "--settle" && i + 1 < argc) {
            options.settle_seconds = std::atof(argv[++i]);
        } else if (arg == "--idle" && i + 1 < argc) {
            options.idle_seconds = std::atof(argv[++i]);
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--app" && i + 1 < argc) {
            options.app = fs::absolute(argv[++i]);
        } else if (arg == "--bare" && i + 1 < argc) {
            options.bare = fs::absolute(argv[++i]);
        } else {
            usage();
            return 2;
        }
    }
    if (options.rounds < 1 || options.settle_seconds < 0 || options.idle_seconds < 0) {
        usage();
        return 2;
    }
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "karvo-bench-startup: needs a display and a session bus (run scripts/bench.sh)\n");
        return 2;
    }
    // No accessibility bus for windows nobody reads aloud; the caller may still say otherwise.
    ::setenv("NO_AT_BRIDGE", "1", 0);
    // Helpers that lose their parent are handed to the runner, so that none is left running.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path bare = options.bare.empty() ? here / "karvo-bench-bare" : options.bare;
    std::vector<Variant> variants{
        {"app", options.app.empty() ? here / "karvo-bench-app" : options.app, {}, {}, 0},
        {"bare", bare, {}, {}, 0},
        {"bare+sandbox", bare, {"--sandbox"}, {}, 0},
    };
    for (const Variant& variant : variants) {
        if (::access(variant.exe.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "karvo-bench-startup: %s is missing\n", variant.exe.c_str());
            return 2;
        }
    }

    try {
        for (auto& variant : variants) measure(variant, options, 0);
        for (int round = 1; round <= options.rounds; ++round) {
            // Rotating which goes first keeps a drift in the machine's load from favouring one.
            for (std::size_t i = 0; i < variants.size(); ++i) {
                measure(variants[(i + std::size_t(round)) % variants.size()], options, round);
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "karvo-bench-startup: %s\n", error.what());
        return 1;
    }
    print_summary(variants, options);
    int failures = 0;
    for (const Variant& variant : variants) failures += variant.failures;
    return failures > 0 ? 1 : 0;
}
