// Runs the built lqwall as a sysop does from a shell or a script: standard
// output and standard error apart (pipes, so no colour unless a test asks
// for a terminal through PtySession), an exit status, and optionally a
// limit on the size of the files it may write, which makes every write of
// a new file fail the way a full disk does.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/door_run.h"

namespace lqwall_test {

struct Result {
    int code = -1;
    std::string out, err;
};

struct Options {
    std::vector<std::string> env = {"LC_ALL=C.UTF-8"};
    std::string input;
    bool no_file_writes = false;  // RLIMIT_FSIZE 0: a new file cannot get a byte
};

inline Result run(const std::vector<std::string> &args, const Options &o = {}) {
    int out[2], err[2], in[2];
    if (pipe(out) != 0 || pipe(err) != 0 || pipe(in) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1]}) close(fd);
        for (const std::string &e : o.env) putenv(const_cast<char *>(e.c_str()));
        if (o.no_file_writes) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit none = {0, 0};
            setrlimit(RLIMIT_FSIZE, &none);
        }
        std::vector<char *> argv{const_cast<char *>(LQWALL_BINARY)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(LQWALL_BINARY, argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    close(in[0]);
    if (!o.input.empty()) {
        [[maybe_unused]] ssize_t n = write(in[1], o.input.data(), o.input.size());
    }
    close(in[1]);
    Result r;
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0 && poll(fds, 2, 60000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

inline std::string id_of(const std::string &list_out, int position) {
    // " 1  3fa9c2e  Name..." : the id follows the position.
    std::string key = (position < 10 ? " " : "") + std::to_string(position) + "  ";
    size_t at = list_out.find(key);
    while (at != std::string::npos && at != 0 && list_out[at - 1] != '\n') at = list_out.find(key, at + 1);
    return at == std::string::npos ? "" : list_out.substr(at + key.size(), 7);
}

}  // namespace lqwall_test
