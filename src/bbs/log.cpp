// The per-node session log: one block per run, a dated header, one timed
// line per entry, in the DOS text format the BBS world reads (CR LF).
//
// The file is a plain descriptor opened for appending at the start of the
// run and closed by the session end. Each entry is gathered whole and
// handed to the system in one write as it is logged (no sync), so a sysop
// following the log sees the call as it happens, and a door killed outright
// or hung still leaves what it did; only a crash of the machine can lose
// the tail. Failures are silent to the caller: a log that cannot be opened
// must never stop a caller's session, so every operation just reports false
// and the next write tries again.
//
// The log is opened without blocking and used only when it is a regular
// file: a FIFO under its name would otherwise hang the door in open() for
// good, deaf to the caller's hang-up and to signals. Anything else is
// treated as a log that cannot be opened. The descriptor keeps O_NONBLOCK:
// a regular file's writes never wait on it, so clearing it would cost a
// call for nothing.
//
// Texts are never used as formats. An entry's text is written as it stands
// (a caller's comment may hold "%d"), and the two standard entries that take
// a parameter are filled by substitute_one(), which knows one conversion and
// treats anything else literally, so even a replaced standard text cannot
// make the log read arguments that are not there.
#include "bbs/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "bbs/opening.h"
#include "platform/clock.h"
#include "platform/notice.h"
#include "platform/regular.h"
#include "session/control.h"


const char *const log_messages[LOG_ENTRY_COUNT] = {
    "Carrier lost, exiting door",
    "System operator terminating call, exiting door",
    "User's time limit expired, exiting door",
    "User keyboard inactivity time limit exceeded, exiting door",
    "System operator returning user to BBS, exiting door",
    "Exiting door with errorlevel %d",
    "Invoking operating system shell",
    "Returning from operating system shell",
    "User paging system operator",
    "Entering sysop chat mode",
    "Terminating sysop chat mode",
    "%s entering door",
    "Reason for chat: %s",
    "Exiting door",
};
static_assert(LOG_EXITING == 13 && LOG_ENTRY_COUNT == 14, "the log's standard entries in their classic order");

namespace {

// err 0: the name is no regular file.
void tell_log_failure(const char *what, int err) {
    if (log_state().failure_told) return;
    log_state().failure_told = true;
    sysop_notice("the log %s %s: %s", od_control.od_logfile_name, what,
                 err == 0 ? "it is not a regular file" : std::strerror(err));
}

const char *const default_days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const default_months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char *message(int index) {
    const char *text = od_control.od_logfile_messages[index];
    return text ? text : log_messages[index];
}

// Fills the first %s (or %d) of pattern with value into the log's globworkstr; "%%"
// becomes "%", and every other character, other conversions included, is
// copied as it stands.
void substitute_one(const char *pattern, char conversion, const char *value) {
    size_t out = 0;
    bool filled = false;
    auto put = [&](char c) {
        if (out + 1 < sizeof log_state().globworkstr) log_state().globworkstr[out++] = c;
    };
    for (const char *p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            put('%');
            ++p;
        } else if (!filled && p[0] == '%' && p[1] == conversion) {
            for (const char *v = value; *v; ++v) put(*v);
            filled = true;
            ++p;
        } else {
            put(*p);
        }
    }
    log_state().globworkstr[out] = '\0';
}

// What one write hands the system: an entry, with the run's header before
// the first. An entry longer than this (a comment pasted whole) goes out in
// as many writes as it fills.
struct LogText {
    char bytes[4096];
    size_t len = 0;
    int err = 0;  // the first failed write's errno; 0: none failed
};

void send(LogText &out) {
    if (out.len > 0 && out.err == 0 && !write_whole(log_state().log_fd, out.bytes, out.len))
        out.err = errno != 0 ? errno : EIO;
    out.len = 0;
}

void put_byte(LogText &out, char c) {
    if (out.len == sizeof out.bytes) send(out);
    out.bytes[out.len++] = c;
}

// The log is a DOS text file: every line feed goes out as CR LF, in the
// entry's text as much as in the formats.
void put_text(LogText &out, const char *text) {
    for (const char *p = text; *p; ++p) {
        if (*p == '\n') put_byte(out, '\r');
        put_byte(out, *p);
    }
}

// Close-on-exec: a program the sysop runs from the shell does not inherit
// the log. Opened as regular_open does, with the one fstat that tells a
// regular file, but O_NONBLOCK is left on (see the top of the file).
// A failure's reason in err (0: the name is no regular file).
int open_log_file(const char *path, int &err) {
    if (path == nullptr || path[0] == '\0') {
        err = ENOENT;
        return -1;
    }
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        // A FIFO without a reader answers ENXIO before it can be told apart,
        // a device without a driver ENODEV.
        err = errno == ENXIO || errno == ENODEV ? 0 : errno;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        err = errno;
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        err = 0;
        close(fd);
        return -1;
    }
    return fd;
}

std::tm local_now() {
    time_t now = static_cast<time_t>(clock_now());
    std::tm tm{};
    if (!localtime_r(&now, &tm)) tm = std::tm{};
    return tm;
}

