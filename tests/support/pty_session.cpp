// The pseudo-terminal harness. A reader thread drains each master side all
// the time, as a BBS's telnet server would, so that a door writing a lot of
// output never blocks because the test is busy elsewhere.
#include "support/pty_session.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/session_end.h"

// Starts programs for the tests on a pseudo-terminal, a socket pair, a TCP connection or
// descriptors the test supplies, and records what they write. Spawning prepares arguments and
// environment, forks, wires up the child's descriptors and replaces it with the program, while the
// parent returns a session holding its ends. Where the harness owns the caller's end, a reader
// thread fills a collector, found through a global map keyed by the session's address, and the
// waiting and output calls look there under its mutex. Standard error has no thread: it is drained
// whenever the test waits for exit or asks for the text. Teardown must stop the reader before its
// descriptor is closed. Temporary directories and file helpers complete the harness.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Output collected from one master descriptor by a background thread.
struct Collector {
    // Guards data and the three flags, which the reader thread and the test's thread both touch.
    std::mutex mu;
    std::condition_variable cv;
    std::string data;
    bool closed = false;
    bool stop = false;
    bool paused = false;  // the caller's terminal stops taking output
    std::thread thread;

    // The thread borrows fd and this, so both must outlive it: call halt() before closing the
    // descriptor or destroying the collector.
    void start(int fd) {
        thread = std::thread([this, fd] {
            char buf[4096];
            for (;;) {
                bool idle;
                {
                    // The lock covers only the flags, not the poll or read below, so a test can
                    // search the output while the reader waits for more.
                    std::lock_guard<std::mutex> lock(mu);
                    if (stop) break;
                    idle = paused;
                }
                // While paused, bytes stay in the kernel's buffer; once that is full, the door's
                // writes block or report that they would. The loop keeps turning so that stop is
                // still noticed.
                if (idle) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                pollfd p{fd, POLLIN, 0};
                // Nothing wakes this poll when stop is set, so its 20 ms limit bounds how long
                // halt() waits on a quiet line.
                int r = ::poll(&p, 1, 20);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) continue;
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(mu);
                    data.append(buf, static_cast<size_t>(n));
                    cv.notify_all();
                    continue;
                }
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                // EIO: every slave descriptor is closed. Keep polling slowly in
                // case the slave is opened again, but report what we have.
                {
                    std::lock_guard<std::mutex> lock(mu);
                    closed = true;
                    cv.notify_all();
                    if (stop) break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }

    // The join happens outside the lock because the thread needs mu to see stop. Calling it again,
    // as the destructor does after a hang-up, is harmless: the thread is no longer joinable.
    void halt() {
        {
            std::lock_guard<std::mutex> lock(mu);
            stop = true;
        }
        if (thread.joinable()) thread.join();
    }

    // Searches everything collected since the last clear, so text that came before the call
    // matches at once and a needle split across two reads is still found. To wait for a second
    // showing of the same prompt, clear the output first.
    bool wait_for(std::string_view needle, int timeout_ms) {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return data.find(needle) != std::string::npos; });
    }
};

// Protects the map alone; each collector's contents are under its own mutex.
std::mutex g_collectors_mu;
// Keyed by the address of the owning session or console. The entry has to go when the owner does,
// or a later object at the same address would inherit its output and stopped thread.
std::map<const void *, std::unique_ptr<Collector>> g_collectors;

// Makes the collector on first use, so a session without a reader thread simply has an empty one.
// The reference stays valid while other entries come and go, until drop_collector() is called for
// this owner.
Collector &collector_of(const void *owner) {
    std::lock_guard<std::mutex> lock(g_collectors_mu);
    auto &slot = g_collectors[owner];
    if (!slot) slot = std::make_unique<Collector>();
    return *slot;
}

// Takes the collector out under the map's lock but halts it after release, so joining one reader
// does not hold up lookups for other sessions.
void drop_collector(const void *owner) {
    std::unique_ptr<Collector> c;
    {
        std::lock_guard<std::mutex> lock(g_collectors_mu);
        auto it = g_collectors.find(owner);
        if (it == g_collectors.end()) return;
        c = std::move(it->second);
        g_collectors.erase(it);
    }
    c->halt();
}

// Turns off echo, line editing, signal keys and newline translation, so bytes pass unchanged. A
// descriptor that is not a terminal is left alone.
void make_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

