// The sysop's console: the local screen drawn on a real terminal with
// ncurses, and the keyboard read from it.
//
// ncurses does the drawing only. Keys are read as raw bytes from the
// terminal (poll, then read what waits) and decoded by console_keys, which
// keeps the decoding testable. Alt+letter is Esc and the letter in one read,
// as terminals send it; an Esc that ends a read waits a moment only for the
// rest of a key's sequence, and a letter typed after it by hand is a letter.
//
// A local session may have two terminals: its own, which may well be a
// remote caller's pseudo-terminal, and ConsoleDevice, the sysop's for
// certain. Both show the screen and both are read; each key says which one
// it came from, so that only the sysop's run the sysop's functions.
//
// Drawing keeps a shadow of the cells last drawn and sends only the cells
// that changed. A refresh asked for without force is dropped when the last
// one was under REFRESH_INTERVAL_MS ago, so a stream of output costs a few
// redraws a second, not one per character; the yield forces one before the
// door sleeps, so the console is never left behind.
//
// Colours: the 64 PC foreground/background pairs are curses colour pairs,
// bright is A_BOLD and flashing A_BLINK. Pair 0 is grey on black
// (assume_default_colors), which leaves black on black for pair 7's slot.
// CP437 glyphs are shown as their Unicode equivalents, in UTF-8 whatever
// the locale the door was started with; that needs the wide-character
// curses library, and when the program is linked with the narrow one, plain
// ASCII stand-ins are drawn instead.
//
// A terminal that takes no output (stopped by Scroll Lock or XOFF) is not
// written to until it does, since curses would wait for it with the door.
//
// Without a terminal nothing here draws, reads or fails; keys pushed by
// console_push_key are delivered all the same.
#include "platform/console.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/console_keys.h"
#include "platform/cp437.h"
#include "platform/fatal.h"
#include "platform/screen.h"

// Present in the wide-character library only; null when linked with the
// narrow one.
#pragma weak waddnwstr

namespace {

constexpr int REFRESH_INTERVAL_MS = 40;
constexpr int ESC_WAIT_MS = 100;     // how long a lone Esc waits for its letter
constexpr size_t KEY_QUEUE = 128;

struct KeyRing {
    uint16_t keys[KEY_QUEUE]{};
    size_t head = 0, len = 0, cap = KEY_QUEUE;
    bool push(uint16_t k) {
        if (len == cap) return false;
        keys[(head + len) % cap] = k;
        ++len;
        return true;
    }
    uint16_t pop() {
        uint16_t k = keys[head];
        head = (head + 1) % cap;
        --len;
        return k;
    }
    size_t room() const { return cap - len; }
};

struct Console {
    bool active = false;
    bool device = false;        // opened from ConsoleDevice
    bool suspended = false;
    bool left_quietly = false;  // suspended without the bytes of endwin
    bool input_dead = false;    // the terminal went away for reading
    bool wide = false;          // Unicode glyphs can be drawn
    bool utf8 = false;
    bool colours = false;
    SCREEN *scr = nullptr;
    FILE *out = nullptr;        // owned only for a device
    FILE *in = nullptr;
    int fd = -1;                // where keys are read; the device for a device
    int out_fd = -1;
    termios modes{};            // the terminal's modes before curses
    bool have_modes = false;
    char leave_seq[128]{};      // what puts the terminal back, for the signal path
    size_t leave_len = 0;

    ScreenCell shadow[SCREEN_ROWS][SCREEN_COLS]{};
    bool shadow_valid = false;
    int drawn_lines = 0, drawn_cols = 0;  // the terminal's size at the last draw
    uint32_t drawn_generation = 0;
    int64_t last_draw_ms = 0;

