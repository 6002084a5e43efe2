// The caller's line on the three transports a BBS hands over (a
// pseudo-terminal, a socket, a pipe pair) and on a serial device. Each case
// runs the line in a forked child whose stdin/stdout are the transport, the
// way the door runs, and the test plays the caller on the other end.
#include "platform/line.h"
#include "platform/session_end.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/child.h"
#include "platform/wait.h"
#include "support/pty_session.h"

namespace {

enum class Transport { pty, socket, pipes };

const char *name_of(Transport t) {
    switch (t) {
    case Transport::pty: return "pty";
    case Transport::socket: return "socket";
    case Transport::pipes: return "pipes";
    }
    return "?";
}

// The caller's end of the line.
class Peer {
public:
    virtual ~Peer() = default;
    virtual void send(std::string_view bytes) = 0;
    // Everything received so far, once at least n bytes came or the time ran out.
    virtual std::string receive(size_t n, int timeout_ms = 5000) = 0;
    virtual void hang_up() = 0;
    virtual ChildResult wait() = 0;
};

class PtyPeer : public Peer {
public:
    explicit PtyPeer(std::function<int()> fn) : s_(PtySession::fork_run(std::move(fn))) {}
    void send(std::string_view bytes) override { s_->send(bytes); }
    std::string receive(size_t n, int timeout_ms) override {
        for (int waited = 0; s_->output().size() < n && waited < timeout_ms; waited += 5) poll(nullptr, 0, 5);
        return s_->output();
    }
    void hang_up() override { s_->hang_up(); }
    ChildResult wait() override {
        ExitStatus st = s_->wait_exit();
        ChildResult r;
        r.exited = st.exited;
        r.code = st.code;
        r.signal = st.signal;
        r.timed_out = st.timed_out;
        return r;
    }

private:
    std::unique_ptr<PtySession> s_;
};

class FdPeer : public Peer {
public:
    FdPeer(pid_t pid, int to_child, int from_child) : pid_(pid), to_(to_child), from_(from_child) {}
    ~FdPeer() override {
        hang_up();
        if (!reaped_) {
            kill(pid_, SIGKILL);
            finish_child(pid_);
        }
    }
    void send(std::string_view bytes) override {
        if (to_ >= 0) write_all_fd(to_, bytes);
    }
    std::string receive(size_t n, int timeout_ms) override {
        if (from_ >= 0 && got_.size() < n) got_ += read_bytes(from_, n - got_.size(), timeout_ms);
        return got_;
    }
    void hang_up() override {
        if (to_ >= 0) close(to_);
        if (from_ >= 0 && from_ != to_) close(from_);
        to_ = from_ = -1;
    }
    ChildResult wait() override {
        reaped_ = true;
        return finish_child(pid_);
    }

private:
    pid_t pid_;
    int to_, from_;
    bool reaped_ = false;
    std::string got_;
};

std::unique_ptr<Peer> start(Transport t, std::function<int()> fn) {
    if (t == Transport::pty) return std::make_unique<PtyPeer>(std::move(fn));
    if (t == Transport::socket) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return nullptr;
        pid_t pid = start_child(fn, sv[1], sv[1], {sv[0], sv[1]});
        close(sv[1]);
        return std::make_unique<FdPeer>(pid, sv[0], sv[0]);
    }
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return nullptr;
    pid_t pid = start_child(fn, in[0], out[1], {in[0], in[1], out[0], out[1]});
    close(in[0]);
    close(out[1]);
    return std::make_unique<FdPeer>(pid, in[1], out[0]);
}

const Transport all_transports[] = {Transport::pty, Transport::socket, Transport::pipes};

// In the child: the line as the door opens it, on a terminal left cooked the
// way a shell leaves it, so that a line failing to go raw shows.
// SIGHUP from a closing pseudo-terminal belongs to the supervision layer;
// here only what the line itself sees counts.
bool open_line() {
    signal(SIGHUP, SIG_IGN);
    if (isatty(0)) make_cooked(0);
    return line_open("", 0, 38400) == LineOpenResult::ok;
}

// Sends at once: gathered, then handed over.
bool say(std::string_view text) { return line_write(text.data(), text.size()) && line_flush(); }

// Reads n bytes from the line, sleeping in the yield between looks.
std::string line_read(size_t n, int timeout_ms = 5000) {
    std::string got;
    for (int waited = 0; got.size() < n && waited < timeout_ms && line_carrier();) {
        int b = line_read_byte();
        if (b >= 0) {
            got.push_back(static_cast<char>(b));
            continue;
        }
        wait_for_input(50);
        waited += 50;
    }
    return got;
}

std::string every_byte() {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    return all;
}

