// Nodes that add a comment to one wall at the same moment: how the lock's
// queue scales. Prints its figures; asserts nothing.
//
// Each trial forks N nodes in a fresh data directory under TMPDIR (or /tmp);
// they wait at a gate, and once it opens each adds one comment with the
// door's writeit(). The time is from the gate's opening until the last node
// has ended. For each N:
//   - lone adds a node: the trial's time over N, in units of one node adding
//     alone (N = 1, the same fork, gate and end) (target at 64: at most 1.2);
//   - the system calls a node, counted by strace -c over a whole trial less
//     a trial of no nodes (the parent's fork and wait for each node
//     included, for a lone add as for a crowd), and of them flock (target at 64: at most twice a lone
//     add's);
//   - whether the wall holds the seven newest comments and every node was
//     told the truth (its comment stored exactly when it was told so).
//
// Also, for the crowd's trials: how long the lock was held and the
// handoff, from one node's release to the next one's taking (medians), the
// longest wait, and the nodes that only the periodic look let in (the
// sleep before their taking ran out: no wake-up came when their turn did;
// a sleep that runs out while a holder is slow is no fault). --nodes shows
// every node's, with the time from the gate to the first taking and from
// the last release to the last node's end.
//
//     build/bench_crowd [N ...]          (default 1 16 64)
//     build/bench_crowd --trial N DIR    (one trial, for strace; prints its figures)
//     build/bench_crowd --nodes N        (one trial, every node's wait on a line)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "wall/lordlock.h"
#include "wall/paths.h"
#include "wall/wall.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string temp_root() {
    const char *tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// What one node told of its add.
struct NodeReport {
    int node = 0;
    bool stored = false;
    long wait_us = 0;          // in the lock's wait
    int woken = 0, looks = 0;  // sleeps ended by the file followed, by the time running out
    int found = 0;             // the lock taken after a sleep that ran out: no event woke it
    int64_t got_us = 0;        // the lock taken (monotonic clock)
    int64_t done_us = 0;       // the lock given back
};

struct Trial {
    double ms = 0;
    std::vector<NodeReport> nodes;  // in the order they got the lock
    int64_t gate_us = 0, end_us = 0;  // the gate opened, the last node reaped
    int told_stored = 0;  // nodes that were told their comment is on the wall
    bool truthful = false;  // the wall is the newest seven of those, and no more
};

