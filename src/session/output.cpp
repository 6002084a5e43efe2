// Everything the door shows goes through here: od_printf turns colour
// sequences and the attribute escape into attribute changes, and the send
// operations put bytes on the caller's line and the local screen together.
//
// Trade-offs:
// - Plain text goes to the line in runs, one line_write per run, never per
//   character. The line gathers the runs and attribute changes and hands
//   them to the kernel whole when the door waits, flushes (where a caller
//   waits for what is gathered) or a few KB have built up, so a screen
//   costs a write or two, not one per colour change; the local screen is
//   drawn at once, as before.
// - A text is walked between the bytes that act (the delimiter, the
//   escape), and the pass before a block is skipped where one has just run
//   (the operation's own, or the one after the block before): a full wall
//   is some two hundred blocks.
// - An attribute change carries only what changed (the short ANSI form) and
//   nothing at all when the attribute is already in force.
// - The formatting buffer starts at 512 bytes and is kept for the run; a text
//   that does not fit makes it grow, so a long text goes out whole, never cut.
// - Every output operation runs the supervision pass (its blocks only where
//   one is due, see kernel.h), and what the pass runs (the sysop's
//   functions, chat) may print too. An od_printf nested in another one
//   formats into a buffer of its own and restores colour_check_char, so the
//   outer walk never sees its text moved or its delimiter forgotten.
#include "session/output.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/line.h"
#include "platform/screen.h"
#include "session/charset.h"
#include "session/control.h"
#include "session/hooks.h"
#include "session/kernel.h"



// ANSI colour numbers in PC colour order; a background adds 10.
static const uint8_t ibm2ansii[8] = {30, 34, 32, 36, 31, 35, 33, 37};

static char *output_buffer;
static size_t output_buffer_size;
static int printf_depth;

static constexpr size_t OUTPUT_BUFFER_START = 512;

static void ensure_open() { session_open(); }


// The one place bytes for the caller are handed to the line. A due pass runs
// on both sides of the block so that a long text cannot hide carrier loss
// or the sysop's keys; passed says one has just run (the operation's own
// pass, or the one after the block before), so the pass before is that one.
// Text is written in the caller's character set; an attribute command goes
// as it is (AVATAR's carries a binary byte).
static void send_block(const char *buffer, size_t size, bool local_echo, bool text, bool passed) {
    if (!passed) kernel_output_pass();
    if (od_control.baud != 0 && size > 0) {
        if (text)
            charset_line_write(buffer, size);
        else
            line_write(buffer, size);
    }
    if (local_echo && size > 0) screen_write(buffer, size);
    kernel_output_pass();
}

void od_disp(const char *buffer, uint16_t size, uint8_t local_echo) {
    ensure_open();
    if (buffer == nullptr) return;
    od_kernel();
    send_block(buffer, size, local_echo != 0, true, true);
}

static void disp_str(const char *text, bool passed) {
    send_block(text, std::strlen(text), false, true, passed);
    phys_cputs(text);
}

void od_disp_str(const char *text) {
    ensure_open();
    if (text == nullptr) return;
    od_kernel();
    disp_str(text, true);
}

void od_putch(char character) {
    ensure_open();
    phys_putch(static_cast<uint8_t>(character));
    if (od_control.baud != 0) charset_line_write(&character, 1);
    kernel_output_pass();
}

// Written out by hand: a colour change comes with nearly every run of text,
// and printf's machinery cost more than the rest of the change did.
namespace {

// An ANSI attribute command as it is built: "\x1b[", then the numbers
// between semicolons; an "m" ends it. The longest ("\x1b[0;5;1;37;47m")
// is 15 bytes: the room is never short, and is checked all the same.
struct AnsiChange {
    char text[32];
    size_t len = 0;

    void add(uint8_t value) {
        if (len + 6 > sizeof text) return;  // "\x1b[" or ";", three digits, and the "m"
        if (len > 0) {
            text[len++] = ';';
        } else {
            text[len++] = '\x1b';
            text[len++] = '[';
        }
        if (value >= 100) text[len++] = static_cast<char>('0' + value / 100);
        if (value >= 10) text[len++] = static_cast<char>('0' + value / 10 % 10);
        text[len++] = static_cast<char>('0' + value % 10);
    }
};

}  // namespace

