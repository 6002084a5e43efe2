// The caller's line.
//
// A BBS on Linux hands the caller over on standard input and output (a
// socket, a pipe pair or a pseudo-terminal), or as a socket descriptor it
// lets the door inherit and names in DOOR32.SYS. A sysop with a real modem
// names a serial device instead. Either way the door sees two descriptors (one for
// a device) that it makes raw and non-blocking for as long as the session
// lasts, and gives back exactly as it found them.
//
// Trade-offs taken:
// - Output is gathered and handed to the kernel at flush points: on a
//   telnet connection with Nagle off every write is a TCP segment, and a
//   screen sent as one write per colour change reaches a caller on a slow
//   link in dribbles. line_write() is the only way in, so any coding of the
//   bytes (telnet's doubled 255) has one place to live; line_flush() and
//   the bound hand them over. The bound is a few KB, or about a second of
//   output on a slow serial line, so that nothing sits gathered for long.
// - Writes are non-blocking so that a full line never freezes the door:
//   the wait for room is a poll that runs the wait hook (the supervision
//   pass) between tries, so carrier loss and the sysop's keys still count.
//   What a pass adds while a flush waits joins the bytes being sent (there
//   is slack beyond the bound for it), instead of starting a flush inside
//   the flush.
// - Every way out hands over what is left: line_close (the session end,
//   the line's owner in lquip_main, the fatal-signal path) flushes without the hook,
//   giving up once the line has taken nothing for about ten seconds, the
//   bound a pass's own message gets. A caller who stopped reading cannot
//   hold the node for longer.
// - Input is learned with at most one call per look: a zero-timeout poll,
//   and a read only when that poll (or a wait's poll) said readable (a read
//   that brought nothing but telnet commands reads again at once, up to a
//   bound: such a flood must not be read at the pace of the looks). Looks
//   closer together than a tick make no call, so the passes that run around
//   every block of output cost nothing while the door is busy; every wait
//   polls the line anyway.
// - O_NONBLOCK lives on the open file description, which the BBS shares with
//   us; the old flags are put back on every way out (line_close, from the
//   session end, the line's owner, or the supervision layer's signal path, for which line_close is
//   kept async-signal-safe: only tcsetattr, fcntl, ioctl and close).
//   Standard input and output are told apart by one fstat each: a socket
//   under both numbers is one open file, whose flags are read, set and put
//   back once; one terminal under both has one set of modes, but may be two
//   open files, each with flags of its own (the output's are read once the
//   input is non-blocking, which shows whether they are one). Only a
//   character device is asked for terminal modes, and only a socket whether
//   it is TCP.
// - Only what differs from the session's modes and flags is set, and only
//   what was set is given back: a terminal handed over raw (as a BBS on
//   Linux mostly does) keeps its modes untouched from start to end.
// - Carrier is a sticky flag: once the input reaches end of file, the
//   terminal hangs up or a write meets EPIPE, it stays lost.
// - Input is read into a small buffer, one read() for as much as waits.
// - An inherited descriptor is the BBS's connection as much as ours: the
//   BBS holds its own copy and carries on with the caller after the door.
//   The door closes its copy at the end and shuts the connection down only
//   to hang up. It is marked close-on-exec (a flag of our copy alone), so a
//   program the sysop runs does not inherit the caller. The BBS has
//   negotiated telnet on it already, so the door makes no offer there.
// - Telnet, where it applies, is handled where bytes cross the line: the
//   client's commands leave the input as it is read, and their answers
//   join the gathered output whole; line_write() doubles every 255, and
//   never leaves the two halves on either side of a flush, where a pass's
//   own words could come between them. The opening's offer is the first
//   thing gathered, so it leaves with the first screen and waits for no
//   answer.
#include "platform/line.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/fatal.h"
#include "platform/telnet.h"