    unsigned char pending[64]{};  // bytes read but not yet decoded
    size_t pending_len = 0;
    KeyRing queued;             // keys decoded, not yet taken
    bool sysops = false;        // the program's own terminal is ConsoleDevice too
};

// The program's own terminal, or in a remote session ConsoleDevice; and in
// a local session ConsoleDevice besides the own terminal.
constinit Console main_console;
constinit Console sysop_console;
constinit KeyRing pushed;
ConsoleKeySource last_source = ConsoleKeySource::pushed;

int64_t mono_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// PC colour number -> curses colour.
constexpr short PC_TO_CURSES[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                   COLOR_RED, COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Pair number for a PC foreground and background: bg*8+fg, except that grey
// on black is pair 0 and black on black takes pair 0's slot, 7.
short pair_for(int fg, int bg) {
    int i = bg * 8 + fg;
    if (i == 7) return 0;
    if (i == 0) return 7;
    return static_cast<short>(i);
}

void init_colours(Console &C) {
    C.colours = false;
    if (!has_colors() || start_color() == ERR) return;
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    if (COLOR_PAIRS < 64 || COLORS < 8) return;
    for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg) {
            short p = pair_for(fg, bg);
            if (p) init_pair(p, PC_TO_CURSES[fg], PC_TO_CURSES[bg]);
        }
    C.colours = true;
}

void set_cell_attr(const Console &C, uint8_t a) {
    attr_t attrs = A_NORMAL;
    short pair = 0;
    int fg = a & 7, bg = (a >> 4) & 7;
    if (C.colours) {
        pair = pair_for(fg, bg);
    } else if (bg != 0) {
        // No colours: a light background (the status line) shows reversed.
        attrs |= A_REVERSE;
    }
    if (a & 0x08) attrs |= A_BOLD;
    if (a & 0x80) attrs |= A_BLINK;
    wattr_set(stdscr, attrs, pair, nullptr);
}

void draw_cell(const Console &C, uint8_t ch) {
    if (C.wide) {
        wchar_t wc = static_cast<wchar_t>(cp437_to_unicode(ch));
        waddnwstr(stdscr, &wc, 1);
    } else {
        waddch(stdscr, static_cast<chtype>(static_cast<unsigned char>(cp437_to_ascii(ch))));
    }
}

void draw(Console &C) {
    set_term(C.scr);
    static ScreenCell now[SCREEN_ROWS][SCREEN_COLS];
    screen_save(now);
    // curses takes a resize of the terminal in its next update and what was
    // on it is gone: draw everything again.
    if (LINES != C.drawn_lines || COLS != C.drawn_cols) {
        C.shadow_valid = false;
        clearok(curscr, TRUE);
        C.drawn_lines = LINES;
        C.drawn_cols = COLS;
    }
    int rows = LINES < SCREEN_ROWS ? LINES : SCREEN_ROWS;
    int cols = COLS < SCREEN_COLS ? COLS : SCREEN_COLS;
    // A terminal of fewer than 25 rows (80 x 24 is the usual default) shows
    // the bottom of the screen: the status line matters more to the sysop
    // than the door's top row.
    int top = rows > 0 ? SCREEN_ROWS - rows : 0;
    int last_attr = -1;
    for (int r = top; r < SCREEN_ROWS && rows > 0; ++r) {
        int c = 0;
        while (c < cols) {
            const ScreenCell &cell = now[r][c];
            if (C.shadow_valid && cell.ch == C.shadow[r][c].ch && cell.attr == C.shadow[r][c].attr) {
                ++c;
                continue;
            }
            wmove(stdscr, r - top, c);
            for (; c < cols; ++c) {
                const ScreenCell &cc = now[r][c];
                if (C.shadow_valid && cc.ch == C.shadow[r][c].ch && cc.attr == C.shadow[r][c].attr) break;
                if (cc.attr != last_attr) {
                    set_cell_attr(C, cc.attr);
                    last_attr = cc.attr;
                }
                draw_cell(C, cc.ch);
                C.shadow[r][c] = cc;
            }
        }
    }
    C.shadow_valid = true;
    if (screen_cursor_visible()) {
        curs_set(1);
        int r = screen_row() - 1 - top, c = screen_col() - 1;
        if (r >= LINES) r = LINES - 1;
        if (c >= COLS) c = COLS - 1;
        wmove(stdscr, r < 0 ? 0 : r, c < 0 ? 0 : c);
    } else {
        curs_set(0);
    }
    wrefresh(stdscr);
}

// curses writes and waits until the terminal takes every byte. A terminal
// whose output is stopped (Scroll Lock on a virtual console, a viewer that
// sent XOFF) would hold the door, and the caller with it, so nothing is
// sent while it takes nothing; the screen is drawn once it takes output
// again.
bool terminal_takes_output(const Console &C, int timeout_ms = 0) {
    pollfd p{C.out_fd, POLLOUT, 0};
    return poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLOUT);
}

void console_bell() {
    for (Console *C : {&main_console, &sysop_console}) {
        if (!C->active || C->suspended || !terminal_takes_output(*C)) continue;
        set_term(C->scr);
        beep();
    }
}

void append_cap(Console &C, const char *name) {
    char *s = tigetstr(name);
    if (!s || s == reinterpret_cast<char *>(-1)) return;
    size_t n = strlen(s);
    if (C.leave_len + n > sizeof C.leave_seq) return;
    memcpy(C.leave_seq + C.leave_len, s, n);
    C.leave_len += n;
}

void draw_now(Console &C) {
    draw(C);
    C.drawn_generation = screen_generation();
    C.last_draw_ms = mono_ms();
}

// Reads what waits on the terminal, without blocking.
bool read_some(Console &C, int timeout_ms) {
    if (C.fd < 0 || C.input_dead || C.pending_len == sizeof C.pending) return false;
    pollfd p{C.fd, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r <= 0) return false;
    if (!(p.revents & POLLIN)) {
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) C.input_dead = true;
        return false;
    }
    ssize_t n = read(C.fd, C.pending + C.pending_len, sizeof C.pending - C.pending_len);
    if (n > 0) {
        C.pending_len += static_cast<size_t>(n);
        return true;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) C.input_dead = true;
    return false;
}