TEST(Line, EveryByteValuePassesUnchangedBothWays) {
    for (Transport t : all_transports) {
        SCOPED_TRACE(name_of(t));
        auto peer = start(t, [] {
            if (!open_line()) return 10;
            std::string out = "OUT:" + every_byte();
            if (!say(out)) return 11;
            std::string in = line_read(256);
            say(in == every_byte() ? "IN-OK" : "IN-BAD");
            line_close();
            return 0;
        });
        ASSERT_TRUE(peer);
        std::string got = peer->receive(4 + 256);
        EXPECT_EQ(got, "OUT:" + every_byte());
        peer->send(every_byte());
        got = peer->receive(4 + 256 + 5);
        EXPECT_EQ(got.substr(std::min(got.size(), size_t{260})), "IN-OK");
        ChildResult r = peer->wait();
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 0);
    }
}

TEST(Line, ALongRunGoesOutWholeInFewWriteCalls) {
    constexpr size_t RUN = 64 * 1024;
    std::string pattern(RUN, '\0');
    for (size_t i = 0; i < RUN; ++i) pattern[i] = static_cast<char>('A' + i % 26);
    for (Transport t : all_transports) {
        SCOPED_TRACE(name_of(t));
        auto peer = start(t, [&pattern] {
            if (!open_line()) return 255;
            LineStats before = line_stats();
            if (!line_write(pattern.data(), pattern.size())) return 254;
            LineStats after = line_stats();
            if (after.bytes - before.bytes != pattern.size()) return 253;
            uint64_t calls = after.write_calls - before.write_calls;
            return static_cast<int>(calls < 250 ? calls : 250);
        });
        ASSERT_TRUE(peer);
        std::string got = peer->receive(RUN);
        EXPECT_TRUE(got == pattern) << "received " << got.size() << " bytes";
        ChildResult r = peer->wait();
        ASSERT_TRUE(r.exited);
        EXPECT_GE(r.code, 1);
        // One call per character would be 65536; as many calls as the kernel
        // takes to drain its buffer is a handful.
        EXPECT_LE(r.code, 64) << "write calls";
    }
}

TEST(Line, CallerHangingUpIsCarrierLossNotADeath) {
    for (Transport t : all_transports) {
        SCOPED_TRACE(name_of(t));
        auto peer = start(t, [] {
            if (!open_line()) return 10;
            say("READY");
            for (int i = 0; i < 100 && line_carrier(); ++i) wait_for_input(100);
            if (line_carrier()) return 11;
            // Writing after the loss fails quietly, without SIGPIPE.
            if (say("late")) return 12;
            if (line_input_fd() != -1) return 13;
            return 0;
        });
        ASSERT_TRUE(peer);
        EXPECT_EQ(peer->receive(5), "READY");
        peer->hang_up();
        ChildResult r = peer->wait();
        EXPECT_EQ(r.signal, 0);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 0);
    }
}

TEST(Line, WritingToAGoneCallerIsCarrierLossNotADeath) {
    for (Transport t : all_transports) {
        SCOPED_TRACE(name_of(t));
        auto peer = start(t, [] {
            if (!open_line()) return 10;
            say("READY");
            // Only writes: the loss must show from the write side alone.
            for (int i = 0; i < 500; ++i) {
                if (!say("data")) return line_carrier() ? 11 : 0;
                poll(nullptr, 0, 10);
            }
            return 12;
        });
        ASSERT_TRUE(peer);
        EXPECT_EQ(peer->receive(5).substr(0, 5), "READY");
        peer->hang_up();
        ChildResult r = peer->wait();
        EXPECT_EQ(r.signal, 0);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 0);
    }
}

// Checks run in the child; the exit code names the first that failed.
int check_modes_restored() {
    make_cooked(0);
    termios before{}, during{}, after{};
    tcgetattr(0, &before);
    int flags_in = fcntl(0, F_GETFL), flags_out = fcntl(1, F_GETFL);
    if (line_open("", 0, 38400) != LineOpenResult::ok) return 1;
    tcgetattr(0, &during);
    if (during.c_lflag & (ECHO | ICANON | ISIG)) return 2;
    if (during.c_oflag & OPOST) return 3;
    if (during.c_iflag & (ICRNL | IXON)) return 4;
    if (!(fcntl(0, F_GETFL) & O_NONBLOCK) || !(fcntl(1, F_GETFL) & O_NONBLOCK)) return 5;

    line_release();
    tcgetattr(0, &after);
    if (!same_modes(before, after)) return 6;
    if (fcntl(0, F_GETFL) != flags_in || fcntl(1, F_GETFL) != flags_out) return 7;
    line_reclaim();
    tcgetattr(0, &during);
    if (during.c_lflag & (ECHO | ICANON)) return 8;

    line_close();
    tcgetattr(0, &after);
    if (!same_modes(before, after)) return 9;
    if (fcntl(0, F_GETFL) != flags_in || fcntl(1, F_GETFL) != flags_out) return 10;

    // A run whose ending unwinds past the line's owner, with no line_close
    // of its own, gives them back too.
    pid_t pid = fork();
    if (pid == 0) {
        int code = 3;
        try {
            LineHold line;
            if (line_open("", 0, 38400) != LineOpenResult::ok) _exit(1);
            throw SessionEnd{0};
        } catch (const SessionEnd &end) {
            code = end.code;
        }
        _exit(code);
    }
    ChildResult r = finish_child(pid);
    if (!r.exited || r.code != 0) return 11;
    tcgetattr(0, &after);
    if (!same_modes(before, after)) return 12;
    if (fcntl(0, F_GETFL) != flags_in) return 13;

    // A door that dies of a fault or an abort gives them back as well, and
    // still dies of the signal.
    for (int sig : {SIGILL, SIGABRT, SIGQUIT}) {
        pid = fork();
        if (pid == 0) {
            rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            if (line_open("", 0, 38400) != LineOpenResult::ok) _exit(1);
            raise(sig);
            _exit(2);
        }
        r = finish_child(pid);
        if (r.exited || r.signal != sig) return 14;
        tcgetattr(0, &after);
        if (!same_modes(before, after)) return 15;
        if (fcntl(0, F_GETFL) != flags_in || fcntl(1, F_GETFL) != flags_out) return 16;
    }
    return 0;
}

