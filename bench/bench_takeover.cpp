// How soon a crowd of waiters gets past a lock holder that was killed.
// Prints its figures; asserts nothing.
//
// Each trial: one node takes the wall's lock, fifteen nodes start adding a
// comment and line up for it, the holder is killed with SIGKILL. The
// take-over is the time from the kill until the first waiter's new wall is
// in place, less the stale delay that a leftover lock must wait out; the
// target is about half a second. Also printed: how long until all fifteen
// are served. Runs in fresh directories under TMPDIR (or /tmp).
//
//     build/bench_takeover [trials] [stale delay in ms]
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wall/lordlock.h"
#include "wall/paths.h"
#include "wall/store.h"
#include "wall/wall.h"

namespace {

constexpr int kWaiters = 15;

int64_t mono_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Each waiter writes the moment its wall is in place into one pipe.
int admissions[2];

void note_admission(const std::vector<LQUIPDATA> &) {
    int64_t at = mono_us();
    [[maybe_unused]] ssize_t w = write(admissions[1], &at, sizeof at);
}

}  // namespace

int main(int argc, char **argv) {
    int trials = argc > 1 ? std::atoi(argv[1]) : 5;
    int stale_ms = argc > 2 ? std::atoi(argv[2]) : 3000;
    if (trials < 1) trials = 1;
    if (stale_ms < 1) stale_ms = 3000;
    const char *tmp = std::getenv("TMPDIR");
    lock_set_timeouts(stale_ms, 0);
    std::printf("%d waiters, holder killed, stale delay %.3f s, %d trials\n", kWaiters, stale_ms / 1000.0, trials);

    double slowest = 0, slowest_all = 0;
    int failures = 0;
    for (int trial = 1; trial <= trials; ++trial) {
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_takeover.XXXXXX";
        if (!mkdtemp(templ.data()) || !wall_set_paths(templ.c_str()) || pipe(admissions) != 0) {
            std::perror("set-up");
            return 1;
        }
        int ready[2];
        if (pipe(ready) != 0) return 1;
        pid_t holder = fork();
        if (holder == 0) {
            close(ready[0]);
            char c = get_access_hard(wall_paths().datafile) ? 'y' : 'n';
            [[maybe_unused]] ssize_t w = write(ready[1], &c, 1);
            for (;;) pause();
        }
        close(ready[1]);
        char c = 0;
        if (read(ready[0], &c, 1) != 1 || c != 'y') return 1;
        close(ready[0]);

        std::vector<pid_t> waiters;
        for (int i = 0; i < kWaiters; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                close(admissions[0]);
                store_set_commit_hook(note_admission);
                std::memset(&wall_state().current, 0, sizeof wall_state().current);
                std::snprintf(wall_state().current.name, sizeof wall_state().current.name, "Waiter %d", i);
                std::snprintf(wall_state().current.buffer, sizeof wall_state().current.buffer, "comment of waiter %d", i);
                _exit(writeit().ok() ? 0 : 1);
            }
            waiters.push_back(pid);
        }
        close(admissions[1]);
        // Every waiter in the queue first.
        for (int i = 0; i < 2000 && lock_queue_entries(wall_paths().datafile) < kWaiters; ++i) {
            struct timespec nap = {0, 5 * 1000000L};
            nanosleep(&nap, nullptr);
        }

        const int64_t killed_at = mono_us();
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        std::vector<int64_t> times;
        int64_t at;
        while (read(admissions[0], &at, sizeof at) == static_cast<ssize_t>(sizeof at)) times.push_back(at);
        close(admissions[0]);
        for (pid_t pid : waiters) {
            int status = 0;
            waitpid(pid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
        }
        if (times.empty()) {
            std::printf("  trial %d: nobody got the lock\n", trial);
            ++failures;
        } else {
            std::sort(times.begin(), times.end());
            double take_over = (times.front() - killed_at) / 1e6 - stale_ms / 1000.0;
            double all = (times.back() - killed_at) / 1e6;
            slowest = std::max(slowest, take_over);
            slowest_all = std::max(slowest_all, all);
            std::printf("  trial %d: take-over %.3f s after the stale delay; all %zu served %.3f s after the kill\n",
                        trial, take_over, times.size(), all);
        }
        unlink((templ + "/LQUIP.DAT").c_str());
        rmdir(templ.c_str());
    }
    std::printf("slowest take-over: %.3f s after the stale delay (target: about 0.5 s); slowest to serve all: %.3f s; "
                "waiters that stored nothing: %d\n",
                slowest, slowest_all, failures);
    return 0;
}
