// Running a program: its exit status, programs that cannot run, signals, and
// which terminal the program gets.
#include "platform/spawn.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/child.h"
#include "platform/console.h"
#include "platform/line.h"
#include "support/pty_session.h"

extern char **environ;

namespace {

int run(std::vector<std::string> args, char *const *envp = environ) {
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return spawn_wait(argv[0], argv.data(), envp);
}

bool no_children_left() {
    int st;
    return waitpid(-1, &st, WNOHANG) == -1 && errno == ECHILD;
}

TEST(Spawn, ReturnsTheExitStatusOrMinusOne) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int want;
    };
    const std::vector<Case> cases = {
        {"exit status", {"/bin/sh", "-c", "exit 3"}, 3},
        {"found along PATH", {"sh", "-c", "exit 0"}, 0},
        {"false", {"false"}, 1},
        {"status 127 from the program itself is not a failure to run", {"/bin/sh", "-c", "exit 127"}, 127},
        {"ended by a signal", {"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
        {"missing path", {"/nonexistent/program"}, -1},
        {"missing name along PATH", {"lquip-no-such-program-here"}, -1},
        {"not executable", {"/etc/passwd"}, -1},
        {"a directory", {"/tmp"}, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.args), c.want) << c.name;
        EXPECT_TRUE(no_children_left()) << c.name;
    }
    EXPECT_EQ(spawn_wait(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(spawn_wait("", nullptr, nullptr), -1);
}

TEST(Spawn, NoArgumentListRunsTheProgramByItself) {
    EXPECT_EQ(spawn_wait("true", nullptr, nullptr), 0);
}

TEST(Spawn, TheProgramGetsTheEnvironmentItIsGiven) {
    std::string path = std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    std::string marker = "LQUIP_SPAWN_MARK=yes";
    char *envp[] = {path.data(), marker.data(), nullptr};
    EXPECT_EQ(run({"sh", "-c", "test \"$LQUIP_SPAWN_MARK\" = yes"}, envp), 0);
    EXPECT_EQ(run({"sh", "-c", "test -z \"$LQUIP_SPAWN_MARK\""}), 0);
}

TEST(Spawn, ParentIgnoresInterruptsWhileWaitingAndTheProgramGetsDefaults) {
    // The program interrupts its parent: a door waiting like system() lives.
    EXPECT_EQ(run({"/bin/sh", "-c", "kill -INT $PPID; kill -QUIT $PPID; exit 5"}), 5);

    // The door ignores SIGPIPE for its line; the program must not inherit
    // that (SIGPIPE is signal 13, bit 0x1000 of the ignored mask).
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    EXPECT_EQ(run({"/bin/sh", "-c",
                   "m=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status); [ $(( 0x$m & 0x1000 )) -eq 0 ]"}),
              0);
    sigaction(SIGPIPE, &old, nullptr);

    // And the parent's own dispositions are back afterwards.
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_NE(now.sa_handler, SIG_IGN);

    // A SIGCHLD left ignored by whoever started the door still gives the
    // program's status, and stays ignored for the door.
    sigaction(SIGCHLD, &ignore, &old);
    EXPECT_EQ(run({"/bin/sh", "-c", "exit 3"}), 3);
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigaction(SIGCHLD, &old, nullptr);
}

// In a child whose standard I/O is the caller's socket: a program run for
// the sysop must never talk to the caller.
int spawn_with_line(const std::string &console_path, const std::string &report) {
    if (line_open("", 0, 0) != LineOpenResult::ok) return 10;
    if (!console_path.empty()) {
        setenv("TERM", "xterm", 1);
        if (!console_open(console_path.c_str())) return 11;
        console_suspend();
    }
    line_release();
    std::string script = "echo TO-WHOM; readlink /proc/self/fd/0 > " + report + "; read x || true";
    int rc = run({"/bin/sh", "-c", script});
    line_reclaim();
    console_close();
    line_close();
    return rc;
}

TEST(Spawn, TheProgramNeverGetsTheCallersLine) {
    PtyConsole con;
    for (bool with_console : {false, true}) {
        SCOPED_TRACE(with_console ? "with a console device" : "without a console");
        TempDir dir;
        std::string report = dir.file("stdin");
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::string path = with_console ? con.slave_path() : "";
        pid_t pid = start_child([path, report] { return spawn_with_line(path, report); }, sv[1], sv[1], {sv[0], sv[1]});
        close(sv[1]);
        write_all_fd(sv[0], "caller types\n");
        if (with_console) {
            EXPECT_TRUE(con.wait_for("TO-WHOM"));
            con.send("sysop\n");
        }
        ChildResult r = finish_child(pid);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(read_bytes(sv[0], 1, 200), "") << "the program wrote to the caller";
        std::string stdin_was = dir.read("stdin");
        if (with_console)
            EXPECT_EQ(stdin_was, con.slave_path() + "\n");
        else
            EXPECT_EQ(stdin_was, "/dev/null\n");
        close(sv[0]);
    }
}

}  // namespace