TEST(Line, TerminalModesAndFlagsAreGivenBack) {
    auto peer = start(Transport::pty, check_modes_restored);
    ChildResult r = peer->wait();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0) << "failed check";
}

TEST(Line, DescriptorFlagsAreGivenBackOnASocket) {
    auto peer = start(Transport::socket, [] {
        int flags_in = fcntl(0, F_GETFL);
        if (flags_in & O_NONBLOCK) return 1;
        if (line_open("", 0, 0) != LineOpenResult::ok) return 2;
        if (!(fcntl(0, F_GETFL) & O_NONBLOCK)) return 3;
        line_close();
        if (fcntl(0, F_GETFL) != flags_in) return 4;
        return 0;
    });
    ChildResult r = peer->wait();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0) << "failed check";
}

// In the child: every way out gives each of the two descriptors its own
// flags back, whether they are one open file (a socket, a terminal dup'd),
// two open files of one terminal or two pipes, and the terminal its modes.
int check_each_descriptor_given_back() {
    const int flags_in = fcntl(0, F_GETFL), flags_out = fcntl(1, F_GETFL);
    if ((flags_in | flags_out) & O_NONBLOCK) return 1;
    termios before{};
    const bool tty = tcgetattr(0, &before) == 0;
    for (int way : {0, SIGABRT, SIGQUIT}) {
        pid_t pid = fork();
        if (pid == 0) {
            if (line_open("", 0, 38400) != LineOpenResult::ok) _exit(2);
            if (!(fcntl(0, F_GETFL) & O_NONBLOCK) || !(fcntl(1, F_GETFL) & O_NONBLOCK)) _exit(3);
            termios during{};
            if (tty && (tcgetattr(1, &during) != 0 || (during.c_lflag & ICANON))) _exit(4);
            if (way == 0) {
                line_close();
                _exit(0);
            }
            rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            raise(way);
            _exit(5);
        }
        ChildResult r = finish_child(pid);
        if (way == 0 && (!r.exited || r.code != 0)) return 10 + (r.exited ? r.code : 9);
        if (way != 0 && (r.exited || r.signal != way)) return 20;
        if (fcntl(0, F_GETFL) != flags_in || fcntl(1, F_GETFL) != flags_out) return 30 + (way != 0);
        termios after{};
        if (tty && (tcgetattr(0, &after) != 0 || !same_modes(before, after))) return 40 + (way != 0);
    }
    return 0;
}

TEST(Line, EachDescriptorGetsItsOwnFlagsBack) {
    struct Case {
        const char *name;
        Transport transport;
        bool reopen_output;  // standard output a second open of the terminal, appending
    };
    const Case cases[] = {
        {"pty", Transport::pty, false},
        {"pty opened twice", Transport::pty, true},
        {"socket", Transport::socket, false},
        {"pipes", Transport::pipes, false},
    };
    for (const Case &c : cases) {
        const bool reopen = c.reopen_output;
        auto peer = start(c.transport, [reopen] {
            if (isatty(0)) make_cooked(0);
            if (reopen) {
                int fd = open(ttyname(0), O_WRONLY | O_APPEND | O_NOCTTY);
                if (fd < 0 || dup2(fd, 1) != 1) return 50;
                close(fd);
                if (!(fcntl(1, F_GETFL) & O_APPEND) || (fcntl(0, F_GETFL) & O_APPEND)) return 51;
            }
            return check_each_descriptor_given_back();
        });
        ChildResult r = peer->wait();
        EXPECT_TRUE(r.exited) << c.name;
        EXPECT_EQ(r.code, 0) << c.name << ": failed check";
    }
}