// One trial in a fresh directory: n nodes at a gate, one comment each.
Trial run_trial(int n, const std::string &dir) {
    Trial t;
    if (!wall_set_paths(dir.c_str())) return t;
    int gate[2], told[2];
    if (pipe(gate) != 0 || pipe(told) != 0) return t;
    std::vector<pid_t> pids;
    for (int node = 0; node < n; ++node) {
        pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            close(told[0]);
            char c;
            if (read(gate[0], &c, 1) < 0) _exit(1);
            LQUIPDATA &current = wall_state().current;
            std::memset(&current, 0, sizeof current);
            std::snprintf(current.name, sizeof current.name, "Node %d", node);
            std::snprintf(current.location, sizeof current.location, "Crowdville");
            std::snprintf(current.buffer, sizeof current.buffer, "comment of node %d", node);
            const bool ok = writeit().ok();
            const LockWaitRecord w = lock_last_wait();
            // One short write: the pipe keeps it whole among the others'.
            char line[128];
            int len = std::snprintf(line, sizeof line, "%c%d %ld %d %d %d %lld %lld\n", ok ? '+' : '-', node, w.wait_us,
                                    w.woken, w.timed_out, w.found_by_look ? 1 : 0, w.taken_at_us, w.released_at_us);
            [[maybe_unused]] ssize_t wrote = write(told[1], line, static_cast<size_t>(len));
            _exit(ok ? 0 : 1);
        }
        pids.push_back(pid);
    }
    close(gate[0]);
    close(told[1]);
    const auto t0 = Clock::now();
    close(gate[1]);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    const auto t1 = Clock::now();
    t.ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    // steady_clock is the monotonic clock the lock's times are on.
    t.gate_us = std::chrono::duration_cast<std::chrono::microseconds>(t0.time_since_epoch()).count();
    t.end_us = std::chrono::duration_cast<std::chrono::microseconds>(t1.time_since_epoch()).count();

    std::string all;
    char buf[4096];
    for (ssize_t got; (got = read(told[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(got));
    close(told[0]);
    std::set<std::string> stored;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
        NodeReport r;
        long long got = 0, done = 0;
        char sign = 0;
        if (std::sscanf(line.c_str(), "%c%d %ld %d %d %d %lld %lld", &sign, &r.node, &r.wait_us, &r.woken, &r.looks,
                        &r.found, &got, &done) != 8)
            continue;
        r.stored = sign == '+';
        r.got_us = got;
        r.done_us = done;
        if (r.stored) stored.insert("comment of node " + std::to_string(r.node));
        t.nodes.push_back(r);
    }
    std::sort(t.nodes.begin(), t.nodes.end(),
              [](const NodeReport &a, const NodeReport &b) { return a.got_us < b.got_us; });
    t.told_stored = static_cast<int>(stored.size());
    std::vector<LQUIPDATA> wall = wall_read();
    t.truthful = wall.size() == std::min<size_t>(7, stored.size());
    for (const LQUIPDATA &r : wall) t.truthful = t.truthful && stored.count(std::string(field_text(r.buffer))) == 1;
    return t;
}

bool remove_site(const std::string &dir) {
    unlink((dir + "/LQUIP.DAT").c_str());
    return rmdir(dir.c_str()) == 0;
}

std::string make_site() {
    std::string templ = temp_root() + "/bench_crowd.XXXXXX";
    if (!mkdtemp(templ.data())) return {};
    return templ;
}

// Of a trial's nodes: those a look had to find, the longest wait, and the
// handoffs (from a release to the next node's taking).
struct Waits {
    int found_by_look = 0, looks = 0;
    long longest_wait_us = 0;
    std::vector<double> handoff_us, held_us;
};

Waits waits_of(const Trial &t) {
    Waits w;
    for (size_t i = 0; i < t.nodes.size(); ++i) {
        const NodeReport &r = t.nodes[i];
        if (r.found) ++w.found_by_look;
        w.looks += r.looks;
        w.longest_wait_us = std::max(w.longest_wait_us, r.wait_us);
        w.held_us.push_back(static_cast<double>(r.done_us - r.got_us));
        if (i > 0) w.handoff_us.push_back(static_cast<double>(r.got_us - t.nodes[i - 1].done_us));
    }
    return w;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// strace -c over one trial of n nodes: every call, and flock's.
struct Calls {
    bool ok = false;
    long all = 0, flock = 0;
};

Calls count_calls(const char *self, int n) {
    Calls c;
    const std::string dir = make_site();
    if (dir.empty()) return c;
    const std::string out = dir + ".strace";
    const std::string command = "strace -f -qq -c -o " + out + " " + self + " --trial " + std::to_string(n) + " " +
                                dir + " > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        remove_site(dir);
        return c;
    }
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        // "% time  seconds  usecs/call  calls  [errors]  syscall"
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.size() < 5 || f[0].find_first_not_of("0123456789.") != std::string::npos) continue;
        const long calls = std::atol(f[3].c_str());
        if (f.back() == "total") c.all = calls, c.ok = true;
        if (f.back() == "flock") c.flock = calls;
    }
    unlink(out.c_str());
    remove_site(dir);
    return c;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--nodes") == 0) {
        const std::string dir = make_site();
        if (dir.empty()) return 1;
        Trial t = run_trial(std::max(1, std::atoi(argv[2])), dir);
        remove_site(dir);
        std::printf("%.3f ms, %d stored, %s; in the order served (us from the first taking):\n", t.ms, t.told_stored,
                    t.truthful ? "truthful" : "UNTRUTHFUL");
        if (!t.nodes.empty())
            std::printf("  the first taking %.3f ms after the gate opened; the last node reaped %.3f ms after the last "
                        "release\n",
                        (t.nodes.front().got_us - t.gate_us) / 1000.0, (t.end_us - t.nodes.back().done_us) / 1000.0);
        const int64_t first = t.nodes.empty() ? 0 : t.nodes.front().got_us;
        for (size_t i = 0; i < t.nodes.size(); ++i) {
            const NodeReport &r = t.nodes[i];
            std::printf("  node %2d: waited %7ld, woken %d, looks %d%s, took at %7lld, held %5lld, handoff %5lld\n",
                        r.node, r.wait_us, r.woken, r.looks, r.found ? " (found by the look)" : "", static_cast<long long>(r.got_us - first),
                        static_cast<long long>(r.done_us - r.got_us),
                        static_cast<long long>(i > 0 ? r.got_us - t.nodes[i - 1].done_us : 0));
        }
        return t.truthful ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "--trial") == 0) {
        Trial t = run_trial(std::atoi(argv[2]), argv[3]);
        std::printf("%.3f ms, %d stored, %s\n", t.ms, t.told_stored, t.truthful ? "truthful" : "UNTRUTHFUL");
        remove_site(argv[3]);
        return t.truthful ? 0 : 1;
    }
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::max(1, std::atoi(argv[i])));
    if (sizes.empty()) sizes = {1, 16, 64};
    if (std::find(sizes.begin(), sizes.end(), 1) == sizes.end()) sizes.insert(sizes.begin(), 1);

    std::map<int, double> per_node_ms;
    std::map<int, bool> all_true;
    std::map<int, Waits> waits;  // over all the trials of a size
    for (int n : sizes) {
        const int trials = n == 1 ? 41 : 7;
        std::vector<double> times;
        bool truthful = true;
        for (int i = 0; i < trials; ++i) {
            const std::string dir = make_site();
            if (dir.empty()) {
                std::perror("bench_crowd: mkdtemp");
                return 1;
            }
            Trial t = run_trial(n, dir);
            truthful = truthful && t.truthful && t.told_stored == n;
            times.push_back(t.ms);
            remove_site(dir);
            const Waits w = waits_of(t);
            Waits &all = waits[n];
            all.found_by_look += w.found_by_look;
            all.looks += w.looks;
            all.longest_wait_us = std::max(all.longest_wait_us, w.longest_wait_us);
            all.handoff_us.insert(all.handoff_us.end(), w.handoff_us.begin(), w.handoff_us.end());
            all.held_us.insert(all.held_us.end(), w.held_us.begin(), w.held_us.end());
        }
        per_node_ms[n] = median(times) / n;
        all_true[n] = truthful;
    }
    const bool have_strace = std::system("strace -V > /dev/null 2>&1") == 0;
    std::map<int, Calls> calls;
    if (have_strace) {
        // What the traced program costs before any node starts, taken off.
        const Calls start = count_calls(argv[0], 0);
        for (int n : sizes) {
            calls[n] = count_calls(argv[0], n);
            calls[n].ok = calls[n].ok && start.ok;
            calls[n].all -= start.all;
            calls[n].flock -= start.flock;
        }
    }

    const double lone = per_node_ms[1];
    const Calls &lone_calls = calls[1];
    std::printf("nodes adding one comment each at once, in-process (writeit), median trial; a lone add: %.3f ms\n", lone);
    for (int n : sizes) {
        const double ratio = per_node_ms[n] / lone;
        std::printf("  %3d nodes: %7.3f ms a node = %5.2f lone adds%s; ", n, per_node_ms[n], ratio,
                    n == 64 ? (ratio <= 1.2 ? " (target at most 1.2: met)" : " (target at most 1.2: MISSED)") : "");
        const Calls &c = calls[n];
        if (c.ok) {
            const double a = static_cast<double>(c.all) / n, f = static_cast<double>(c.flock) / n;
            const double times = lone_calls.ok ? a / (static_cast<double>(lone_calls.all)) : 0;
            std::printf("system calls a node %7.1f (%4.2fx a lone add's%s), flock %6.1f; ", a, times,
                        n == 64 ? (times <= 2.0 ? "; target at most 2x: met" : "; target at most 2x: MISSED") : "", f);
        } else {
            std::printf("system calls not counted%s; ", have_strace ? " (the traced trial failed)" : " (no strace)");
        }
        std::printf("%s\n", all_true[n] ? "every node stored and told the truth, the newest seven kept"
                                         : "SOME NODE WAS NOT SERVED OR TOLD WRONG");
        const Waits &w = waits[n];
        if (n > 1)
            std::printf("             lock held %.0f us, handoff %.0f us (medians); longest wait %.1f ms; "
                        "nodes that only the periodic look let in %d (sleeps that ran out %d) in %d trials\n",
                        median(w.held_us), median(w.handoff_us), w.longest_wait_us / 1000.0, w.found_by_look, w.looks,
                        n == 1 ? 41 : 7);
    }
    return 0;
}