void decode_pending(Console &C, bool final) {
    uint16_t keys[64];
    size_t count = 0;
    size_t room = C.queued.room() < 64 ? C.queued.room() : 64;
    size_t used = console_decode_keys(
        std::string_view(reinterpret_cast<const char *>(C.pending), C.pending_len), C.utf8, !final,
        keys, room, &count);
    for (size_t i = 0; i < count; ++i) C.queued.push(keys[i]);
    memmove(C.pending, C.pending + used, C.pending_len - used);
    C.pending_len -= used;
}

void take_input(Console &C) {
    if (!C.active || C.suspended) return;
    read_some(C, 0);
    if (C.pending_len == 0) return;
    decode_pending(C, false);
    // Something was cut off (a lone Esc, half a sequence): give the rest a
    // moment to arrive, then take what there is as it stands. An Esc that
    // ended the read is joined only by the rest of a sequence; a letter
    // after it was typed on its own, and Esc stays Esc.
    if (C.pending_len > 0 && C.queued.room() > 0) {
        int64_t until = mono_ms() + ESC_WAIT_MS;
        while (C.pending_len > 0) {
            bool lone_esc = C.pending_len == 1 && C.pending[0] == 0x1B;
            int64_t left = until - mono_ms();
            if (left <= 0 || !read_some(C, static_cast<int>(left))) break;
            if (lone_esc) {
                unsigned char next = C.pending[1];
                bool sequence = next == '[' || (next == 'O' && C.pending_len > 2);
                if (!sequence && C.queued.push(PCKEY_ESC)) {
                    memmove(C.pending, C.pending + 1, --C.pending_len);
                }
            }
            decode_pending(C, false);
        }
        if (C.pending_len > 0) decode_pending(C, true);
    }
}

bool open_on(Console &C, const char *device) {
    C = Console();
    // BBSes usually start doors without LANG: the C locale would draw ASCII
    // stand-ins where the same door with a UTF-8 locale draws the glyphs.
    // The sysop's screen shows the same letters whatever the locale.
    setlocale(LC_CTYPE, "");
    const char *codeset = nl_langinfo(CODESET);
    if (!(codeset && strcmp(codeset, "UTF-8") == 0)) setlocale(LC_CTYPE, "C.UTF-8");

    int in_fd = -1, out_fd = -1;
    const char *term_name = getenv("TERM");
    if (term_name && !*term_name) term_name = nullptr;
    if (!device || !*device) {
        if (!isatty(0) || !isatty(1)) return false;
        in_fd = 0;
        out_fd = 1;
        C.in = stdin;
        C.out = stdout;
    } else {
        int fd = open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return false;
        if (!isatty(fd)) {
            close(fd);
            return false;
        }
        int dup_in = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        int dup_out = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        FILE *in = dup_in >= 0 ? fdopen(dup_in, "r") : nullptr;
        FILE *out = dup_out >= 0 ? fdopen(dup_out, "w") : nullptr;
        if (!in || !out) {
            if (in) fclose(in); else if (dup_in >= 0) close(dup_in);
            if (out) fclose(out); else if (dup_out >= 0) close(dup_out);
            close(fd);
            return false;
        }
        C.in = in;
        C.out = out;
        in_fd = fd;
        out_fd = dup_out;
        C.device = true;
        // A Linux virtual console is always "linux"; any other device is
        // taken to be the kind of terminal the sysop runs the door from.
        if (strncmp(device, "/dev/tty", 8) == 0 && device[8] >= '0' && device[8] <= '9') term_name = "linux";
    }
    if (!term_name) term_name = "xterm";

    C.have_modes = tcgetattr(in_fd, &C.modes) == 0;
    C.scr = newterm(term_name, C.out, C.in);
    if (!C.scr && strcmp(term_name, "vt100") != 0) C.scr = newterm("vt100", C.out, C.in);
    if (!C.scr) {
        if (C.device) {
            fclose(C.in);
            fclose(C.out);
            close(in_fd);
        }
        C = Console();
        return false;
    }
    set_term(C.scr);
    restore_on_fatal_signals();
    raw();
    noecho();
    nonl();
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    init_colours(C);

    codeset = nl_langinfo(CODESET);
    C.utf8 = codeset && strcmp(codeset, "UTF-8") == 0;
    C.wide = C.utf8 && waddnwstr != nullptr;

    append_cap(C, "sgr0");
    append_cap(C, "cnorm");
    append_cap(C, "rmcup");

    C.fd = in_fd;
    C.out_fd = out_fd;
    C.active = true;
    screen_set_bell_hook(console_bell);
    if (terminal_takes_output(C)) draw_now(C);
    return true;
}

