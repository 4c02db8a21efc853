#include "measured_run.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace karvo::bench {
namespace {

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

std::string tail(const fs::path& path, std::size_t bytes) {
    const std::string text = read_text(path);
    return text.size() > bytes ? "..." + text.substr(text.size() - bytes) : text;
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

// CPU time used so far by the whole tree below `root`.
double tree_cpu_ms(pid_t root) {
    double total = 0;
    for (const pid_t pid : process_tree(root, true)) total += read_memory(pid).cpu_ms;
    return total;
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

// ---- what the program reports ----------------------------------------------------------------

// The "mark <step> <ns>" lines among the complete lines of `output`, up to its first
// "loaded <ns>" line, and that line's time.
struct Report {
    std::optional<long long> loaded_ns;
    std::vector<std::pair<std::string, long long>> marks;
};

Report read_report(const std::string& output) {
    Report report;
    for (std::size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = output.substr(at, end - at);
        long long value = 0;
        char step[64];
        if (std::sscanf(line.c_str(), "loaded %lld", &value) == 1) {
            report.loaded_ns = value;
            break;
        }
        if (std::sscanf(line.c_str(), "mark %63s %lld", step, &value) == 2) report.marks.emplace_back(step, value);
    }
    return report;
}

// ---- a started program -----------------------------------------------------------------------

// The measured program, started from a clean fork+exec in `home`'s folders: its standard output
// to be read here, its standard error kept in a file of `home`.
class Child {
public:
    Child(const Launch& launch, const PrivateHome& home) : m_log(home.root() / "stderr.log") {
        const std::vector<std::string> env = home.environment();
        std::vector<char*> envp;
        for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        std::string exe_text = launch.exe.string();
        std::vector<std::string> args = launch.args;
        std::vector<char*> argv{exe_text.data()};
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const int err = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err < 0) throw std::runtime_error("cannot create " + m_log.string());

        // Everything the child needs is prepared above: after fork only async-signal-safe calls.
        m_start_ns = monotonic_ns();
        m_pid = ::fork();
        if (m_pid < 0) throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            // Nothing else of the runner's reaches the program: not the stand-in service's
            // sockets, which are not close-on-exec.
            ::close_range(3, ~0U, 0);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err);
        m_out = out[0];
    }
    ~Child() {
        end();
        ::close(m_out);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    long long start_ns() const { return m_start_ns; }
    bool exited() const { return m_exited; }
    int status() const { return m_status; }
    const std::string& received() const { return m_received; }

    // Reads what the program writes until it reports "loaded <ns>", ends, or the timeout passes.
    std::optional<long long> wait_loaded() {
        const auto deadline = std::chrono::steady_clock::now() + load_timeout;
        while (!m_exited) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            if (read_some(std::min<long long>(left.count(), 100), true) == Read::closed)
                std::this_thread::sleep_for(10ms);
            if (const auto loaded = read_report(m_received).loaded_ns) return loaded;
            m_exited = ::waitpid(m_pid, &m_status, WNOHANG) == m_pid;
        }
        // What it wrote just before it ended still counts.
        while (m_exited && read_some(0, true) == Read::some) {
        }
        return read_report(m_received).loaded_ns;
    }

    // Reads and drops what the program writes for `duration`: the engine's processes share its
    // standard output, and a full pipe would stall them.
    void drain_for(std::chrono::duration<double> duration) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(duration);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            if (read_some(left.count(), false) == Read::closed) {
                // Every writer has closed the pipe: nothing more to drain, just wait.
                std::this_thread::sleep_for(left);
                return;
            }
        }
    }

    // Drains what the program writes until it ends by itself or the timeout passes; `keep` keeps
    // it with what was received.
    bool wait_exit(std::chrono::milliseconds timeout, bool keep = false) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!m_exited && std::chrono::steady_clock::now() < deadline) {
            if (read_some(50, keep) == Read::closed) std::this_thread::sleep_for(10ms);
            m_exited = ::waitpid(m_pid, &m_status, WNOHANG) == m_pid;
        }
        return m_exited;
    }

    // Ends the program, unless it has ended, and every helper of its.
    void end() {
        if (m_ended) return;
        end_tree(m_pid, m_exited);  // helpers may outlive even a program that ended on its own
        m_ended = true;
    }

    // How the program ended: "exit status N" or "signal N".
    std::string how_ended() const {
        return WIFEXITED(m_status) ? "exit status " + std::to_string(WEXITSTATUS(m_status))
                                   : "signal " + std::to_string(WTERMSIG(m_status));
    }

    // Why no "loaded" line came.
    std::string not_loaded() const {
        return m_exited ? "ended before its page was shown (" + how_ended() + ")"
                        : "no page shown within " + std::to_string(load_timeout.count()) + " s";
    }

    // `what` went wrong, with the end of the program's standard error.
    std::string with_errors(const std::string& what) const {
        const std::string errors = tail(m_log, 2000);
        return what + (errors.empty() ? "; nothing on stderr" : "; its stderr ends:\n" + errors);
    }

private:
    enum class Read { some, none, closed };  // `closed`: every writer has closed the pipe

    // Waits up to `timeout_ms` for output and reads it, kept or dropped.
    Read read_some(long long timeout_ms, bool keep) {
        pollfd reading{m_out, POLLIN, 0};
        if (::poll(&reading, 1, static_cast<int>(timeout_ms)) <= 0) return Read::none;
        char buffer[4096];
        const ssize_t count = ::read(m_out, buffer, sizeof buffer);
        if (count <= 0) return Read::closed;
        if (keep) m_received.append(buffer, static_cast<std::size_t>(count));
        return Read::some;
    }

    fs::path m_log;
    pid_t m_pid = -1;
    int m_out = -1;
    long long m_start_ns = 0;
    std::string m_received;
    bool m_exited = false;
    int m_status = 0;
    bool m_ended = false;
};