// Raw as a BBS on Linux hands a terminal over.
void make_raw_modes(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

bool raw_now(int fd) {
    termios t{};
    return tcgetattr(fd, &t) == 0 && !(t.c_lflag & (ECHO | ICANON | ISIG)) && !(t.c_oflag & OPOST) &&
           !(t.c_iflag & (ICRNL | IXON));
}

bool non_blocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// A terminal is set only where it differs from what the session wants, and
// given back exactly that: every way it may be found ends as it was found,
// raw and non-blocking in between, and the count of calls shows that what
// was already right was left alone.
TEST(Line, OnlyWhatDiffersIsSetAndGivenBack) {
    struct Case {
        const char *name;
        bool raw;              // found raw
        bool input_nonblock;   // the input's open file found non-blocking
        int output;            // 0: the input's open file; 1: a second open; 2: a second, non-blocking
        int calls;             // to set the line, and as many again to give it back
    };
    const Case cases[] = {
        {"cooked", false, false, 0, 2},
        {"raw", true, false, 0, 1},
        {"raw and non-blocking", true, true, 0, 0},
        {"cooked, output opened apart", false, false, 1, 3},
        {"raw, output opened apart", true, false, 1, 2},
        {"raw, output opened apart non-blocking", true, false, 2, 1},
        {"raw and non-blocking, output opened apart", true, true, 1, 1},
    };
    for (const Case &c : cases) {
        auto peer = start(Transport::pty, [c] {
            if (c.raw) make_raw_modes(0);
            else make_cooked(0);
            if (c.input_nonblock) fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
            if (c.output != 0) {
                int fd = open(ttyname(0), O_RDWR | O_NOCTTY | (c.output == 2 ? O_NONBLOCK : 0));
                if (fd < 0 || dup2(fd, 1) != 1) return 50;
                close(fd);
            }
            termios before{}, after{};
            tcgetattr(0, &before);
            const int flags_in = fcntl(0, F_GETFL), flags_out = fcntl(1, F_GETFL);
            if (line_open("", 0, 38400) != LineOpenResult::ok) return 1;
            if (!raw_now(0) || !non_blocking(0) || !non_blocking(1)) return 2;
            if (line_stats().mode_calls != static_cast<uint64_t>(c.calls)) return 3;
            line_close();
            if (line_stats().mode_calls != static_cast<uint64_t>(2 * c.calls)) return 4;
            tcgetattr(0, &after);
            if (!same_modes(before, after)) return 5;
            if (fcntl(0, F_GETFL) != flags_in || fcntl(1, F_GETFL) != flags_out) return 6;
            return 0;
        });
        ChildResult r = peer->wait();
        EXPECT_TRUE(r.exited) << c.name;
        EXPECT_EQ(r.code, 0) << c.name << ": failed check";
    }
}

// A program the sysop runs while the caller waits may leave the caller's
// terminal cooked and blocking. Taking the line back sets it raw again
// however it was found, and every way out then gives back what the opening
// found: the line's end, and a death by a fatal signal.
TEST(Line, AProgramRunMeanwhileCannotLeaveTheLineCooked) {
    struct Case {
        const char *name;
        bool raw;  // found raw
        int way;   // 0: the line's end; otherwise the signal the door dies of
    };
    const Case cases[] = {
        {"found raw, closed", true, 0},
        {"found raw, abort", true, SIGABRT},
        {"found cooked, closed", false, 0},
        {"found cooked, quit", false, SIGQUIT},
    };
    for (const Case &c : cases) {
        auto peer = start(Transport::pty, [c] {
            if (c.raw) make_raw_modes(0);
            else make_cooked(0);
            termios before{}, after{};
            tcgetattr(0, &before);
            const int flags = fcntl(0, F_GETFL);
            pid_t door = fork();
            if (door == 0) {
                if (line_open("", 0, 38400) != LineOpenResult::ok) _exit(1);
                line_release();
                pid_t program = fork();
                if (program == 0) {
                    make_cooked(0);
                    fcntl(0, F_SETFL, fcntl(0, F_GETFL) & ~O_NONBLOCK);
                    _exit(0);
                }
                finish_child(program);
                if (raw_now(0)) _exit(2);
                line_reclaim();
                if (!raw_now(0) || !non_blocking(0)) _exit(3);
                if (c.way == 0) {
                    line_close();
                    _exit(0);
                }
                rlimit no_core{0, 0};
                setrlimit(RLIMIT_CORE, &no_core);
                raise(c.way);
                _exit(4);
            }
            ChildResult r = finish_child(door);
            if (c.way == 0 && (!r.exited || r.code != 0)) return 10 + (r.exited ? r.code : 9);
            if (c.way != 0 && (r.exited || r.signal != c.way)) return 20;
            tcgetattr(0, &after);
            if (!same_modes(before, after)) return 30;
            if (fcntl(0, F_GETFL) != flags) return 31;
            return 0;
        });
        ChildResult r = peer->wait();
        EXPECT_TRUE(r.exited) << c.name;
        EXPECT_EQ(r.code, 0) << c.name << ": failed check";
    }
}

TEST(Line, PurgeDropsWhatWaits) {
    for (Transport t : all_transports) {
        SCOPED_TRACE(name_of(t));
        auto peer = start(t, [] {
            if (!open_line()) return 10;
            say("READY");
            for (int i = 0; i < 100 && !line_byte_waiting(); ++i) wait_for_input(50);
            poll(nullptr, 0, 100);
            line_purge_input();
            if (line_byte_waiting()) return 11;
            say("PURGED");
            std::string next = line_read(1);
            return next == "Z" ? 0 : 12;
        });
        ASSERT_TRUE(peer);
        EXPECT_EQ(peer->receive(5), "READY");
        peer->send("junk that nobody reads");
        EXPECT_EQ(peer->receive(11), "READYPURGED");
        peer->send("Z");
        ChildResult r = peer->wait();
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 0);
    }
}