static void send_ansi_change(uint8_t attr, bool passed) {
    AnsiChange change;
    const int16_t cur = od_control.od_cur_attrib;
    const uint8_t old = static_cast<uint8_t>(cur);
    const bool full = cur == -1 || ((old & 0x80) && !(attr & 0x80)) || ((old & 0x08) && !(attr & 0x08));
    if (full) {
        change.add(0);
        if (attr & 0x80) change.add(5);
        if (attr & 0x08) change.add(1);
        change.add(ibm2ansii[attr & 0x07]);
        change.add(ibm2ansii[(attr >> 4) & 0x07] + 10);
    } else {
        if ((attr & 0x80) && !(old & 0x80)) change.add(5);
        if ((attr & 0x08) && !(old & 0x08)) change.add(1);
        if ((attr & 0x07) != (old & 0x07)) change.add(ibm2ansii[attr & 0x07]);
        if ((attr & 0x70) != (old & 0x70)) change.add(ibm2ansii[(attr >> 4) & 0x07] + 10);
    }
    if (change.len > 0) {
        change.text[change.len++] = 'm';
        send_block(change.text, change.len, false, false, passed);
    }
    od_control.od_cur_attrib = attr;
    phys_setattrib(attr);
}

// Only -1 means "none". Any other value sets its low byte, so an attribute
// that arrives sign-extended (an escaped byte of 0x80 or more) still sets the
// attribute it names.
static void set_attrib(int16_t attribute, bool passed) {
    if (attribute == -1) return;
    const uint8_t attr = static_cast<uint8_t>(attribute & 0xFF);
    if (od_control.user_avatar) {
        if (od_control.od_cur_attrib == attr) return;
        od_control.od_cur_attrib = attr;
        phys_setattrib(attr);
        const char command[3] = {0x16, 0x01, static_cast<char>(attr)};
        send_block(command, sizeof command, false, false, passed);
        return;
    }
    if (od_control.user_ansi) send_ansi_change(attr, passed);
}

void od_set_attrib(int16_t attribute) {
    ensure_open();
    set_attrib(attribute, false);
}

// Formats into buf (growing it when the text does not fit). Returns the text,
// or null when no memory could be had.
static char *format_into(char *&buf, size_t &size, const char *format, va_list args) {
    if (buf == nullptr) {
        buf = static_cast<char *>(std::malloc(OUTPUT_BUFFER_START));
        if (buf == nullptr) return nullptr;
        size = OUTPUT_BUFFER_START;
    }
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(buf, size, format, args);
    if (n < 0) {
        va_end(again);
        return nullptr;
    }
    if (static_cast<size_t>(n) >= size) {
        char *bigger = static_cast<char *>(std::realloc(buf, static_cast<size_t>(n) + 1));
        if (bigger == nullptr) {
            va_end(again);
            return nullptr;
        }
        buf = bigger;
        size = static_cast<size_t>(n) + 1;
        vsnprintf(buf, size, format, again);
    }
    va_end(again);
    return buf;
}

static void send_run(const char *start, const char *end, bool passed) {
    if (end > start) send_block(start, static_cast<size_t>(end - start), true, true, passed);
}

// passed: the text is the outermost one, whose pass has just run; between
// its blocks there is only the pass after the block before. A nested text
// (inside a pass) runs every pass there is.
static void print_text(const char *text, bool passed) {
    const char delimiter = od_control.od_colour_delimiter;
    const char escape = od_control.od_colour_char;
    // A text with nothing to act on goes whole, as od_disp_str sends it
    // (whose own pass an outermost text has just had).
    if ((delimiter == 0 || std::strchr(text, delimiter) == nullptr) &&
        (escape == 0 || std::strchr(text, escape) == nullptr)) {
        if (passed)
            disp_str(text, true);
        else
            od_disp_str(text);
        return;
    }
    const char saved_check = session_state().colour_check_char;
    session_state().colour_check_char = delimiter;
    // The bytes that act, for strcspn to find: plain text between them is
    // passed over in one call, not looked at byte by byte here.
    char acting[3] = {};
    size_t kinds = 0;
    if (delimiter != 0) acting[kinds++] = delimiter;
    if (escape != 0 && escape != delimiter) acting[kinds++] = escape;
    const char *run = text;
    const char *p = text;
    for (;;) {
        p += std::strcspn(p, acting);
        if (*p == '\0') break;
        if (delimiter != 0 && *p == delimiter) {
            send_run(run, p, passed);
            if (p[1] == '\0') {
                run = p + 1;
                break;
            }
            uint8_t attr = od_colour_config(p + 1);
            const char *end = colour_end_pos;
            set_attrib(attr, passed);
            if (*end == '\0') {
                run = end;
                break;
            }
            p = run = end + 1;
            continue;
        }
        if (escape != 0 && *p == escape) {
            send_run(run, p, passed);
            if (p[1] == '\0') {
                run = p + 1;
                break;
            }
            // The escaped byte names the attribute itself, 0xFF included:
            // it is taken unsigned so that no byte turns into "none".
            set_attrib(static_cast<int16_t>(static_cast<uint8_t>(p[1])), passed);
            p = run = p + 2;
            continue;
        }
    }
    send_run(run, p, passed);
    session_state().colour_check_char = saved_check;
}

