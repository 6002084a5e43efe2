// How long the sysop's tool takes to list a full wall, against /bin/true
// started the same way (fork, exec with standard output on a pipe that is
// read to its end, wait), in pairs run back to back in alternating order.
// Prints its figures; asserts nothing.
//
//     build/bench_lqwall [runs [lqwall]]   (default 200 runs of the built tool)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Start to exit, standard output read whole; negative when it failed.
double run(const std::vector<std::string> &args, size_t &bytes) {
    int out[2];
    // The copy dup2 makes on descriptor 1 does not inherit O_CLOEXEC, so after exec the child
    // holds just that one end of the pipe.
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    std::vector<char *> argv;
    // The pointers borrow the strings in args, which outlive the call; the array is built before
    // the clock starts.
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent still held a write end, the read loop below would never see end of file.
    close(out[1]);
    bytes = 0;
    char buf[8192];
    // Reading to the end comes before waitpid: a child whose output overfills the pipe would block
    // in write and never exit.
    for (ssize_t got; (got = read(out[0], buf, sizeof buf)) > 0;) bytes += static_cast<size_t>(got);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // A failed exec arrives here as status 127, so it gives -1 like any other non-zero exit or a
    // death by signal.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// Sorts its own copy, so the caller's order stays. An even count takes the upper middle value:
// index 100 of 200.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    // atoi gives 0 for text that is no number, which max turns into one run.
    const int runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 200);
    const std::string lqwall = argc > 2 ? argv[2] : LQWALL_BINARY;
    char templ[] = "/tmp/bench-lqwall-XXXXXX";
    if (!mkdtemp(templ)) return 1;
    const std::string dir = templ;
    size_t bytes = 0;
    for (int i = 0; i < 7; ++i) {
        std::string text = "`" + std::to_string(i % 10) + "Comment " + std::to_string(i) +
                           " from `+ on `*, loud and `Sly; `Ptime `Tsaid, and a little more";
        if (run({lqwall, "add", "--name", "Caller Number " + std::to_string(i), "--location", "Somewhere, OR", dir,
                 text.substr(0, 80)},
                bytes) < 0) {
            std::fprintf(stderr, "bench_lqwall: lqwall add failed\n");
            return 1;
        }
    }
    const std::vector<std::string> list = {lqwall, "list", dir};
    // Unmeasured rounds, so that first-time loading of both programs stays out of the figures.
    for (int i = 0; i < 5; ++i) run(list, bytes), run({"/bin/true"}, bytes);
    std::vector<double> tool, truth, ratios;
    size_t listed = 0;
    int failed = 0;
    for (int i = 0; i < runs; ++i) {
        size_t b = 0;
        double l, t;
        if (i % 2) {
            t = run({"/bin/true"}, b);
            l = run(list, listed);
        } else {
            l = run(list, listed);
            t = run({"/bin/true"}, b);
        }
        // A pair with one bad half is dropped whole, which keeps the three vectors the same
        // length.
        if (l < 0 || t < 0) {
            ++failed;
            continue;
        }
        tool.push_back(l);
        truth.push_back(t);
        // Pairs of 2/1, 3/3 and 8/4 ms have a median ratio of 2, though their medians are 3 and 3.
        ratios.push_back(l / t);
    }
    // rmdir removes only an empty directory, so the files go first; a name that does not exist is
    // passed over.
    for (const char *f : {"LQUIP.DAT", "LQUIP.CFG", "wall.html"}) unlink((dir + "/" + f).c_str());
    rmdir(dir.c_str());
    if (tool.empty()) {
        std::fprintf(stderr, "bench_lqwall: every run failed\n");
        return 1;
    }
    const double ratio = median(ratios);
    std::printf("lqwall list of a full wall (%zu bytes out), %zu pairs%s\n", listed, tool.size(),
                failed ? " (some runs failed)" : "");
    std::printf("  /bin/true, start to exit, median:   %8.3f ms\n", median(truth));
    std::printf("  lqwall list, start to exit, median: %8.3f ms\n", median(tool));
    std::printf("  lqwall list / /bin/true, pairs:     %8.2f     (target at most 1.60: %s)\n", ratio,
                ratio <= 1.6 ? "met" : "MISSED");
    // A missed target does not change the exit status, but a single failed pair does.
    return failed ? 1 : 0;
}