// Copies the test's environment and applies the changes in order, a later one replacing an earlier
// one of the same name. "TERM=ansi" drops any inherited TERM and adds the new one; "TERM=" or
// plain "TERM" only drops it.
std::vector<std::string> build_env(const std::vector<std::string> &changes) {
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const auto &c : changes) {
        auto eq = c.find('=');
        std::string name = c.substr(0, eq);
        for (auto it = env.begin(); it != env.end();) {
            // The comparison includes the equals sign, so changing TERM leaves TERMINFO in place.
            if (it->compare(0, name.size() + 1, name + "=") == 0)
                it = env.erase(it);
            else
                ++it;
        }
        if (eq != std::string::npos && eq + 1 < c.size()) env.push_back(c);
    }
    return env;
}

// Continues after short writes, and on a full non-blocking descriptor waits for room in steps of
// 50 ms with no overall limit. Other errors end it silently, so the caller does not learn that
// bytes were lost.
void write_all(int fd, std::string_view bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n > 0) {
            off += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 50);
            continue;
        }
        return;  // the other side is gone
    }
}

// In the child: the slave becomes the controlling terminal and stdin/stdout.
void child_take_slave(int slave) {
    // Only a session leader without a controlling terminal can acquire one, so this has to precede
    // TIOCSCTTY.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    // If the slave already was 0, 1 or 2, closing it would take away a standard stream.
    if (slave > 2) close(slave);
    // An ignored signal stays ignored across execve, so the default is restored for the program
    // whatever the test process has set.
    signal(SIGPIPE, SIG_DFL);
}

}  // namespace

// A program and its environment, ready for execve in a child.
struct SpawnCommand {
    // Owns the strings that env points into. The argv pointers refer to the caller's vector
    // instead, which must live until the fork.
    std::vector<std::string> envs;
    std::vector<char *> argv, env;
    SpawnCommand(const std::vector<std::string> &args, const std::vector<std::string> &changes)
        : envs(build_env(changes)) {
        if (args.empty()) throw std::invalid_argument("spawn needs a program");
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto &e : envs) env.push_back(const_cast<char *>(e.c_str()));
        env.push_back(nullptr);
    }
};

// Connects a client to a server socket within one thread. This works because the kernel completes
// the handshake into the listen backlog, letting connect return before accept4 is called. On
// success the caller owns both descriptors; on failure both are -1.
bool tcp_loopback_pair(int family, int &client, int &server) {
    client = server = -1;
    int listener = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return false;
    sockaddr_storage addr{};
    socklen_t len;
    if (family == AF_INET6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&addr);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        len = sizeof *in6;
    } else {
        auto *in = reinterpret_cast<sockaddr_in *>(&addr);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *in;
    }
    // The address was zeroed, so the port is 0 and the kernel picks a free one; getsockname writes
    // the chosen port back into addr for connect to use.
    bool ok = bind(listener, reinterpret_cast<sockaddr *>(&addr), len) == 0 && listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) == 0;
    if (ok) client = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ok = ok && client >= 0 && connect(client, reinterpret_cast<sockaddr *>(&addr), len) == 0;
    if (ok) server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    if (!ok || server < 0) {
        if (client >= 0) close(client);
        client = server = -1;
        return false;
    }
    // Each write of the test's caller leaves as it was written.
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

const char *caller_link_name(CallerLink link) {
    switch (link) {
    case CallerLink::pty: return "pseudo-terminal";
    case CallerLink::socket_pair: return "socket pair";
    case CallerLink::tcp: return "TCP";
    }
    return "?";
}

// Gives the session ownership of the caller's end and starts a reader on it. Use spawn_linked_to
// to keep that end in the test's hands, without a reader.
std::unique_ptr<PtySession> PtySession::spawn_linked(CallerLink link, const std::vector<std::string> &argv,
                                                     const std::vector<std::string> &env, const std::string &cwd) {
    int caller = -1;
    std::unique_ptr<PtySession> s = spawn_linked_to(link, argv, env, cwd, caller);
    s->master_ = caller;
    collector_of(s.get()).start(caller);
    return s;
}