// The process tree's memory and CPU time, and with an idle window its CPU time over that window.
void measure_tree(Child& child, const Options& options, Sample& sample) {
    for (const pid_t pid : process_tree(child.pid(), true)) {
        ProcessFigures memory = read_memory(pid);
        if (pid == child.pid()) memory.name = "(ui)";
        sample.pss_mib += memory.pss_mib;
        sample.rss_mib += memory.rss_mib;
        sample.cpu_ms += memory.cpu_ms;
        sample.processes.push_back(std::move(memory));
    }
    if (options.idle_seconds <= 0) return;
    const double before = tree_cpu_ms(child.pid());
    child.drain_for(std::chrono::duration<double>(options.idle_seconds));
    sample.idle_cpu_ms = (tree_cpu_ms(child.pid()) - before) * 10.0 / options.idle_seconds;
    // Each process's share, for the breakdown (one that ended meanwhile counts nothing).
    for (auto& process : sample.processes) {
        const ProcessFigures now = read_memory(process.pid);
        if (now.cpu_ms >= process.cpu_ms) {
            process.idle_cpu_ms = (now.cpu_ms - process.cpu_ms) * 10.0 / options.idle_seconds;
        }
    }
}

}  // namespace

std::optional<double> Sample::mark(std::string_view step) const {
    const auto found = std::find_if(marks.begin(), marks.end(), [&](const Mark& m) { return m.step == step; });
    if (found == marks.end()) return std::nullopt;
    return found->ms;
}

PrivateHome::PrivateHome() {
    std::string pattern = (fs::temp_directory_path() / "karvo-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    m_root = pattern;
    for (const char* name : {"home", "config", "data", "cache", "runtime"}) fs::create_directories(m_root / name);
    fs::permissions(m_root / "runtime", fs::perms::owner_all);
}

PrivateHome::~PrivateHome() {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

std::vector<std::string> PrivateHome::environment() const {
    const std::map<std::string, fs::path> replaced = {
        {"HOME", m_root / "home"},
        {"XDG_CONFIG_HOME", config()},
        {"XDG_DATA_HOME", data()},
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

// The program's own memory map as `maps` (<variant>-<round>.smaps), and its web processes' beside
// it: <variant>.web-<round>.smaps for the first, <variant>.web2-<round>.smaps and so on for others.
void keep_maps(pid_t program, const fs::path& maps) {
    std::ofstream(maps) << read_text(fs::path("/proc") / std::to_string(program) / "smaps");
    const std::string stem = maps.stem().string();
    const auto dash = stem.rfind('-');
    int web = 0;
    for (const pid_t pid : process_tree(program, false)) {
        if (read_memory(pid).name != "WebKitWebProces") continue;
        ++web;
        const std::string kind = web == 1 ? ".web" : ".web" + std::to_string(web);
        const fs::path file = maps.parent_path() / (stem.substr(0, dash) + kind + stem.substr(dash) + ".smaps");
        std::ofstream(file) << read_text(fs::path("/proc") / std::to_string(pid) / "smaps");
    }
}

std::optional<Sample> run_once(const Launch& launch, const Options& options, std::string& failure,
                               const fs::path& maps_file) {
    PrivateHome home;
    if (launch.prepare) launch.prepare(home);
    Child child(launch, home);
    const auto loaded_ns = child.wait_loaded();
    if (!loaded_ns) {
        failure = child.with_errors(child.not_loaded());
        return std::nullopt;
    }
    const auto since_start_ms = [&](long long ns) { return static_cast<double>(ns - child.start_ns()) / 1e6; };
    Sample sample;
    sample.startup_ms = since_start_ms(*loaded_ns);
    for (const auto& [step, ns] : read_report(child.received()).marks) {
        if (!sample.mark(step)) sample.marks.push_back({step, since_start_ms(ns)});
    }
    child.drain_for(std::chrono::duration<double>(options.settle_seconds));
    if (!maps_file.empty()) keep_maps(child.pid(), maps_file);
    measure_tree(child, options, sample);
    return sample;
}

bool run_to_end(const Launch& launch, const PrivateHome& home, std::string& failure) {
    if (launch.prepare) launch.prepare(home);
    Child child(launch, home);
    if (!child.wait_loaded()) {
        failure = child.with_errors(child.not_loaded());
        return false;
    }
    if (!child.wait_exit(load_timeout)) {
        failure = child.with_errors("still running " + std::to_string(load_timeout.count()) + " s after its page");
        return false;
    }
    if (!WIFEXITED(child.status()) || WEXITSTATUS(child.status()) != 0) {
        failure = child.with_errors("ended with " + child.how_ended());
        return false;
    }
    return true;
}

std::optional<std::string> run_day(const Launch& launch, std::chrono::milliseconds timeout, std::string& failure) {
    PrivateHome home;
    if (launch.prepare) launch.prepare(home);
    Child child(launch, home);
    if (!child.wait_loaded()) {
        failure = child.with_errors(child.not_loaded());
        return std::nullopt;
    }
    if (!child.wait_exit(timeout, true)) {
        failure =
            child.with_errors("the day was not over within " +
                              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s");
        return std::nullopt;
    }
    if (!WIFEXITED(child.status()) || WEXITSTATUS(child.status()) != 0) {
        failure = child.with_errors("ended with " + child.how_ended());
        return std::nullopt;
    }
    return child.received();
}

}  // namespace karvo::bench
