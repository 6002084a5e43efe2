// Running a program for the sysop and waiting for it, the way system() does
// it: the parent ignores SIGINT and SIGQUIT while it waits, and a program
// that cannot be started is reported as -1 with no child left behind. The
// exec failure comes back through a close-on-exec pipe, so "the program ran
// and exited 127" and "there was no program" are never confused.
//
// The program must never run on the caller's line. When the sysop's console
// is a device of its own (ConsoleDevice), that terminal becomes the
// program's standard input, output and error, in a session of its own, so
// that nothing the caller types reaches it. When the caller's line is the
// door's standard input/output and there is no such console, the program
// gets /dev/null instead. Only a local session hands over the door's own
// terminal, which is the sysop's.
#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/line.h"

extern char **environ;

namespace {

// In the child, before exec: only async-signal-safe calls.
void hand_over_terminal(int terminal_fd, bool own_session) {
    if (own_session) setsid();
    if (terminal_fd < 0) return;
    // The console becomes the program's controlling terminal when it is not
    // already another session's; if it is, the program still has it for I/O.
    if (own_session && isatty(terminal_fd)) ioctl(terminal_fd, TIOCSCTTY, 0);
    for (int fd = 0; fd <= 2; ++fd)
        if (terminal_fd != fd) dup2(terminal_fd, fd);
    if (terminal_fd > 2) close(terminal_fd);
}

}  // namespace

int spawn_wait(const char *program, char *const argv[], char *const envp[]) {
    if (!program || !*program) return -1;
    char *const default_argv[] = {const_cast<char *>(program), nullptr};
    if (!argv || !argv[0]) argv = default_argv;
    if (!envp) envp = environ;

    // Where the program's standard descriptors come from, decided before the
    // fork so the child does nothing but dup2 and exec.
    int terminal_fd = -1;
    bool own_session = false;
    if (console_is_device()) {
        int fd = console_device_fd();
        if (fd >= 0) terminal_fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        own_session = true;
    }
    if (terminal_fd < 0 && line_on_stdio()) {
        terminal_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        own_session = true;
        if (terminal_fd < 0) return -1;
    }

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        if (terminal_fd >= 0) close(terminal_fd);
        return -1;
    }

    struct sigaction ignore {}, old_int {}, old_quit {}, deflt {}, old_chld {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    // A SIGCHLD ignored (a BBS may leave it so, and exec keeps it) reaps the
    // child by itself, and waitpid would report a program that ran as one
    // that could not be run. The program gets it back as found.
    deflt.sa_handler = SIG_DFL;
    sigemptyset(&deflt.sa_mask);
    sigaction(SIGCHLD, &deflt, &old_chld);
    sigset_t block_chld, old_mask;
    sigemptyset(&block_chld);
    sigaddset(&block_chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &block_chld, &old_mask);

    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
        sigaction(SIGCHLD, &old_chld, nullptr);
        // The line ignores SIGPIPE for the door's sake; the program gets the
        // default that every program expects.
        signal(SIGPIPE, SIG_DFL);
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
        hand_over_terminal(terminal_fd, own_session);
        execvpe(program, argv, envp);
        int err = errno;
        ssize_t ignored = write(report[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }

    close(report[1]);
    if (terminal_fd >= 0) close(terminal_fd);

    int result = -1;
    if (pid > 0) {
        int err = 0;
        ssize_t got;
        do {
            got = read(report[0], &err, sizeof err);
        } while (got < 0 && errno == EINTR);
        int status = 0;
        pid_t w;
        do {
            w = waitpid(pid, &status, 0);
        } while (w < 0 && errno == EINTR);
        if (got == static_cast<ssize_t>(sizeof err) || w != pid) {
            result = -1;
        } else if (WIFEXITED(status)) {
            result = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            // As a shell reports it.
            result = 128 + WTERMSIG(status);
        }
    }
    close(report[0]);

    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    sigaction(SIGCHLD, &old_chld, nullptr);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    return result;
}