// The calls print_text makes for the same text with its descriptions: the
// pass of show_text, then for each description the run before it and the
// attribute change, and the last run at the end.
ColouredText::ColouredText(std::string &run, uint8_t first) : run_(run), outermost_(printf_depth == 0) {
    ensure_open();
    if (outermost_) od_kernel();
    ++printf_depth;
    saved_check_ = session_state().colour_check_char;
    session_state().colour_check_char = od_control.od_colour_delimiter;
    run_.clear();
    set_attrib(first, outermost_);
}

void ColouredText::colour(uint8_t attribute) {
    send_run(run_.data(), run_.data() + run_.size(), outermost_);
    run_.clear();
    set_attrib(attribute, outermost_);
}

void ColouredText::end() {
    send_run(run_.data(), run_.data() + run_.size(), outermost_);
    run_.clear();
    session_state().colour_check_char = saved_check_;
    --printf_depth;
    ended_ = true;
}

// Only where the session ended inside the text: nothing is sent then (the
// pass that ended it may not run again), the state is put back.
ColouredText::~ColouredText() {
    if (ended_) return;
    run_.clear();
    session_state().colour_check_char = saved_check_;
    --printf_depth;
}

uint8_t ColouredText::described(const char *description) {
    const char saved = session_state().colour_check_char;
    session_state().colour_check_char = od_control.od_colour_delimiter;
    const uint8_t attr = od_colour_config(description);
    session_state().colour_check_char = saved;
    return attr;
}

// The outermost text runs a pass first; a nested one is inside its pass.
static void show_text(const char *text, bool outermost) {
    if (outermost) od_kernel();
    ++printf_depth;
    print_text(text, outermost);
    --printf_depth;
}

void od_printf(const char *format, ...) {
    ensure_open();
    if (format == nullptr) return;
    const bool outermost = printf_depth == 0;
    // A format without a conversion is its own text: nothing to format or copy.
    if (std::strchr(format, '%') == nullptr) {
        show_text(format, outermost);
        return;
    }
    va_list args;
    va_start(args, format);
    if (outermost) {
        char *text = format_into(output_buffer, output_buffer_size, format, args);
        va_end(args);
        if (text != nullptr) show_text(text, true);
        return;
    }
    char *own = nullptr;
    size_t own_size = 0;
    char *text = format_into(own, own_size, format, args);
    va_end(args);
    if (text != nullptr) show_text(text, false);
    std::free(own);
}

void output_print(const char *text) {
    ensure_open();
    if (text == nullptr) return;
    show_text(text, printf_depth == 0);
}

void od_clr_scr() {
    ensure_open();
    const bool preference_known = od_control.od_extended_info || od_control.od_info_type == 9;
    if (preference_known && !(od_control.user_attribute & 0x02)) return;
    od_kernel();
    if (od_control.user_rip) {
        static const char rip_reset[] = "!|*";
        static const char rip_window[] = "!|w0000270M12";
        send_block(rip_reset, sizeof rip_reset - 1, false, true, false);
        send_block(rip_window, sizeof rip_window - 1, false, true, false);
    }
    static const char clearit[] = "\x0c";
    send_block(clearit, 1, false, true, false);
    phys_clrscr();
    const int16_t saved = od_control.od_cur_attrib;
    od_control.od_cur_attrib = -1;
    od_set_attrib(saved);
}