// A bounded piece of text, as snprintf would leave it in size bytes: the
// dated header and the entry's time are put together by hand, since
// snprintf costs as much as the rest of an entry.
struct Piece {
    char *text;
    size_t size, len = 0;
    void add(char c) {
        if (len + 1 < size) text[len++] = c;
        text[len] = '\0';
    }
    void add(const char *s) {
        for (; *s; ++s) add(*s);
    }
    // value at least width digits wide, padded with pad, as %2d or %02d.
    void add(int value, int width, char pad) {
        char digits[16];
        if (value < 0) {  // no field of a time is; the conversion does it
            std::snprintf(digits, sizeof digits, pad == '0' ? "%0*d" : "%*d", width, value);
            add(digits);
            return;
        }
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (int i = n; i < width; ++i) add(pad);
        while (n > 0) add(digits[--n]);
    }
};

// The dated line that opens a run's block.
void put_header(LogText &out) {
    std::tm tm = local_now();
    int wday = tm.tm_wday >= 0 && tm.tm_wday < 7 ? tm.tm_wday : 0;
    int mon = tm.tm_mon >= 0 && tm.tm_mon < 12 ? tm.tm_mon : 0;
    const char *day = od_control.od_day[wday] ? od_control.od_day[wday] : default_days[wday];
    const char *month = od_control.od_month[mon] ? od_control.od_month[mon] : default_months[mon];
    char header[160];
    Piece line{header, sizeof header};
    line.add("\n----------  ");
    line.add(day);
    line.add(' ');
    line.add(tm.tm_mday, 2, '0');
    line.add(' ');
    line.add(month);
    line.add(' ');
    line.add(((tm.tm_year % 100) + 100) % 100, 2, '0');
    line.add(", ");
    put_text(out, header);
    char prog_name[sizeof od_control.od_prog_name];
    copy_field(prog_name, od_control.od_prog_name);
    put_text(out, prog_name);
    put_text(out, "\n");
}

// One timed entry after whatever out holds, handed to the system at once.
bool write_entry(LogText &out, const char *text) {
    std::tm tm = local_now();
    // "> %2d:%02d:%02d  ": the hour right-aligned keeps the texts in one column.
    char stamp[32];
    Piece time{stamp, sizeof stamp};
    time.add("> ");
    time.add(tm.tm_hour, 2, ' ');
    time.add(':');
    time.add(tm.tm_min, 2, '0');
    time.add(':');
    time.add(tm.tm_sec, 2, '0');
    time.add("  ");
    put_text(out, stamp);
    put_text(out, text ? text : "");
    put_text(out, "\n");
    send(out);
    if (out.err != 0) {
        tell_log_failure("cannot be written", out.err);
        return false;
    }
    return true;
}

}  // namespace

namespace {

// The node's log opened for the run, or the sysop told why not.
bool take_log_file() {
    int err = 0;
    int fd = open_log_file(od_control.od_logfile_name, err);
    if (fd < 0) {
        tell_log_failure("cannot be opened", err);
        return false;
    }
    log_state().log_fd = fd;
    return true;
}

// The session's standard entries and its closing go to the log from now on.
void take_standard_entries() {
    log_state()._log_wrt = log_write_entry;
    log_state()._log_close = log_close_file;
}

}  // namespace

bool od_log_open() {
    if (!session_state().inited) od_init();
    if (od_control.od_logfile_disable) return true;
    if (log_state().log_fd >= 0) return true;
    if (!take_log_file()) return false;

    // The header and the entering entry leave in one write.
    LogText out;
    put_header(out);
    char name[sizeof od_control.user_name];
    copy_field(name, od_control.user_name);
    substitute_one(message(LOG_ENTERING), 's', name);
    write_entry(out, log_state().globworkstr);
    take_standard_entries();
    return true;
}

void od_log_arm() {
    if (od_control.od_logfile_disable || log_state().log_fd >= 0) return;
    take_standard_entries();
}

bool od_log_write(const char *text) {
    if (!session_state().inited) od_init();
    if (od_control.od_logfile_disable) return true;
    if (log_state().log_fd < 0 && !od_log_open()) return false;
    LogText out;
    return write_entry(out, text);
}

bool log_failed_opening(const char *message, const char *detail) {
    if (od_control.od_logfile_disable || log_state().log_fd >= 0) return false;
    if (!take_log_file()) return false;
    const int fd = log_state().log_fd;
    LogText out;
    put_header(out);
    bool ok = write_entry(out, message);
    out = LogText{};
    ok = write_entry(out, detail) && ok;
    ok = close(fd) == 0 && ok;
    log_state().log_fd = -1;
    return ok;
}

void log_standard_entry(LogEntry entry) {
    if (log_state()._log_wrt) log_state()._log_wrt(entry);
}

bool log_write_entry(int index) {
    if (index < 0 || index > LOG_ENTERING) return false;
    od_log_write(message(index));
    return true;
}

void log_close_file(int exit_code) {
    if (od_control.od_logfile_disable) return;
    // Armed and not yet opened: the closing opens it, so that the block
    // has its header and entering entry like any other.
    if (log_state().log_fd < 0 && !od_log_open()) return;

    const char *closing;
    if (session_state()._preorexit) {
        closing = message(LOG_EXITING);
    } else if (session_state()._exitreason >= EXIT_CARRIER_LOST && session_state()._exitreason <= EXIT_SYSOP_RETURN) {
        closing = message(LOG_CARRIER_LOST + (session_state()._exitreason - EXIT_CARRIER_LOST));
    } else {
        char code[16];
        std::snprintf(code, sizeof code, "%d", exit_code);
        substitute_one(message(LOG_ERRORLEVEL), 'd', code);
        closing = log_state().globworkstr;
    }
    od_log_write(closing);

    close(log_state().log_fd);
    log_state().log_fd = -1;
    log_state()._log_wrt = nullptr;
    log_state()._log_close = nullptr;
}
