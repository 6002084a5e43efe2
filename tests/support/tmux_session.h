// A real terminal for the tests: tmux with its own server socket, so a
// user's tmux is never touched. The pane runs one command line and stays on
// the server after the command ends; the command's exit status is written
// to a file as it ends, since tmux sometimes marks a pane dead without ever
// collecting the status. Whatever happens to the test, the command is gone
// before its files are removed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_session.h"

inline bool process_gone(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    // A zombie has ended; only its parent has not looked yet.
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

inline bool have_tmux() { return system("command -v tmux >/dev/null 2>&1") == 0; }

class Tmux {
public:
    explicit Tmux(const TempDir &dir)
        : socket_("lquip-tmux-" + std::to_string(getpid()) + "-" + std::to_string(next_id())),
          exit_file_(dir.file("tmux-pane-exit")) {
        config_ = dir.file("tmux.conf");
        dir.write("tmux.conf", "set -g remain-on-exit on\n");
    }
    ~Tmux() {
        run({"kill-server"});
        if (door_ <= 0) return;
        for (int waited = 0; waited < 5000 && !process_gone(door_); waited += 20) pause(20);
        if (!process_gone(door_)) kill(door_, SIGKILL);
        for (int waited = 0; waited < 2000 && !process_gone(door_); waited += 20) pause(20);
    }
    Tmux(const Tmux &) = delete;
    Tmux &operator=(const Tmux &) = delete;

    bool start(const std::string &dir, const std::string &command) {
        unlink(exit_file_.c_str());
        if (run({"new-session", "-d", "-s", "door", "-x", "80", "-y", "25", "-c", dir, "sh", "-c",
                 command + "; echo $? > " + exit_file_}) != 0)
            return false;
        std::string pid;
        run({"display-message", "-p", "-t", "door", "#{pane_pid}"}, &pid);
        door_ = static_cast<pid_t>(std::atoi(pid.c_str()));
        return door_ > 0;
    }

    // The command's exit code once it has ended, or -1 after the timeout.
    int exit_code(int timeout_ms = 5000) {
        for (int waited = 0; waited <= timeout_ms; waited += 50) {
            std::string code = read_file(exit_file_);
            if (!code.empty() && code.back() == '\n') return std::atoi(code.c_str());
            pause(50);
        }
        return -1;
    }

    // Only a command whose output is wanted gets a pipe: the server that
    // new-session starts would otherwise hold the pipe open for its life.
    int run(const std::vector<std::string> &args, std::string *out = nullptr) {
        int pipefd[2];
        if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(out ? pipefd[1] : null, 1);
            dup2(null, 2);
            dup2(null, 0);
            std::vector<std::string> all = {"tmux", "-L", socket_, "-f", config_};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char *> argv;
            for (std::string &a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("tmux", argv.data());
            _exit(127);
        }
        close(pipefd[1]);
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        close(pipefd[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (out) *out = text;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<std::string> screen() {
        std::string text;
        run({"capture-pane", "-p", "-t", "door"}, &text);
        std::vector<std::string> rows;
        std::istringstream in(text);
        std::string row;
        while (std::getline(in, row)) rows.push_back(row);
        rows.resize(25);
        return rows;
    }

    // Polls the pane until row (1-based) contains needle.
    bool wait_row(int row, const std::string &needle, int timeout_ms = 5000) {
        return wait_row_until(row, timeout_ms, [&](const std::string &text) {
            return text.find(needle) != std::string::npos;
        });
    }

    bool wait_row_blank(int row, int timeout_ms = 5000) {
        return wait_row_until(row, timeout_ms, [](const std::string &text) {
            return text.find_first_not_of(' ') == std::string::npos;
        });
    }

    // Polls the pane until some row contains needle.
    bool wait_screen(const std::string &needle, int timeout_ms = 5000) {
        for (int waited = 0; waited <= timeout_ms; waited += 50) {
            for (const std::string &row : screen())
                if (row.find(needle) != std::string::npos) return true;
            pause(50);
        }
        return false;
    }

    std::string screen_text() {
        std::string text;
        for (const std::string &row : screen()) text += row + "\n";
        return text;
    }

private:
    static int next_id() {
        static std::atomic<int> id{0};
        return ++id;
    }
    static void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    bool wait_row_until(int row, int timeout_ms, const std::function<bool(const std::string &)> &done) {
        for (int waited = 0; waited <= timeout_ms; waited += 50) {
            if (done(screen()[static_cast<size_t>(row - 1)])) return true;
            pause(50);
        }
        return false;
    }

    std::string socket_;
    std::string exit_file_;
    std::string config_;
    pid_t door_ = -1;
};
