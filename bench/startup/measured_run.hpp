#pragma once

// One run of a measured program: private folders, the program started from a clean fork+exec, the
// lines it reports read from its standard output, and its whole process tree read from /proc.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace karvo::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto load_timeout = 30s;

struct Options {
    int rounds = 5;
    double settle_seconds = 3.0;
    double idle_seconds = 10.0;  // after settling: the CPU time used meanwhile, per 10 s; 0: not measured
    bool verbose = false;
    bool saved_only = false;  // only the saved sign-in's start (and its reference, and the build before)
    fs::path app, bare;       // empty: the ones next to the runner
    fs::path before;          // another build of the program, measured beside it (a lever's "before"); may be empty
    fs::path certs;           // the development certificates for the stand-in service
    fs::path maps;            // where each run's memory map of the measured program is kept; empty: nowhere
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

// A moment the program reported on its way to its page: "mark <step> <ns>".
struct Mark {
    std::string step;
    double ms = 0;  // from fork+exec
};

struct Sample {
    int round = 0;
    double startup_ms = 0;
    double pss_mib = 0;
    double rss_mib = 0;
    double cpu_ms = 0;
    double idle_cpu_ms = 0;  // per 10 s of the idle window
    std::vector<ProcessFigures> processes;
    std::vector<Mark> marks;  // in the order reported; a step reported twice counts once, the first time

    // When the step was first reported, in ms from fork+exec.
    std::optional<double> mark(std::string_view step) const;
};

// Fresh private HOME and XDG_* folders, removed with the object.
class PrivateHome {
public:
    PrivateHome();
    ~PrivateHome();
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    const fs::path& root() const { return m_root; }
    fs::path config() const { return m_root / "config"; }  // XDG_CONFIG_HOME
    fs::path data() const { return m_root / "data"; }      // XDG_DATA_HOME
    // The runner's environment with the folders replaced.
    std::vector<std::string> environment() const;

private:
    fs::path m_root;
};

// How to start a measured program.
struct Launch {
    fs::path exe;
    std::vector<std::string> args;
    // Fills the fresh folders before the program starts (a saved sign-in, say); may be empty.
    std::function<void(const PrivateHome&)> prepare;
};

// A measured program and what its runs gave.
struct Variant {
    std::string name;
    Launch launch;
    std::vector<Sample> samples;
    int failures = 0;
};

// Runs the program in fresh folders until it reports "loaded <ns>", lets it settle, reads its
// process tree's memory and CPU time, and its CPU time over the idle window; then ends the tree.
// Nothing, with `failure` saying why, when it never reported.
std::optional<Sample> run_once(const Launch& launch, const Options& options, std::string& failure,
                               const fs::path& maps_file = {});

// Runs the program in `home` (which it leaves for the caller) until it has reported "loaded <ns>"
// and ended by itself with exit status 0, as a program does that is to leave something for the
// next start. False, with `failure` saying why, otherwise.
bool run_to_end(const Launch& launch, const PrivateHome& home, std::string& failure);

// Runs the program in fresh folders until it ends by itself with exit status 0, within `timeout`
// after its page was shown, and returns all it wrote to its standard output. Nothing, with
// `failure` saying why, otherwise.
std::optional<std::string> run_day(const Launch& launch, std::chrono::milliseconds timeout, std::string& failure);

}  // namespace karvo::bench
