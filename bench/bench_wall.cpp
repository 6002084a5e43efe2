// How long adding a comment takes: alone, and with sixteen nodes writing
// the same wall as fast as they can. Prints its figures; asserts nothing.
//
// Alone, the time is the whole writeit(): lock, read the old wall, write and
// flush the new one, rename, unlock. Contended, each node records how long
// each of its writes waited for the lock; the figures are each node's
// longest wait and the longest of all. Runs in a fresh directory under
// TMPDIR (or /tmp), so the disk there is the one measured.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wall/lordlock.h"
#include "wall/paths.h"
#include "wall/wall.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAloneWrites = 200;
constexpr int kNodes = 16;
constexpr int kWritesPerNode = 25;

struct NodeFigures {
    long max_wait_us;
    long total_wait_us;
    int failures;
};

void fill_current(int node, int i) {
    std::memset(&wall_state().current, 0, sizeof wall_state().current);
    std::snprintf(wall_state().current.name, sizeof wall_state().current.name, "Bench node %d", node);
    std::snprintf(wall_state().current.location, sizeof wall_state().current.location, "Benchville");
    std::snprintf(wall_state().current.buffer, sizeof wall_state().current.buffer, "`2Comment %d of node %d, `9with colour", i, node);
}

}  // namespace

int main() {
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_wall.XXXXXX";
    if (!mkdtemp(templ.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    if (!wall_set_paths(templ.c_str())) return 1;

    // Alone.
    std::vector<double> times;
    for (int i = 0; i < kAloneWrites; ++i) {
        fill_current(0, i);
        auto t0 = Clock::now();
        bool ok = writeit().ok();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!ok) std::printf("write %d failed\n", i);
    }
    double sum = 0;
    for (double t : times) sum += t;
    std::printf("one node alone, %d comments: mean %.3f ms, max %.3f ms per comment\n", kAloneWrites,
                sum / times.size(), *std::max_element(times.begin(), times.end()));

    // Sixteen at once.
    int gate[2], results[2];
    if (pipe(gate) != 0 || pipe(results) != 0) return 1;
    std::vector<pid_t> pids;
    for (int node = 0; node < kNodes; ++node) {
        pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            close(results[0]);
            char c;
            if (read(gate[0], &c, 1) < 0) _exit(1);
            NodeFigures f = {0, 0, 0};
            for (int i = 0; i < kWritesPerNode; ++i) {
                fill_current(node, i);
                if (!writeit()) ++f.failures;
                long waited = lock_last_wait_us();
                f.max_wait_us = std::max(f.max_wait_us, waited);
                f.total_wait_us += waited;
            }
            if (write(results[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) _exit(1);
            _exit(0);
        }
        pids.push_back(pid);
    }
    close(gate[0]);
    close(results[1]);
    auto t0 = Clock::now();
    close(gate[1]);
    std::vector<NodeFigures> figures;
    NodeFigures f;
    while (read(results[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f)) figures.push_back(f);
    double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);

    long overall = 0;
    int failures = 0;
    std::printf("%d nodes contending, %d comments each, %.1f ms in all:\n", kNodes, kWritesPerNode, elapsed);
    for (size_t i = 0; i < figures.size(); ++i) {
        std::printf("  node %2zu: longest wait for the lock %7.3f ms, mean %7.3f ms\n", i,
                    figures[i].max_wait_us / 1000.0, figures[i].total_wait_us / 1000.0 / kWritesPerNode);
        overall = std::max(overall, figures[i].max_wait_us);
        failures += figures[i].failures;
    }
    std::printf("longest wait of any node: %.3f ms; writes that failed: %d\n", overall / 1000.0, failures);

    unlink((templ + "/LQUIP.DAT").c_str());
    rmdir(templ.c_str());
    return 0;
}
