// The caller's line.
//
// A BBS on Linux hands the caller over on standard input and output: a
// socket, a pipe pair or a pseudo-terminal. A sysop with a real modem names
// a serial device instead. Either way the door sees two descriptors (one for
// a device) that it makes raw and non-blocking for as long as the session
// lasts, and gives back exactly as it found them.
//
// Trade-offs taken:
// - Writes are non-blocking so that a full line never freezes the door:
//   the wait for room is a poll that runs the wait hook (the supervision
//   pass) between tries, so carrier loss and the sysop's keys still count.
// - O_NONBLOCK lives on the open file description, which the BBS shares with
//   us; the old flags are put back on every way out (line_close, the atexit
//   handler, or the supervision layer's signal path, for which line_close is
//   kept async-signal-safe: only tcsetattr, fcntl, ioctl and close).
// - Carrier is a sticky flag: once the input reaches end of file, the
//   terminal hangs up or a write meets EPIPE, it stays lost.
// - Input is read into a small buffer, one read() for as much as waits.
// - Telnet, where it applies, is handled where bytes cross the line: the
//   client's commands leave the input as it is read, a 255 is doubled as it
//   is written, and answers go out between writes, never inside one. Bytes
//   that must precede every other (an answer, or the second half of a
//   doubled 255 that a short write left behind) wait in a small owed
//   buffer that every write pays first, a write nested in another's wait
//   included.
#include "platform/line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/fatal.h"
#include "platform/telnet.h"