TEST(Line, HangingUpShutsASocketDownAndLeavesATerminalAlone) {
    struct Case {
        Transport t;
        bool carrier_after;
        bool peer_sees_end;
    };
    for (const Case &c : {Case{Transport::socket, false, true}, Case{Transport::pty, true, false}}) {
        SCOPED_TRACE(name_of(c.t));
        auto peer = start(c.t, [] {
            if (!open_line()) return 10;
            say("READY");
            line_drop_dtr();
            bool carrier = line_carrier();
            line_raise_dtr();
            if (carrier) say("UP");
            // Stay until the caller has looked.
            for (int i = 0; i < 20 && line_carrier(); ++i) wait_for_input(100);
            return carrier ? 1 : 0;
        });
        ASSERT_TRUE(peer);
        std::string got = peer->receive(c.carrier_after ? 7 : 100, c.carrier_after ? 5000 : 3000);
        EXPECT_EQ(got, c.carrier_after ? "READYUP" : "READY");
        peer->hang_up();
        ChildResult r = peer->wait();
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, c.carrier_after ? 1 : 0);
    }
}

TEST(Line, DrainWaitsForTheCallerWithinItsBound) {
    int side[2];
    ASSERT_EQ(pipe(side), 0);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int report = side[1];
    pid_t pid = start_child(
        [report] {
            if (line_open("", 0, 0) != LineOpenResult::ok) return 10;
            std::string block(32 * 1024, 'd');
            if (!line_write(block.data(), block.size())) return 11;
            bool drained_unread = line_drain(4);  // nobody reads yet: runs out
            write_all_fd(report, drained_unread ? "1" : "0");
            bool drained_read = line_drain(182);  // the caller reads now
            return (!drained_unread && drained_read) ? 0 : 12;
        },
        sv[1], sv[1], {sv[0], side[0]});
    close(sv[1]);
    close(side[1]);
    EXPECT_EQ(read_bytes(side[0], 1), "0");
    EXPECT_EQ(read_bytes(sv[0], 32 * 1024).size(), 32u * 1024);
    ChildResult r = finish_child(pid);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);
    close(sv[0]);
    close(side[0]);
}

int hook_runs;
void count_hook() { ++hook_runs; }

TEST(Line, AFullLineRunsTheWaitHookUntilThereIsRoom) {
    constexpr size_t BIG = 4 * 1024 * 1024;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t pid = start_child(
        [] {
            if (line_open("", 0, 0) != LineOpenResult::ok) return 10;
            hook_runs = 0;
            line_set_wait_hook(count_hook);
            std::string block(BIG, 'w');
            if (!line_write(block.data(), block.size())) return 11;
            return hook_runs > 0 ? 0 : 12;
        },
        sv[1], sv[1], {sv[0]});
    close(sv[1]);
    poll(nullptr, 0, 300);  // the caller is slow to read
    EXPECT_EQ(read_bytes(sv[0], BIG, 20000).size(), BIG);
    ChildResult r = finish_child(pid);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);
    close(sv[0]);
}

// --- telnet on a TCP connection -------------------------------------------

// The door's end of a TCP connection on loopback runs fn; the test is the
// client.
struct TcpPeer {
    int client = -1;
    pid_t pid = -1;
    explicit TcpPeer(const std::function<int()> &fn) {
        int server = -1;
        if (!tcp_loopback_pair(AF_INET, client, server)) return;
        pid = start_child(fn, server, server, {client, server});
        close(server);
    }
    ~TcpPeer() {
        if (client >= 0) close(client);
        if (pid > 0) {
            kill(pid, SIGKILL);
            finish_child(pid);
        }
    }
    ChildResult wait() {
        ChildResult r = finish_child(pid);
        pid = -1;
        return r;
    }
};