namespace {

enum class Kind { none, socket, terminal, pipe, other };

// One flush holds at most this much on a fast line.
constexpr size_t OUT_BOUND = 4096;
// On a serial line the bound is about a second at the line's rate, but
// never so small that a screen turns into a write per word.
constexpr size_t OUT_BOUND_MIN = 32;
// Room for what supervision adds (its messages) while a flush waits.
constexpr size_t OUT_SLACK = 2048;
constexpr size_t OUT_CAPACITY = OUT_BOUND + OUT_SLACK;
// Looks at the line's input closer together than this make no call.
constexpr int64_t LOOK_INTERVAL_MS = 55;
// What is left at the end gets this long without progress.
constexpr uint32_t CLOSE_STALL_MS = 10500;

struct SavedFd {
    int fd = -1;
    int flags = -1;             // fcntl flags as found; -1 when unknown
    bool is_tty = false;
    termios modes{};            // terminal modes as found
    Kind kind = Kind::none;
    // The output's descriptor may be the input's open file (one descriptor,
    // or a socket under two numbers: a socket has only the one open file),
    // whose flags are set and given back once, through the input; or the
    // input's terminal, opened apart, whose modes are the input's.
    bool flags_are_input = false;
    bool modes_are_input = false;
    // The output's flags are read only once the input is non-blocking (the
    // same terminal under two numbers, see take_fds).
    bool flags_after_input = false;
    // What the door changed, and so gives back: only these. Set before the
    // change itself, so that a fatal signal in between gives back too
    // (giving back what was not changed yet changes nothing).
    bool modes_set = false;
    bool flags_set = false;
};

// What an opening starts afresh; the byte buffers (Line) are not part of
// it: what they hold counts only up to lengths that start at 0, and
// clearing them would write 7 KB at every opening for nothing.
struct LineFields {
    bool open = false;
    bool serial = false;           // a modem line: a device we opened, or an inherited terminal
    bool given = false;            // a descriptor handed over by the BBS: closed, never shut down, at the end
    bool released = false;      // handed to a program the sysop runs
    bool carrier_lost = false;
    bool has_modem_lines = false;  // TIOCMGET works
    Kind kind = Kind::none;
    uint32_t baud = 0;
    SavedFd in, out;            // same fd twice for a serial device
    size_t head = 0, len = 0;   // of buf
    bool readable = false;         // the last poll said so, or the last read filled buf
    int64_t last_look_ms = INT64_MIN / 2;
    bool dcd_turn = false;         // a serial line's looks alternate DCD and poll
    // What the caller is sent, gathered: [out_head, out_len) of gathered is
    // not yet with the kernel.
    size_t out_head = 0, out_len = 0;
    size_t bound = OUT_BOUND;
    bool flushing = false;
    int64_t stalled_since_ms = -1;  // when the line last refused bytes; -1: it takes them
    void (*wait_hook)() = nullptr;
    LineStats stats{0, 0, 0, 0, 0};
    bool telnet = false;           // IAC is a command on this line
    TelnetState tn{};
};

struct Line : LineFields {
    unsigned char buf[512];
    unsigned char gathered[OUT_CAPACITY];
    // What the opening's check of standard input found, kept for the
    // opening that follows it, which would otherwise ask again. Used once.
    struct stat stdin_looked_at {};
    bool stdin_look_kept = false;
};

Line L;

// The line as an opening finds it, but for the wait hook, which outlives
// openings.
void start_afresh() {
    void (*hook)() = L.wait_hook;
    static_cast<LineFields &>(L) = LineFields{};
    L.wait_hook = hook;
}

constexpr int WRITE_POLL_MS = 50;
// /dev/null, /dev/zero, /dev/full and the other memory devices.
constexpr unsigned MEMORY_DEVICES_MAJOR = 1;

// How long a flush may wait without a byte going out before it gives up;
// 0 waits as long as the carrier stays. Kept apart from Line, which is
// reset at every opening.
uint32_t stall_limit_ms = 0;
TelnetMode telnet_mode = TelnetMode::automatic;

int64_t mono_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// is_tty: what save_fd found for the descriptor.
Kind kind_of(const struct stat &st, bool is_tty) {
    if (S_ISSOCK(st.st_mode)) return Kind::socket;
    if (is_tty) return Kind::terminal;
    if (S_ISFIFO(st.st_mode)) return Kind::pipe;
    return Kind::other;
}

void make_raw(termios &t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8 | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

// Every field tcsetattr hands the driver.
bool same_modes(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           a.c_line == b.c_line && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

speed_t speed_for(uint32_t baud) {
    switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return 0;
    }
}

// False for a descriptor that is not open. tcgetattr is isatty's own test,
// and only a character device can be a terminal.
bool save_fd(SavedFd &s, int fd, const struct stat &st) {
    s.fd = fd;
    s.flags = fcntl(fd, F_GETFL);
    s.is_tty = s.flags != -1 && S_ISCHR(st.st_mode) && tcgetattr(fd, &s.modes) == 0;
    s.kind = kind_of(st, s.is_tty);
    return s.flags != -1;
}

// The output as the input's second name (see SavedFd): its flags, its
// modes, or both are the input's, looked at once. A terminal under two
// numbers has its output's flags read later (flags_after_input).
bool save_output(SavedFd &out, int fd, const struct stat &st, const SavedFd &in, const struct stat &in_st) {
    const bool same_file = fd == in.fd || (st.st_dev == in_st.st_dev && st.st_ino == in_st.st_ino);
    if (!same_file) return save_fd(out, fd, st);
    out.fd = fd;
    out.flags_are_input = fd == in.fd || S_ISSOCK(st.st_mode);
    out.flags_after_input = !out.flags_are_input && in.flags != -1;
    out.flags = out.flags_are_input ? in.flags : -1;
    out.is_tty = in.is_tty;
    out.modes = in.modes;
    out.modes_are_input = true;
    out.kind = in.kind;
    return out.flags_after_input || out.flags != -1;
}

// The modes the session runs in, from the modes found.
termios session_modes(const termios &found) {
    termios raw = found;
    make_raw(raw);
    if (L.serial) {
        // A modem line: no hang-up when we close, and the rate the
        // drop file gives when it is one the driver knows.
        raw.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        raw.c_cflag |= CLOCAL;
        if (speed_t sp = speed_for(L.baud)) {
            cfsetispeed(&raw, sp);
            cfsetospeed(&raw, sp);
        }
    }
    return raw;
}

// Takes the descriptors for the session: raw modes, non-blocking.
//
// An opening changes only what differs from what the session wants. A BBS
// on Linux mostly hands over a terminal already raw, and setting the same
// modes and putting them back are calls that change nothing for anyone;
// left out, nothing is given back either. Taking the line back after a
// program the sysop ran (again) sets both in full, as that program may have
// changed them; the end then gives back what the opening found.
//
// The same terminal under two numbers may be one open file or two (each
// with flags of its own), which fstat cannot tell apart. The output's flags
// are read after the input went non-blocking: found non-blocking, they are
// the input's open file (given back through the input) or a file the BBS
// made non-blocking itself; either way there is nothing to set on it or to
// give back.
void take_fds(bool again) {
    SavedFd *fds[2] = {&L.in, &L.out};
    for (SavedFd *s : fds) {
        if (s->is_tty && !s->modes_are_input) {
            const termios raw = session_modes(s->modes);
            if (again || !same_modes(raw, s->modes)) {
                s->modes_set = true;
                std::atomic_signal_fence(std::memory_order_seq_cst);
                tcsetattr(s->fd, TCSANOW, &raw);
                ++L.stats.mode_calls;
            }
        }
        if (s->flags_after_input) {
            s->flags_after_input = false;
            s->flags = fcntl(s->fd, F_GETFL);
        }
        if (s->flags != -1 && !s->flags_are_input && (again || !(s->flags & O_NONBLOCK))) {
            s->flags_set = true;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            fcntl(s->fd, F_SETFL, s->flags | O_NONBLOCK);
            ++L.stats.mode_calls;
        }
    }
}

// Gives the descriptors back as they were found: what take_fds changed.
// Async-signal-safe. The output goes first: where it is the input's open
// file, the input's flags are the last word.
// A serial port keeps "hang up on close" off: when the door holds the
// port's last open, putting HUPCL back would drop DTR as the port closes and
// hang up a caller who is only going back to the BBS. Hanging up is the
// session end's decision, made with DTR itself.
void give_back_fds() {
    SavedFd *fds[2] = {&L.out, &L.in};
    for (SavedFd *s : fds) {
        if (s->fd < 0) continue;
        if (s->modes_set) {
            termios modes = s->modes;
            if (L.serial) modes.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
            tcsetattr(s->fd, TCSANOW, &modes);
            ++L.stats.mode_calls;
        }
        if (s->flags_set) {
            fcntl(s->fd, F_SETFL, s->flags);
            ++L.stats.mode_calls;
        }
    }
}

// A forked child (a program the sysop runs, before its exec) must not send
// the parent's gathered output a second time.
void forget_gathered_in_child() { L.out_head = L.out_len = 0; }
[[maybe_unused]] const int atfork_registered = pthread_atfork(nullptr, nullptr, forget_gathered_in_child);

void lose_carrier() { L.carrier_lost = true; }

bool fatal_errno(int e) { return e != EAGAIN && e != EWOULDBLOCK && e != EINTR; }

// Gathers bytes that must stay together (a telnet answer) when they fit
// beside what is gathered; never flushes, since a read may come from inside
// a flush. An answer that finds no room is dropped whole.
void gather_whole(const unsigned char *p, size_t n) {
    if (L.out_head > 0) {
        std::memmove(L.gathered, L.gathered + L.out_head, L.out_len - L.out_head);
        L.out_len -= L.out_head;
        L.out_head = 0;
    }
    if (OUT_CAPACITY - L.out_len < n) return;
    std::memcpy(L.gathered + L.out_len, p, n);
    std::atomic_signal_fence(std::memory_order_release);
    L.out_len += n;
}

// The client's commands out of what was just read; their answers gathered.
void take_telnet_commands() {
    unsigned char answers[sizeof L.buf / 2 * TELNET_REPLY_MAX];
    size_t answers_len = 0;
    L.len = telnet_filter(L.tn, L.buf, L.len, answers, sizeof answers, answers_len);
    gather_whole(answers, answers_len);
}

// A read that was nothing but telnet commands (a flood of NOPs, say) and
// filled the buffer is followed by another at once, up to this many bytes
// in one look, so that such a flood drains at the line's speed and what
// comes behind it is seen as soon as it arrives.
constexpr size_t COMMANDS_ONLY_BOUND = 64 * 1024;

// One non-blocking read into the buffer when it is empty. A read that
// filled the buffer leaves the line readable: the next look reads again.
// A shorter one took all that waited, so the next look polls as usual,
// which also sees an end of input that came right behind the bytes.
void fill() {
    if (!L.open || L.released || L.carrier_lost || L.len > L.head) return;
    L.head = L.len = 0;
    L.last_look_ms = mono_ms();
    size_t commands_only = 0;
    for (;;) {
        ssize_t n = read(L.in.fd, L.buf, sizeof L.buf);
        ++L.stats.read_calls;
        if (n > 0) {
            L.len = static_cast<size_t>(n);
            L.readable = static_cast<size_t>(n) == sizeof L.buf;
            if (L.telnet) take_telnet_commands();
            commands_only += static_cast<size_t>(n);
            if (L.len == 0 && static_cast<size_t>(n) == sizeof L.buf && commands_only < COMMANDS_ONLY_BOUND)
                continue;
            return;
        }
        L.readable = false;
        if (n == 0) {
            lose_carrier();
            return;
        }
        if (errno == EINTR) continue;
        if (fatal_errno(errno)) lose_carrier();
        return;
    }
}

bool dcd_present() {
    int bits = 0;
    if (ioctl(L.in.fd, TIOCMGET, &bits) != 0) return true;
    return (bits & TIOCM_CD) != 0;
}

// What a poll said of the input. Readable covers the end of input too: a
// read tells the two apart, and bytes that came before a hang-up are the
// caller's still.
void note_input_events(short revents) {
    if (revents & POLLIN)
        L.readable = true;
    else if (revents & (POLLHUP | POLLERR | POLLNVAL))
        lose_carrier();
}

// One look at the input, at most one system call.
void look() {
    if (!L.open || L.released || L.carrier_lost) return;
    if (L.len > L.head) return;  // nothing to learn before these are taken
    if (L.readable) {
        fill();
        return;
    }
    const int64_t now = mono_ms();
    if (now - L.last_look_ms < LOOK_INTERVAL_MS) return;
    L.last_look_ms = now;
    if (L.serial && L.has_modem_lines) {
        L.dcd_turn = !L.dcd_turn;
        if (L.dcd_turn) {
            if (!dcd_present()) lose_carrier();
            return;
        }
    }
    pollfd p{L.in.fd, POLLIN, 0};
    int r = poll(&p, 1, 0);
    ++L.stats.poll_calls;
    if (r > 0) note_input_events(p.revents);
}

// Hands the gathered bytes to the kernel. run_hook: run the wait hook
// while the line is full (never from a signal handler). limit_ms: give up
// once the line has refused bytes for this long (0: never). Whatever cannot
// be sent is dropped. Async-signal-safe without the hook.
bool flush_out(bool run_hook, uint32_t limit_ms) {
    const bool outermost = !L.flushing;
    L.flushing = true;
    bool sent = true;
    while (L.out_head < L.out_len) {
        if (!L.open || L.released || L.carrier_lost) {
            sent = false;
            break;
        }
        ssize_t w = write(L.out.fd, L.gathered + L.out_head, L.out_len - L.out_head);
        ++L.stats.write_calls;
        if (w > 0) {
            L.out_head += static_cast<size_t>(w);
            L.stats.bytes += static_cast<uint64_t>(w);
            L.stalled_since_ms = -1;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && fatal_errno(errno)) {
            lose_carrier();
            sent = false;
            break;
        }
        // The line is full: wait for room, letting supervision run.
        const int64_t now = mono_ms();
        if (L.stalled_since_ms < 0) L.stalled_since_ms = now;
        int wait_ms = WRITE_POLL_MS;
        if (limit_ms) {
            const int64_t left = static_cast<int64_t>(limit_ms) - (now - L.stalled_since_ms);
            if (left <= 0) {
                sent = false;
                break;
            }
            if (left < wait_ms) wait_ms = static_cast<int>(left);
        }
        pollfd pf{L.out.fd, POLLOUT, 0};
        int r = poll(&pf, 1, wait_ms);
        ++L.stats.poll_calls;
        if (r > 0 && (pf.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            lose_carrier();
            sent = false;
            break;
        }
        if (r == 0 && L.serial && L.has_modem_lines && !dcd_present()) {
            lose_carrier();
            sent = false;
            break;
        }
        if (run_hook && L.wait_hook) L.wait_hook();
    }
    if (!sent || L.out_head >= L.out_len) L.out_head = L.out_len = 0;
    if (outermost) L.flushing = false;
    return sent && !L.carrier_lost;
}

uint32_t closing_limit() {
    return stall_limit_ms && stall_limit_ms < CLOSE_STALL_MS ? stall_limit_ms : CLOSE_STALL_MS;
}

size_t bound_for(bool serial, uint32_t baud) {
    if (!serial || baud == 0) return OUT_BOUND;
    const size_t per_second = baud / 10;  // start, eight data bits, stop
    if (per_second < OUT_BOUND_MIN) return OUT_BOUND_MIN;
    return per_second < OUT_BOUND ? per_second : OUT_BOUND;
}

// Bytes written but not yet taken by the other side, or -1 when the
// descriptor cannot tell.
int output_queued() {
    int queued = 0;
    switch (L.kind) {
    case Kind::socket:
    case Kind::terminal:
        if (ioctl(L.out.fd, TIOCOUTQ, &queued) == 0) return queued;  // SIOCOUTQ is the same request
        return -1;
    case Kind::pipe:
        if (ioctl(L.out.fd, FIONREAD, &queued) == 0) return queued;
        return -1;
    default:
        return -1;
    }
}

// True when the line has a DTR to change. A pseudo-terminal or a pipe has
// no modem lines; the error says so.
bool set_dtr(bool on) {
    if (L.kind != Kind::terminal) return false;
    int bits = TIOCM_DTR;
    return ioctl(L.out.fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

// Takes the two descriptors for the session; both are one for a device or
// an inherited descriptor.
// False, and nothing changed, when either descriptor is not open.
bool take_line(int in_fd, int out_fd, uint32_t baud) {
    // Both descriptors' modes are looked at before either is changed: they
    // are often one terminal, and the second look must not see our raw mode.
    struct stat in_st {}, out_st {};
    const bool kept = in_fd == 0 && L.stdin_look_kept;
    L.stdin_look_kept = false;
    if (kept)
        in_st = L.stdin_looked_at;
    else if (fstat(in_fd, &in_st) != 0)
        return false;
    if (out_fd != in_fd && fstat(out_fd, &out_st) != 0) return false;
    if (out_fd == in_fd) out_st = in_st;
    if (!save_fd(L.in, in_fd, in_st) || !save_output(L.out, out_fd, out_st, L.in, in_st)) return false;
    // A descriptor the BBS handed over is a modem line when it is a terminal.
    if (L.given) L.serial = L.in.is_tty;

    // A caller who disconnects must not kill the door with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    L.kind = L.out.kind;
    if (L.serial) {
        int bits = 0;
        L.has_modem_lines = ioctl(in_fd, TIOCMGET, &bits) == 0;
    }
    L.baud = baud;
    L.bound = bound_for(L.serial, baud);
    restore_on_fatal_signals();
    take_fds(false);
    L.open = true;
    // Only a socket can be TCP: the automatic mode asks nothing of others.
    L.telnet = (telnet_mode != TelnetMode::automatic || L.in.kind == Kind::socket) && telnet_applies(telnet_mode, in_fd);
    if (L.telnet && !L.given) {
        unsigned char offer[TELNET_OFFER_SIZE];
        gather_whole(offer, telnet_offer(L.tn, offer, sizeof offer));
    }
    return true;
}

}  // namespace

LineOpenResult line_open(const char *device_pattern, int port, uint32_t baud) {
    if (L.open) line_close();
    start_afresh();

    int in_fd = 0, out_fd = 1;
    if (device_pattern && *device_pattern) {
        // The pattern comes from the configuration file: only "%d" is
        // special, and it is expanded here rather than by printf.
        char path[4096];
        size_t n = 0;
        bool fits = true;
        for (const char *p = device_pattern; *p && fits; ++p) {
            if (p[0] == '%' && p[1] == 'd') {
                if (port < 0) return LineOpenResult::address_unknown;
                char digits[16];
                int len = 0;
                unsigned v = static_cast<unsigned>(port);
                do {
                    digits[len++] = static_cast<char>('0' + v % 10);
                    v /= 10;
                } while (v && len < 15);
                while (len > 0 && fits) {
                    if (n + 1 >= sizeof path) fits = false;
                    else path[n++] = digits[--len];
                }
                ++p;
            } else if (n + 1 >= sizeof path) {
                fits = false;
            } else {
                path[n++] = *p;
            }
        }
        if (!fits) return LineOpenResult::address_unknown;
        path[n] = '\0';
        int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return LineOpenResult::address_unknown;
        if (!isatty(fd)) {
            close(fd);
            return LineOpenResult::no_uart;
        }
        in_fd = out_fd = fd;
        L.serial = true;
        // Only standard input's own look stands for it.
        L.stdin_look_kept = false;
    }

    // Standard input or output not open at all.
    if (!take_line(in_fd, out_fd, baud)) return LineOpenResult::address_unknown;
    return LineOpenResult::ok;
}

// Compared by device number, so that another name for /dev/null is caught
// and /dev/zero (a line that never stops sending) is not. Linux's null
// device is one of the memory devices (major 1, with /dev/zero and
// /dev/full): a terminal, the usual character device here, is never it, and
// needs no look at /dev/null.
const char *line_stdin_no_caller() {
    struct stat in {}, null {};
    L.stdin_look_kept = false;
    if (fstat(0, &in) != 0) return nullptr;
    L.stdin_looked_at = in;
    L.stdin_look_kept = true;
    if (S_ISREG(in.st_mode)) return "a regular file";
    if (S_ISCHR(in.st_mode) && major(in.st_rdev) == MEMORY_DEVICES_MAJOR && stat("/dev/null", &null) == 0 &&
        S_ISCHR(null.st_mode) && in.st_rdev == null.st_rdev)
        return "/dev/null";
    return nullptr;
}

LineOpenResult line_open_fd(int fd, uint32_t baud) {
    if (L.open) line_close();
    start_afresh();
    int fd_flags = fd >= 0 ? fcntl(fd, F_GETFD) : -1;
    if (fd_flags == -1) return LineOpenResult::address_unknown;
    fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC);
    L.given = true;
    L.stdin_look_kept = false;
    if (!take_line(fd, fd, baud)) return LineOpenResult::address_unknown;
    return LineOpenResult::ok;
}

void line_close() {
    if (!L.open) return;
    if (!L.released) {
        flush_out(false, closing_limit());
        give_back_fds();
    }
    if ((L.serial || L.given) && L.in.fd >= 0) close(L.in.fd);
    L.open = false;
    L.released = false;
    L.serial = false;
    L.given = false;
    L.in.fd = L.out.fd = -1;
    L.head = L.len = 0;
    L.out_head = L.out_len = 0;
    L.readable = false;
}

bool line_is_open() { return L.open; }

bool line_on_stdio() { return L.open && !L.serial && !L.given; }

bool line_on_given_descriptor() { return L.open && L.given; }

bool line_carrier() {
    if (!L.open || L.carrier_lost) return false;
    if (L.released) return true;
    look();
    return !L.carrier_lost;
}

namespace {

// Gathers n bytes, flushing whenever the bound is reached. pairs: p is
// escaped telnet output, cut only between its units, never inside a
// doubled 255.
bool gather(const unsigned char *p, size_t n, bool pairs) {
    // Most blocks fit beside what is gathered, with no flush under way.
    if (L.out_head == 0 && !L.flushing && L.out_len <= L.bound && n <= L.bound - L.out_len) {
        std::memcpy(L.gathered + L.out_len, p, n);
        std::atomic_signal_fence(std::memory_order_release);
        L.out_len += n;
        return true;
    }
    while (n > 0) {
        if (L.out_head > 0) {
            // Only while a flush waits can part of the buffer be sent.
            std::memmove(L.gathered, L.gathered + L.out_head, L.out_len - L.out_head);
            L.out_len -= L.out_head;
            L.out_head = 0;
        }
        const size_t limit = L.flushing ? OUT_CAPACITY : L.bound;
        size_t take = 0;
        if (L.out_len < limit) {
            const size_t room = limit - L.out_len;
            take = n < room ? n : room;
            if (pairs && take < n) {
                size_t run = 0;
                while (run < take && p[take - 1 - run] == TELNET_IAC) ++run;
                if (run % 2 == 1) --take;
            }
        }
        if (take == 0) {
            if (!flush_out(true, stall_limit_ms)) return false;
            continue;
        }
        std::memcpy(L.gathered + L.out_len, p, take);
        // A fatal signal's flush must never see the length before the bytes.
        std::atomic_signal_fence(std::memory_order_release);
        L.out_len += take;
        p += take;
        n -= take;
    }
    return true;
}

}  // namespace

bool line_write(const void *buf, size_t n) {
    if (!L.open || L.released || L.carrier_lost) return false;
    const unsigned char *p = static_cast<const unsigned char *>(buf);
    if (!L.telnet || std::memchr(p, TELNET_IAC, n) == nullptr) {
        if (!gather(p, n, false)) return false;
    } else {
        unsigned char escaped[512];  // in pieces: a whole bound here put every write a page deeper
        while (n > 0) {
            size_t used = 0;
            const size_t len = telnet_escape(p, n, escaped, sizeof escaped, used);
            if (!gather(escaped, len, true)) return false;
            p += used;
            n -= used;
        }
    }
    if (!L.flushing && L.out_len >= L.bound) return flush_out(true, stall_limit_ms);
    return !L.carrier_lost;
}

bool line_flush() {
    if (L.out_head >= L.out_len) return !L.carrier_lost;
    return flush_out(true, stall_limit_ms);
}

size_t line_gathered() { return L.out_len - L.out_head; }

size_t line_gather_bound() { return L.bound; }

void line_set_wait_hook(void (*hook)()) { L.wait_hook = hook; }

void line_set_telnet(TelnetMode mode) { telnet_mode = mode; }

bool line_telnet() { return L.open && L.telnet; }

uint32_t line_set_stall_limit(uint32_t ms) {
    uint32_t before = stall_limit_ms;
    stall_limit_ms = ms;
    return before;
}

bool line_byte_waiting() {
    if (L.len > L.head) return true;
    look();
    return L.len > L.head;
}

int line_read_byte() {
    if (L.len <= L.head) look();
    if (L.len <= L.head) return -1;
    return L.buf[L.head++];
}

bool line_input_news() {
    if (!L.open || L.released) return false;
    return L.len > L.head || L.readable || L.carrier_lost;
}

void line_poll_result(short revents) {
    ++L.stats.poll_calls;
    if (!L.open || L.released || L.carrier_lost) return;
    L.last_look_ms = mono_ms();
    note_input_events(revents);
}

void line_purge_input() {
    L.head = L.len = 0;
    L.readable = false;
    if (!L.open || L.released || L.carrier_lost) return;
    if (L.in.is_tty) tcflush(L.in.fd, TCIFLUSH);
    // Whatever already sits in a socket or pipe goes too; the bound keeps a
    // flooding caller from holding the door here.
    for (int i = 0; i < 64; ++i) {
        fill();
        if (L.len == 0) break;
        L.head = L.len = 0;
    }
}

bool line_drain(uint32_t max_ticks) {
    if (!L.open || L.released) return true;
    const int64_t bound_ms = static_cast<int64_t>(max_ticks) * 10000 / 182;
    const int64_t deadline = mono_ms() + bound_ms;
    uint32_t limit = bound_ms > 0 ? static_cast<uint32_t>(bound_ms) : 1;
    if (stall_limit_ms && stall_limit_ms < limit) limit = stall_limit_ms;
    if (!flush_out(true, limit)) return false;
    for (;;) {
        if (L.carrier_lost) return false;
        int queued = output_queued();
        if (queued <= 0) return true;
        if (mono_ms() >= deadline) return false;
        poll(nullptr, 0, 20);
    }
}

bool line_drop_dtr() {
    if (!L.open) return false;
    // Everything said before the hang-up reaches the caller first.
    if (!L.released) flush_out(false, closing_limit());
    if (L.kind == Kind::socket) {
        shutdown(L.out.fd, SHUT_RDWR);
        if (L.in.fd != L.out.fd && L.in.kind == Kind::socket) shutdown(L.in.fd, SHUT_RDWR);
        lose_carrier();
        return true;
    }
    return set_dtr(false);
}

void line_raise_dtr() {
    if (!L.open) return;
    set_dtr(true);
}

void line_release() {
    if (!L.open || L.released) return;
    flush_out(false, closing_limit());
    give_back_fds();
    L.released = true;
}

void line_reclaim() {
    if (!L.open || !L.released) return;
    L.released = false;
    take_fds(true);
    L.head = L.len = 0;
}

int line_input_fd() {
    if (!L.open || L.released || L.carrier_lost) return -1;
    return L.in.fd;
}

LineStats line_stats() { return L.stats; }