namespace {

enum class Kind { none, socket, terminal, pipe, other };

struct SavedFd {
    int fd = -1;
    int flags = -1;             // fcntl flags as found; -1 when unknown
    bool is_tty = false;
    termios modes{};            // terminal modes as found
};

struct Line {
    bool open = false;
    bool serial = false;        // a device we opened ourselves
    bool released = false;      // handed to a program the sysop runs
    bool carrier_lost = false;
    bool has_modem_lines = false;  // TIOCMGET works
    Kind kind = Kind::none;
    uint32_t baud = 0;
    SavedFd in, out;            // same fd twice for a serial device
    unsigned char buf[512];
    size_t head = 0, len = 0;
    void (*wait_hook)() = nullptr;
    LineStats stats{0, 0};
    bool telnet = false;
    TelnetState tn{};
    unsigned char owed[128];
    size_t owed_len = 0;
};

Line L;

constexpr int WRITE_POLL_MS = 50;

// How long a write may wait without a byte going out before it gives up;
// 0 waits as long as the carrier stays. Kept apart from Line, which is
// reset at every opening.
uint32_t stall_limit_ms = 0;
TelnetMode telnet_mode = TelnetMode::automatic;

uint64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

Kind kind_of(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return Kind::none;
    if (S_ISSOCK(st.st_mode)) return Kind::socket;
    if (isatty(fd)) return Kind::terminal;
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

void save_fd(SavedFd &s, int fd) {
    s.fd = fd;
    s.flags = fcntl(fd, F_GETFL);
    s.is_tty = isatty(fd) && tcgetattr(fd, &s.modes) == 0;
}

// Takes the descriptors for the session: raw modes, non-blocking.
void take_fds() {
    uint32_t baud = L.baud;
    SavedFd *fds[2] = {&L.in, &L.out};
    for (SavedFd *s : fds) {
        if (s->is_tty) {
            termios raw = s->modes;
            make_raw(raw);
            if (L.serial) {
                // A modem line: no hang-up when we close, and the rate the
                // drop file gives when it is one the driver knows.
                raw.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
                raw.c_cflag |= CLOCAL;
                if (speed_t sp = speed_for(baud)) {
                    cfsetispeed(&raw, sp);
                    cfsetospeed(&raw, sp);
                }
            }
            tcsetattr(s->fd, TCSANOW, &raw);
        }
        if (s->flags != -1) fcntl(s->fd, F_SETFL, s->flags | O_NONBLOCK);
    }
}

// Gives the descriptors back as they were found. Async-signal-safe.
// A serial port keeps "hang up on close" off: when the door holds the
// port's last open, putting HUPCL back would drop DTR as the port closes and
// hang up a caller who is only going back to the BBS. Hanging up is the
// session end's decision, made with DTR itself.
void give_back_fds() {
    SavedFd *fds[2] = {&L.out, &L.in};
    for (SavedFd *s : fds) {
        if (s->fd < 0) continue;
        if (s->is_tty) {
            termios modes = s->modes;
            if (L.serial) modes.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
            tcsetattr(s->fd, TCSANOW, &modes);
        }
        if (s->flags != -1) fcntl(s->fd, F_SETFL, s->flags);
    }
}

void at_exit_restore() { line_close(); }

// Registered before main runs, so that it runs after every end-of-program
// routine registered later (the session end among them), which may still
// write to the line.
const int at_exit_registered = atexit(at_exit_restore);

void lose_carrier() { L.carrier_lost = true; }

bool fatal_errno(int e) { return e != EAGAIN && e != EWOULDBLOCK && e != EINTR; }

void drop_owed(size_t n) {
    std::memmove(L.owed, L.owed + n, L.owed_len - n);
    L.owed_len -= n;
}

// One write of what is owed, without waiting; the rest goes first at the
// next write.
void try_pay_owed() {
    if (L.owed_len == 0 || !L.open || L.released || L.carrier_lost) return;
    ssize_t w = write(L.out.fd, L.owed, L.owed_len);
    if (w > 0) {
        ++L.stats.write_calls;
        L.stats.bytes += static_cast<uint64_t>(w);
        drop_owed(static_cast<size_t>(w));
    } else if (w < 0 && fatal_errno(errno)) {
        lose_carrier();
    }
}

// The client's commands out of what was just read, their answers owed. One
// byte of the owed buffer stays free for the half of a doubled 255.
void take_telnet_commands() {
    L.len = telnet_filter(L.tn, L.buf, L.len, L.owed, sizeof L.owed - 1, L.owed_len);
    try_pay_owed();
}

// One non-blocking read into the buffer when it is empty.
void fill() {
    if (!L.open || L.released || L.carrier_lost || L.len > L.head) return;
    L.head = L.len = 0;
    for (;;) {
        ssize_t n = read(L.in.fd, L.buf, sizeof L.buf);
        if (n > 0) {
            L.len = static_cast<size_t>(n);
            if (L.telnet) take_telnet_commands();
            return;
        }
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

int64_t mono_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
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

}  // namespace

LineOpenResult line_open(const char *device_pattern, int port, uint32_t baud) {
    if (L.open) line_close();
    void (*hook)() = L.wait_hook;
    L = Line();
    L.wait_hook = hook;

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
    } else if (fcntl(0, F_GETFL) == -1 || fcntl(1, F_GETFL) == -1) {
        return LineOpenResult::address_unknown;
    }

    // A caller who disconnects must not kill the door with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);

    // Both descriptors are looked at before either is changed: they are
    // often one terminal, and the second look must not see our raw mode.
    save_fd(L.in, in_fd);
    save_fd(L.out, out_fd);
    L.kind = kind_of(out_fd);
    if (L.serial) {
        int bits = 0;
        L.has_modem_lines = ioctl(in_fd, TIOCMGET, &bits) == 0;
    }
    L.baud = baud;
    restore_on_fatal_signals();
    take_fds();
    L.open = true;
    L.telnet = telnet_applies(telnet_mode, in_fd);
    if (L.telnet) {
        // Queued ahead of everything else and never waited for: the first
        // visible byte follows at once, whatever the client answers.
        L.owed_len = telnet_offer(L.tn, L.owed, sizeof L.owed);
        try_pay_owed();
    }
    (void)at_exit_registered;
    return LineOpenResult::ok;
}

void line_close() {
    if (!L.open) return;
    if (!L.released) give_back_fds();
    if (L.serial && L.in.fd >= 0) close(L.in.fd);
    L.open = false;
    L.released = false;
    L.serial = false;
    L.in.fd = L.out.fd = -1;
    L.head = L.len = 0;
}

bool line_is_open() { return L.open; }

bool line_on_stdio() { return L.open && !L.serial; }

bool line_carrier() {
    if (!L.open || L.carrier_lost) return false;
    if (L.released) return true;
    if (L.serial && L.has_modem_lines && !dcd_present()) {
        lose_carrier();
        return false;
    }
    if (L.len > L.head) {
        // Bytes still wait, so no read can tell us about the end; a hang-up
        // shows in poll.
        pollfd p{L.in.fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) lose_carrier();
    } else {
        fill();
    }
    return !L.carrier_lost;
}

namespace {

// True when the bytes written from start to end stop between the two
// halves of a doubled 255: a run of 255s in escaped output is all pairs.
bool ends_inside_pair(const unsigned char *start, const unsigned char *end) {
    size_t run = 0;
    while (end > start && end[-1] == TELNET_IAC) {
        --end;
        ++run;
    }
    return run % 2 == 1;
}

// Writes what is owed, then n bytes from p. pairs: p is escaped telnet
// output, whose doubled 255s must never be split by another write.
bool write_out(const unsigned char *p, size_t n, bool pairs) {
    const unsigned char *start = p;
    uint64_t last_progress = stall_limit_ms ? monotonic_ms() : 0;
    while (n > 0 || L.owed_len > 0) {
        if (!L.open || L.released || L.carrier_lost) return false;
        bool owed = L.owed_len > 0;
        ssize_t w = owed ? write(L.out.fd, L.owed, L.owed_len) : write(L.out.fd, p, n);
        ++L.stats.write_calls;
        if (w > 0) {
            if (stall_limit_ms) last_progress = monotonic_ms();
            L.stats.bytes += static_cast<uint64_t>(w);
            if (owed) {
                drop_owed(static_cast<size_t>(w));
                continue;
            }
            p += w;
            n -= static_cast<size_t>(w);
            if (pairs && n > 0 && ends_inside_pair(start, p)) {
                // The other half is owed now, so whatever is written next,
                // here or in a write nested in the wait below, comes after it.
                L.owed[L.owed_len++] = *p++;
                --n;
            }
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && fatal_errno(errno)) {
            lose_carrier();
            return false;
        }
        // The line is full: wait for room, letting supervision run.
        pollfd pf{L.out.fd, POLLOUT, 0};
        int r = poll(&pf, 1, WRITE_POLL_MS);
        if (r > 0 && (pf.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            lose_carrier();
            return false;
        }
        if (r == 0 && L.serial && L.has_modem_lines && !dcd_present()) {
            lose_carrier();
            return false;
        }
        if (stall_limit_ms && monotonic_ms() - last_progress >= stall_limit_ms) return false;
        if (L.wait_hook) L.wait_hook();
    }
    return true;
}

}  // namespace

bool line_write(const void *buf, size_t n) {
    const unsigned char *p = static_cast<const unsigned char *>(buf);
    if (!L.telnet || std::memchr(p, TELNET_IAC, n) == nullptr) return write_out(p, n, false);
    unsigned char escaped[16384];
    while (n > 0) {
        size_t used = 0;
        size_t len = telnet_escape(p, n, escaped, sizeof escaped, used);
        if (!write_out(escaped, len, true)) return false;
        p += used;
        n -= used;
    }
    return true;
}

void line_set_wait_hook(void (*hook)()) { L.wait_hook = hook; }

void line_set_telnet(TelnetMode mode) { telnet_mode = mode; }

bool line_telnet() { return L.open && L.telnet; }

uint32_t line_set_stall_limit(uint32_t ms) {
    uint32_t before = stall_limit_ms;
    stall_limit_ms = ms;
    return before;
}

bool line_byte_waiting() {
    fill();
    return L.len > L.head;
}

int line_read_byte() {
    fill();
    if (L.len <= L.head) return -1;
    return L.buf[L.head++];
}

void line_purge_input() {
    L.head = L.len = 0;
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
    int64_t deadline = mono_ms() + static_cast<int64_t>(max_ticks) * 10000 / 182;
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
    if (L.kind == Kind::socket) {
        shutdown(L.out.fd, SHUT_RDWR);
        if (L.in.fd != L.out.fd && kind_of(L.in.fd) == Kind::socket) shutdown(L.in.fd, SHUT_RDWR);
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
    give_back_fds();
    L.released = true;
}

void line_reclaim() {
    if (!L.open || !L.released) return;
    L.released = false;
    take_fds();
    L.head = L.len = 0;
}

int line_input_fd() {
    if (!L.open || L.released || L.carrier_lost) return -1;
    return L.in.fd;
}

LineStats line_stats() { return L.stats; }