std::string doubled(const std::string &bytes) {
    std::string out;
    for (char c : bytes) {
        out += c;
        if (c == '\xff') out += c;
    }
    return out;
}

const std::string kOffer("\xff\xfb\x01\xff\xfb\x03", 6);

// On a TCP socket the line speaks telnet unless told otherwise: the offer
// first, every 255 doubled out, IAC IAC in as one 255, commands out of the
// input and answered. Told No, the bytes pass as on any other line.
TEST(Line, TelnetOnATcpSocket) {
    for (TelnetMode mode : {TelnetMode::automatic, TelnetMode::off}) {
        const bool telnet = mode == TelnetMode::automatic;
        SCOPED_TRACE(telnet ? "Auto" : "No");
        TcpPeer peer([mode] {
            line_set_telnet(mode);
            if (line_open("", 0, 38400) != LineOpenResult::ok) return 10;
            if (line_telnet() != (mode == TelnetMode::automatic)) return 11;
            std::string out = "OUT:" + every_byte();
            if (!say(out)) return 12;
            std::string in = line_read(256);
            say(in == every_byte() ? "IN-OK" : "IN-BAD");
            line_close();
            return 0;
        });
        ASSERT_GE(peer.pid, 0);
        const std::string out = (telnet ? kOffer : "") + "OUT:" + (telnet ? doubled(every_byte()) : every_byte());
        EXPECT_EQ(read_bytes(peer.client, out.size()), out);
        // A request in the middle of the bytes, split over two writes.
        std::string in = telnet ? doubled(every_byte()) : every_byte();
        if (telnet) in.insert(100, "\xff\xfd\x1f");
        write_all_fd(peer.client, in.substr(0, 101));
        poll(nullptr, 0, 50);
        write_all_fd(peer.client, in.substr(101));
        EXPECT_EQ(read_bytes(peer.client, telnet ? 8 : 5), telnet ? "\xff\xfc\x1fIN-OK" : "IN-OK");
        ChildResult r = peer.wait();
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 0);
    }
}

int nested_writes;
void write_from_the_wait() {
    // As the supervision pass does: look at the input (answers go out from
    // here) and now and then say something of its own.
    line_byte_waiting();
    if (nested_writes < 40) {
        ++nested_writes;
        line_write("<\xff>", 3);
    }
}

// A write that the kernel takes in pieces, with writes and answers nested
// in its waits, never splits a doubled 255 or a command: the client reads
// a clean telnet stream whose data is the big write with the nested ones
// put between its bytes.
TEST(Line, TelnetPairsSurviveShortWritesAndWritesInTheWait) {
    constexpr size_t BIG = 512 * 1024;
    std::string block(BIG, '\xff');
    for (size_t i = 0; i < BIG; i += 3) block[i] = 'a';
    TcpPeer peer([&block] {
        int small = 4096;
        setsockopt(1, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        if (line_open("", 0, 38400) != LineOpenResult::ok) return 10;
        line_set_wait_hook(write_from_the_wait);
        if (!line_write(block.data(), block.size())) return 11;
        if (!line_write("END", 3) || !line_flush()) return 12;
        return nested_writes > 0 ? 0 : 13;
    });
    ASSERT_GE(peer.pid, 0);
    signal(SIGPIPE, SIG_IGN);  // the door may be gone before the last request
    std::string stream;
    std::string data;
    std::vector<std::string> commands;
    size_t at = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int rounds = 0; std::chrono::steady_clock::now() < give_up; ++rounds) {
        if (rounds % 50 == 0) write_all_fd(peer.client, "\xff\xfd\x18");  // DO TTYPE, to be refused
        poll(nullptr, 0, 2);
        stream += read_bytes(peer.client, 64 * 1024, 50);
        // Decode what is complete.
        while (at < stream.size()) {
            unsigned char c = static_cast<unsigned char>(stream[at]);
            if (c != 255) {
                data += stream[at++];
                continue;
            }
            if (at + 1 >= stream.size()) break;
            unsigned char next = static_cast<unsigned char>(stream[at + 1]);
            if (next == 255) {
                data += '\xff';
                at += 2;
                continue;
            }
            ASSERT_TRUE(next >= 251 && next <= 254) << "a 255 split from its pair at " << at;
            if (at + 2 >= stream.size()) break;
            commands.push_back(stream.substr(at, 3));
            at += 3;
        }
        if (data.size() >= 3 && data.compare(data.size() - 3, 3, "END") == 0) break;
    }
    ChildResult r = peer.wait();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);
    ASSERT_GE(commands.size(), 3u) << "the offer, and answers while the write waited";
    EXPECT_EQ(commands[0] + commands[1], kOffer);
    for (size_t i = 2; i < commands.size(); ++i) EXPECT_EQ(commands[i], "\xff\xfc\x18");
    // Take the nested writes out: what remains is the big write, whole.
    std::string rest;
    size_t nested = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data.compare(i, 3, "<\xff>") == 0) {
            ++nested;
            i += 2;
            continue;
        }
        rest += data[i];
    }
    EXPECT_GT(nested, 0u);
    EXPECT_TRUE(rest == block + "END") << "data of " << rest.size() << " bytes";
}