void close_console(Console &C) {
    if (!C.active) return;
    set_term(C.scr);
    if (!C.suspended) {
        // A terminal that takes nothing gets its modes back without the
        // bytes that leave the full-screen mode.
        if (terminal_takes_output(C, 1000)) endwin();
        else if (C.have_modes) tcsetattr(C.fd, TCSANOW, &C.modes);
    }
    delscreen(C.scr);
    if (C.device) {
        fclose(C.in);
        fclose(C.out);
        close(C.fd);
    }
    C = Console();
}

void restore_terminal(const Console &C) {
    if (!C.active || C.suspended) return;
    if (C.leave_len) {
        ssize_t ignored = write(C.out_fd, C.leave_seq, C.leave_len);
        (void)ignored;
    }
    if (C.have_modes) tcsetattr(C.fd, TCSANOW, &C.modes);
}

int input_fd(const Console &C) {
    if (!C.active || C.suspended || C.input_dead) return -1;
    return C.fd;
}

void refresh(Console &C, bool force) {
    if (!C.active || C.suspended) return;
    uint32_t generation = screen_generation();
    if (generation == C.drawn_generation && C.shadow_valid) return;
    int64_t now = mono_ms();
    if (!force && now - C.last_draw_ms < REFRESH_INTERVAL_MS) return;
    if (!terminal_takes_output(C)) return;
    draw(C);
    C.drawn_generation = generation;
    C.last_draw_ms = now;
}

void suspend(Console &C) {
    if (!C.active || C.suspended) return;
    set_term(C.scr);
    C.left_quietly = !terminal_takes_output(C, 1000);
    if (!C.left_quietly) endwin();
    else if (C.have_modes) tcsetattr(C.fd, TCSANOW, &C.modes);
    C.suspended = true;
}

void resume(Console &C) {
    if (!C.active || !C.suspended) return;
    set_term(C.scr);
    C.suspended = false;
    // curses did not see the terminal go: it takes its modes back itself.
    if (C.left_quietly) reset_prog_mode();
    C.left_quietly = false;
    // Whatever the program left on the terminal is unknown: draw it all.
    clearok(curscr, TRUE);
    C.shadow_valid = false;
    if (!terminal_takes_output(C)) return;  // the next refresh draws it all
    draw_now(C);
}

// Same terminal: the same device underneath both descriptors.
bool same_terminal(int fd, const char *device) {
    struct stat a {}, b {};
    return fstat(fd, &a) == 0 && stat(device, &b) == 0 && S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) &&
           a.st_rdev == b.st_rdev;
}

}  // namespace

bool console_open(const char *device) {
    console_close();
    return open_on(main_console, device);
}

bool console_open_sysop(const char *device) {
    close_console(sysop_console);
    if (!device || !*device) return false;
    if (main_console.active && !main_console.device && same_terminal(main_console.fd, device)) {
        main_console.sysops = true;
        return true;
    }
    return open_on(sysop_console, device);
}

void console_close() {
    close_console(sysop_console);
    close_console(main_console);
    screen_set_bell_hook(nullptr);
}

void console_restore_terminal() {
    restore_terminal(sysop_console);
    restore_terminal(main_console);
}

bool console_active() { return main_console.active || sysop_console.active; }
bool console_is_device() { return (main_console.active && main_console.device) || sysop_console.active; }

int console_device_fd() {
    if (main_console.active && main_console.device) return main_console.fd;
    return sysop_console.active ? sysop_console.fd : -1;
}

int console_input_fd() { return input_fd(main_console); }
int console_sysop_input_fd() { return input_fd(sysop_console); }

bool console_key_waiting() {
    if (pushed.len || main_console.queued.len || sysop_console.queued.len) return true;
    take_input(main_console);
    take_input(sysop_console);
    return main_console.queued.len > 0 || sysop_console.queued.len > 0;
}

uint16_t console_read_key() {
    if (pushed.len) {
        last_source = ConsoleKeySource::pushed;
        return pushed.pop();
    }
    for (Console *C : {&main_console, &sysop_console}) {
        if (!C->queued.len) take_input(*C);
        if (!C->queued.len) continue;
        bool sysops = C == &sysop_console || C->device || C->sysops;
        last_source = sysops ? ConsoleKeySource::device : ConsoleKeySource::terminal;
        return C->queued.pop();
    }
    return 0;
}

ConsoleKeySource console_last_key_source() { return last_source; }

void console_refresh(bool force) {
    refresh(main_console, force);
    refresh(sysop_console, force);
}

void console_suspend() {
    suspend(main_console);
    suspend(sysop_console);
}

void console_resume() {
    resume(main_console);
    resume(sysop_console);
}

void console_push_key(uint16_t key) { pushed.push(key); }