std::unique_ptr<PtySession> PtySession::spawn_linked_to(CallerLink link, const std::vector<std::string> &argv,
                                                        const std::vector<std::string> &env, const std::string &cwd,
                                                        int &caller_fd) {
    SpawnCommand cmd(argv, env);
    int caller = -1, door = -1;
    switch (link) {
    case CallerLink::pty: {
        // 25 rows by 80 columns.
        winsize ws{25, 80, 0, 0};
        if (openpty(&caller, &door, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
        make_raw(door);
        break;
    }
    case CallerLink::socket_pair: {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair failed");
        caller = sv[0];
        door = sv[1];
        break;
    }
    case CallerLink::tcp:
        if (!tcp_loopback_pair(AF_INET, caller, door)) throw std::runtime_error("no TCP connection on loopback");
        break;
    }
    // openpty does not set close-on-exec. Without it the door would inherit the caller's end and
    // keep its own line open after the test hangs up.
    fcntl(caller, F_SETFD, FD_CLOEXEC);
    caller_fd = caller;
    return start_on(door, link == CallerLink::pty, cmd, cwd);
}

std::unique_ptr<PtySession> PtySession::spawn_on(int door_fd, const std::vector<std::string> &argv,
                                                 const std::vector<std::string> &env, const std::string &cwd) {
    SpawnCommand cmd(argv, env);
    // start_on closes the descriptor it is given, so it gets a duplicate and door_fd remains the
    // test's. Numbering from 3 keeps it clear of the standard streams.
    return start_on(fcntl(door_fd, F_DUPFD_CLOEXEC, 3), false, cmd, cwd);
}

// Forks the program with door (closed here afterwards) as its standard
// input and output, keeping a copy of it as the BBS's.
std::unique_ptr<PtySession> PtySession::start_on(int door, bool terminal, const SpawnCommand &cmd,
                                                 const std::string &cwd) {
    int errpipe[2];
    if (pipe2(errpipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // This copy lives until the session is destroyed, so the door's exit alone does not show as
    // end of file at the caller's end, just as when a BBS still holds the connection.
    int bbs_copy = fcntl(door, F_DUPFD_CLOEXEC, 3);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (terminal) {
            child_take_slave(door);
        } else {
            setsid();
            dup2(door, 0);
            dup2(door, 1);
            signal(SIGPIPE, SIG_DFL);
        }
        // dup2 clears close-on-exec on the new number, so the standard streams survive execve
        // while the pipe's original ends close.
        dup2(errpipe[1], 2);
        // Exit code 126 means the directory could not be entered, 127 that the program could not
        // be run. _exit avoids flushing stdio buffers copied from the test.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execve(cmd.argv[0], cmd.argv.data(), cmd.env.data());
        _exit(127);
    }
    close(door);
    // With the parent's write end gone, drain_stderr sees end of file once the child side has
    // closed its own.
    close(errpipe[1]);
    std::unique_ptr<PtySession> s(new PtySession());
    s->pid_ = pid;
    s->err_ = errpipe[0];
    s->bbs_copy_ = bbs_copy;
    return s;
}

// Returns, and consumes, input the door has not read. The copy shares the door's connection, so a
// door still reading would compete for the same bytes. wait_ms is one deadline for the whole call,
// and with 0 only what is already there is taken.
std::string PtySession::left_for_bbs(int wait_ms) {
    std::string left;
    if (bbs_copy_ < 0) return left;
    auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    char buf[256];
    for (;;) {
        int ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        pollfd p{bbs_copy_, POLLIN, 0};
        if (::poll(&p, 1, ms > 0 ? ms : 0) <= 0 || !(p.revents & POLLIN)) return left;
        ssize_t n = ::read(bbs_copy_, buf, sizeof buf);
        if (n <= 0) return left;
        left.append(buf, static_cast<size_t>(n));
    }
}

std::unique_ptr<PtySession> PtySession::spawn(const std::vector<std::string> &argv,
                                              const std::vector<std::string> &env,
                                              const std::string &cwd, bool raw_slave) {
    SpawnCommand cmd(argv, env);

    int master = -1, slave = -1;
    winsize ws{25, 80, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
    // Without raw mode the slave keeps the kernel's default line handling, including echo and
    // newline translation.
    if (raw_slave) make_raw(slave);
    int errpipe[2];
    if (pipe2(errpipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(master);
        close(errpipe[0]);
        child_take_slave(slave);
        dup2(errpipe[1], 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execve(cmd.argv[0], cmd.argv.data(), cmd.env.data());
        _exit(127);
    }
    // Only the child side may keep the slave open; otherwise the master would not report that the
    // door has gone.
    close(slave);
    close(errpipe[1]);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    std::unique_ptr<PtySession> s(new PtySession());
    s->pid_ = pid;
    s->master_ = master;
    s->err_ = errpipe[0];
    collector_of(s.get()).start(master);
    return s;
}

std::unique_ptr<PtySession> PtySession::spawn_handing_over(const std::vector<std::string> &argv,
                                                           const std::vector<std::string> &env,
                                                           const std::string &cwd,
                                                           const std::vector<std::pair<int, int>> &give) {
    SpawnCommand exec(argv, env);
    int errpipe[2];
    if (pipe2(errpipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        setsid();
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(errpipe[1], 2);
        // Out of the way of the numbers they go to first, then to them.
        std::vector<std::pair<int, int>> moved;
        // Copying straight to the targets could overwrite a source still needed. With {3, 4} and
        // {4, 3}, the first dup2 would replace descriptor 3 before it was copied to 4; going
        // through 100 and 101 keeps both. Target numbers should therefore stay below 100.
        for (const auto &[number, fd] : give) moved.emplace_back(number, fcntl(fd, F_DUPFD_CLOEXEC, 100));
        for (const auto &[number, high] : moved) dup2(high, number);
        signal(SIGPIPE, SIG_DFL);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execve(exec.argv[0], exec.argv.data(), exec.env.data());
        _exit(127);
    }
    close(errpipe[1]);
    std::unique_ptr<PtySession> s(new PtySession());
    s->pid_ = pid;
    s->err_ = errpipe[0];
    return s;
}

std::unique_ptr<PtySession> PtySession::fork_run(std::function<int()> fn) {
    int master = -1, slave = -1;
    winsize ws{25, 80, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
    make_raw(slave);
    // Pending stdio output would otherwise be duplicated by the fork and written by both
    // processes.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(master);
        child_take_slave(slave);
        // A session in the child ends as the program's would, by unwinding
        // to here with its exit code.
        int rc;
        try {
            rc = fn();
        } catch (const SessionEnd &end) {
            rc = end.code;
        }
        // _exit skips the stdio flush, so buffered output of fn has to be pushed out here. It also
        // keeps the test program's exit handlers from running in the child.
        std::fflush(nullptr);
        _exit(rc);
    }
    close(slave);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    std::unique_ptr<PtySession> s(new PtySession());
    s->pid_ = pid;
    s->master_ = master;
    collector_of(s.get()).start(master);
    return s;
}

// Kills and reaps a child still running, so no zombie is left. The collector goes before master_
// is closed, because its thread polls that number and the system could reuse it.
PtySession::~PtySession() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int st;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {}
    }
    drop_collector(this);
    if (master_ >= 0) close(master_);
    if (err_ >= 0) close(err_);
    if (bbs_copy_ >= 0) close(bbs_copy_);
}

void PtySession::send(std::string_view bytes) {
    if (master_ >= 0) write_all(master_, bytes);
}

bool PtySession::wait_for(std::string_view needle, int timeout_ms) {
    return collector_of(this).wait_for(needle, timeout_ms);
}

// Copies the collected bytes under the lock, so the test reads a snapshot the reader thread does
// not touch. The reference is to out_, which the next call to output() or clear_output() changes.
const std::string &PtySession::output() {
    Collector &c = collector_of(this);
    std::lock_guard<std::mutex> lock(c.mu);
    out_ = c.data;
    return out_;
}

void PtySession::clear_output() {
    Collector &c = collector_of(this);
    std::lock_guard<std::mutex> lock(c.mu);
    c.data.clear();
    out_.clear();
}

void PtySession::pause_reading() {
    Collector &c = collector_of(this);
    std::lock_guard<std::mutex> lock(c.mu);
    c.paused = true;
}

// Stops the reader first, then closes the caller's end. On a pseudo-terminal this hangs up the
// door's controlling terminal; on a socket the door reads end of file. With master_ at -1, later
// sends do nothing.
void PtySession::hang_up() {
    collector_of(this).halt();  // what was read so far stays readable
    if (master_ >= 0) {
        close(master_);
        master_ = -1;
    }
}

// Appends what arrives before the deadline; 0 takes only what is waiting. At end of file or a read
// error the pipe is closed and err_ becomes -1, so later calls return at once.
void PtySession::drain_stderr(int timeout_ms) {
    if (err_ < 0) return;
    char buf[4096];
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - Clock::now()).count());
        pollfd p{err_, POLLIN, 0};
        int r = ::poll(&p, 1, left > 0 ? left : 0);
        if (r <= 0) return;
        ssize_t n = ::read(err_, buf, sizeof buf);
        if (n <= 0) {
            close(err_);
            err_ = -1;
            return;
        }
        err_text_.append(buf, static_cast<size_t>(n));
    }
}

// Polls for the exit and remembers the result, so repeated calls return the same status. At the
// deadline the child is killed and timed_out is set, alongside the signal or exit code that
// waitpid reports.
ExitStatus PtySession::wait_exit(int timeout_ms) {
    if (reaped_) return status_;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int st = 0;
    for (;;) {
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) break;
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {}
            status_.timed_out = true;
            break;
        }
        // Emptying the pipe on each pass keeps a child that writes more than the pipe holds from
        // blocking and never exiting.
        drain_stderr(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reaped_ = true;
    if (WIFEXITED(st)) {
        status_.exited = true;
        status_.code = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        status_.signal = WTERMSIG(st);
    }
    // Let the reader thread pick up the last bytes the door wrote.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Normally ends early at end of file; the limit matters when a descendant of the door still
    // holds the pipe open.
    drain_stderr(100);
    return status_;
}

void PtySession::kill(int sig) {
    // Once reaped, the process number may belong to another process, so no signal is sent.
    if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

std::string PtySession::stderr_text() {
    drain_stderr(reaped_ ? 100 : 0);
    return err_text_;
}

// Unlike a spawned session, the console keeps its own slave descriptor open, so the master does
// not report a hang-up before a program opens slave_path_ or after it closes it.
PtyConsole::PtyConsole() {
    winsize ws{25, 80, 0, 0};
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
    make_raw(slave_);
    char *name = ptsname(master_);
    // ptsname returns a shared static buffer, so the path is copied at once.
    slave_path_ = name ? name : "";
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    collector_of(this).start(master_);
}

PtyConsole::~PtyConsole() {
    drop_collector(this);
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
}

void PtyConsole::send(std::string_view bytes) { write_all(master_, bytes); }

bool PtyConsole::wait_for(std::string_view needle, int timeout_ms) {
    return collector_of(this).wait_for(needle, timeout_ms);
}

void PtyConsole::clear_output() {
    Collector &c = collector_of(this);
    std::lock_guard<std::mutex> lock(c.mu);
    c.data.clear();
    out_.clear();
}

const std::string &PtyConsole::output() {
    Collector &c = collector_of(this);
    std::lock_guard<std::mutex> lock(c.mu);
    out_ = c.data;
    return out_;
}

namespace {
// lstat makes a symbolic link be unlinked itself rather than followed to its target. Failures are
// ignored, so cleanup goes as far as it can.
void remove_tree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        // Lets a directory be emptied even if a test took away its permissions.
        chmod(path.c_str(), 0700);
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                remove_tree(path + "/" + n);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// Creates each directory above the file, not the file itself: for "/tmp/x/a/b" it tries /tmp,
// /tmp/x and /tmp/x/a. Existing ones just make mkdir fail, which is ignored; a real failure shows
// when the file is opened.
void make_parents(const std::string &file) {
    for (size_t pos = file.find('/', 1); pos != std::string::npos; pos = file.find('/', pos + 1))
        mkdir(file.substr(0, pos).c_str(), 0755);
}
}  // namespace

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lquip-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() { remove_tree(path_); }

void TempDir::write(const std::string &name, std::string_view content) const {
    std::string p = file(name);
    make_parents(p);
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!f) throw std::runtime_error("cannot write " + p);
}

std::string TempDir::read(const std::string &name) const { return read_file(file(name)); }

// Follows symbolic links, so a link to a missing target counts as absent, while a directory counts
// as existing.
bool TempDir::exists(const std::string &name) const {
    struct stat st;
    return ::stat(file(name).c_str(), &st) == 0;
}

// Sorted because readdir promises no order, which lets tests compare lists directly. A directory
// that cannot be opened gives an empty list.
std::vector<std::string> entries_of(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened gives the same empty string as an empty file; use TempDir::exists
// to tell a missing one apart.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return "";
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