TEST(Line, SerialDeviceOpenResults) {
    PtyConsole device;  // a terminal with a number, standing in for /dev/ttyS<n>
    std::string slave = device.slave_path();
    std::string dir = slave.substr(0, slave.rfind('/') + 1);
    int number = std::stoi(slave.substr(dir.size()));

    char tmpl[] = "/tmp/lquip-line-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);

    struct Case {
        std::string pattern;
        int port;
        LineOpenResult want;
    };
    const std::vector<Case> cases = {
        {dir + "%d", number, LineOpenResult::ok},
        {slave, 99, LineOpenResult::ok},                       // no %d: the path as it stands
        {"/nonexistent/ttyS%d", 0, LineOpenResult::address_unknown},
        {"/dev/null", 0, LineOpenResult::no_uart},             // opens, but is no terminal
        {tmpl, 0, LineOpenResult::no_uart},
        {dir + "%d", -1, LineOpenResult::address_unknown},     // no port to put in
        {"/nonexistent/%s%n%x%p", 1, LineOpenResult::address_unknown},  // only %d is special
        {"/" + std::string(5000, 'x') + "%d", 1, LineOpenResult::address_unknown},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 60) + " port " + std::to_string(c.port));
        EXPECT_EQ(line_open(c.pattern.c_str(), c.port, 9600), c.want);
        EXPECT_EQ(line_is_open(), c.want == LineOpenResult::ok);
        line_close();
        EXPECT_FALSE(line_is_open());
    }
    unlink(tmpl);
}

// What one flush holds follows a serial line's rate: about a second of
// output, between 32 bytes and 4 KB. A text longer than the bound leaves in
// writes of the bound, whole and in order, without waiting for a flush.
// Other lines hold 4 KB whatever rate the drop file names, since their
// speed is the network's.
TEST(Line, TheGatherBoundFollowsASerialLinesRate) {
    struct Case {
        uint32_t baud;
        size_t bound;
    };
    const Case cases[] = {{300, 32}, {2400, 240}, {9600, 960}, {38400, 3840}, {115200, 4096}};
    const uint32_t stall_before = line_set_stall_limit(5000);  // a stuck pty fails, not hangs
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + " bps");
        PtyConsole device;
        ASSERT_EQ(line_open(device.slave_path().c_str(), 0, c.baud), LineOpenResult::ok);
        EXPECT_EQ(line_gather_bound(), c.bound);
        std::string text;
        for (size_t i = 0; text.size() < 3 * c.bound; ++i) text += static_cast<char>('a' + i % 26);
        const LineStats before = line_stats();
        EXPECT_TRUE(line_write(text.data(), text.size() - 1));
        const LineStats after = line_stats();
        // Two bounds went out as they filled; the rest waits for a flush.
        EXPECT_EQ(after.bytes - before.bytes, 2 * c.bound);
        EXPECT_EQ(line_gathered(), c.bound - 1);
        EXPECT_TRUE(line_write(text.data() + text.size() - 1, 1));
        EXPECT_EQ(line_gathered(), 0u);
        EXPECT_TRUE(device.wait_for(text));
        EXPECT_EQ(device.output(), text);
        line_close();
    }
    line_set_stall_limit(stall_before);

    auto peer = start(Transport::socket, [] {
        if (line_open("", 0, 2400) != LineOpenResult::ok) return 10;
        return line_gather_bound() == 4096 ? 0 : 11;
    });
    ASSERT_TRUE(peer);
    ChildResult r = peer->wait();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);
}

TEST(Line, SerialDeviceCarriesBytesBothWays) {
    PtyConsole device;
    std::string slave = device.slave_path();
    ASSERT_EQ(line_open(slave.c_str(), 0, 19200), LineOpenResult::ok);
    EXPECT_FALSE(line_on_stdio());
    EXPECT_TRUE(line_carrier());
    EXPECT_TRUE(line_write("hello\n\r", 7));
    EXPECT_TRUE(line_flush());
    EXPECT_TRUE(device.wait_for("hello\n\r"));
    device.send("\x03\r\n");
    std::string got = line_read(3);
    EXPECT_EQ(got, "\x03\r\n");
    line_close();
}

// Going back to the BBS must not hang the caller up: a port the door held
// last would drop DTR as it closes if "hang up on close" were put back.
TEST(Line, SerialDeviceIsGivenBackWithoutHangUpOnClose) {
    PtyConsole device;
    std::string slave = device.slave_path();
    int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    before.c_cflag |= HUPCL;
    before.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);

    ASSERT_EQ(line_open(slave.c_str(), 0, 19200), LineOpenResult::ok);
    line_close();

    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    close(fd);
    EXPECT_EQ(after.c_cflag & HUPCL, 0u);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));  // the rest comes back
}

// A terminal the BBS hands over is a modem line, as a device the door
// opens itself is: raw and local while the door has it, given back as it
// was but for "hang up on close", and closed at the end.
TEST(Line, AGivenTerminalIsAModemLine) {
    PtyConsole device;
    int fd = open(device.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    before.c_cflag |= HUPCL;
    before.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);
    before.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);
    int owners_copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int flags_before = fcntl(fd, F_GETFL);

    ASSERT_EQ(line_open_fd(fd, 19200), LineOpenResult::ok);
    EXPECT_TRUE(line_on_given_descriptor());
    EXPECT_FALSE(line_telnet());
    termios during{};
    ASSERT_EQ(tcgetattr(owners_copy, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(during.c_cflag & CLOCAL, 0u) << "not taken as a modem line";
    EXPECT_EQ(during.c_cflag & HUPCL, 0u);
    EXPECT_NE(fcntl(owners_copy, F_GETFL) & O_NONBLOCK, 0);
    line_close();

    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the door's descriptor is still open";
    termios after{};
    ASSERT_EQ(tcgetattr(owners_copy, &after), 0);
    EXPECT_EQ(after.c_cflag & HUPCL, 0u);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
    EXPECT_EQ(fcntl(owners_copy, F_GETFL), flags_before);
    close(owners_copy);
}

}  // namespace

namespace {

// A connected pair of stream sockets of the given family: {ours, peer's}.
bool connected_pair(int family, int fds[2]) {
    if (family == AF_UNIX) return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bool ok = bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) == 0;
    fds[1] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ok = ok && connect(fds[1], reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    fds[0] = ok ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    close(listener);
    return ok && fds[0] >= 0;
}

std::string read_some(int fd, size_t want, int timeout_ms = 3000) {
    std::string got;
    for (int waited = 0; got.size() < want && waited < timeout_ms; waited += 10) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        char buf[256];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

bool peer_sees_end(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

}  // namespace

// An inherited socket is the line both ways; a TCP one doubles 255 on the
// way out. The end closes the door's descriptor without shutting the
// connection down (the BBS's copy still talks to the caller); a hang-up
// shuts it down.
TEST(Line, AGivenSocketIsTheLineAndIsLeftToItsOwner) {
    for (int family : {AF_UNIX, AF_INET}) {
        for (bool hang_up : {false, true}) {
            SCOPED_TRACE(std::string(family == AF_UNIX ? "unix" : "tcp") + (hang_up ? ", hang-up" : ", end"));
            int fds[2];
            ASSERT_TRUE(connected_pair(family, fds));
            int owners_copy = fcntl(fds[0], F_DUPFD_CLOEXEC, 3);
            int flags_before = fcntl(fds[0], F_GETFL);
            ASSERT_EQ(line_open_fd(fds[0], 115200), LineOpenResult::ok);
            EXPECT_TRUE(line_on_given_descriptor());
            EXPECT_FALSE(line_on_stdio());
            EXPECT_EQ(line_telnet(), family == AF_INET);
            EXPECT_NE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0) << "a program the sysop runs would inherit the caller";
            ASSERT_TRUE(line_write("a\xff" "b", 3));
            ASSERT_TRUE(line_flush());
            EXPECT_EQ(read_some(fds[1], family == AF_INET ? 4 : 3), family == AF_INET ? "a\xff\xff" "b" : "a\xff" "b");
            ASSERT_EQ(send(fds[1], "k", 1, 0), 1);
            int byte = -1;
            for (int i = 0; i < 300 && byte < 0; ++i) {
                byte = line_read_byte();
                if (byte < 0) poll(nullptr, 0, 10);
            }
            EXPECT_EQ(byte, 'k');
            if (hang_up) {
                EXPECT_TRUE(line_drop_dtr());
            }
            line_close();
            EXPECT_EQ(fcntl(fds[0], F_GETFD), -1) << "the door's descriptor is still open";
            EXPECT_EQ(fcntl(owners_copy, F_GETFL), flags_before) << "the connection's flags were not given back";
            if (hang_up) {
                EXPECT_TRUE(peer_sees_end(fds[1], 2000));
            } else {
                EXPECT_FALSE(peer_sees_end(fds[1], 100));
                ASSERT_EQ(write(owners_copy, "bbs", 3), 3);
                EXPECT_EQ(read_some(fds[1], 3), "bbs");
            }
            close(owners_copy);
            close(fds[1]);
        }
    }
    EXPECT_EQ(line_open_fd(-1, 115200), LineOpenResult::address_unknown);
    EXPECT_EQ(line_open_fd(1000, 115200), LineOpenResult::address_unknown);
}
