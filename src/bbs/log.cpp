// The per-node session log: one block per run, a dated header, one timed
// line per entry, in the DOS text format the BBS world reads (CR LF).
//
// The file is an ordinary buffered stream, opened at the start of the run
// and closed by the session end. Each entry is handed to the system as it
// is written (a flush, not a sync: an entry costs one write call), so a
// sysop following the log sees the call as it happens, and a door killed
// outright or hung still leaves what it did; only a crash of the machine
// can lose the tail. Failures are silent: a log that cannot be opened
// must never stop a caller's session, so every operation just reports false
// and the next write tries again.
//
// The log is opened without blocking and used only when it is a regular
// file: a FIFO under its name would otherwise hang the door in open() for
// good, deaf to the caller's hang-up and to signals. Anything else is
// treated as a log that cannot be opened.
//
// Texts are never used as formats. An entry's text is written as it stands
// (a caller's comment may hold "%d"), and the two standard entries that take
// a parameter are filled by substitute_one(), which knows one conversion and
// treats anything else literally, so even a replaced standard text cannot
// make the log read arguments that are not there.
#include "bbs/log.h"

#include <fcntl.h>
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

// The log is a DOS text file: every line feed goes out as CR LF, in the
// entry's text as much as in the formats.
void put_text(const char *text) {
    for (const char *p = text; *p; ++p) {
        if (*p == '\n') std::fputc('\r', log_state().logfile_pointer);
        std::fputc(*p, log_state().logfile_pointer);
    }
}

// Close-on-exec: a program the sysop runs from the shell does not inherit
// the log.
// A failure's reason in err (0: the name is no regular file).
FILE *open_log_file(const char *path, int &err) {
    RegularOpen why;
    int fd = regular_open(path, O_WRONLY | O_APPEND | O_CREAT, 0666, &why);
    if (fd < 0) {
        // A FIFO without a reader answers ENXIO before it can be told apart.
        err = why == RegularOpen::not_regular || errno == ENXIO ? 0 : errno;
        return nullptr;
    }
    FILE *file = fdopen(fd, "a");
    if (!file) {
        err = errno;
        close(fd);
    }
    return file;
}

std::tm local_now() {
    time_t now = static_cast<time_t>(clock_now());
    std::tm tm{};
    if (!localtime_r(&now, &tm)) tm = std::tm{};
    return tm;
}

// The dated line that opens a run's block.
void write_header() {
    std::tm tm = local_now();
    int wday = tm.tm_wday >= 0 && tm.tm_wday < 7 ? tm.tm_wday : 0;
    int mon = tm.tm_mon >= 0 && tm.tm_mon < 12 ? tm.tm_mon : 0;
    const char *day = od_control.od_day[wday] ? od_control.od_day[wday] : default_days[wday];
    const char *month = od_control.od_month[mon] ? od_control.od_month[mon] : default_months[mon];
    char header[160];
    std::snprintf(header, sizeof header, "\n----------  %s %02d %s %02d, ", day, tm.tm_mday, month,
                  ((tm.tm_year % 100) + 100) % 100);
    put_text(header);
    char prog_name[sizeof od_control.od_prog_name];
    copy_field(prog_name, od_control.od_prog_name);
    put_text(prog_name);
    put_text("\n");
}

}  // namespace

bool od_log_open() {
    if (!session_state().inited) od_init();
    if (od_control.od_logfile_disable) return true;
    if (log_state().logfile_pointer) return true;

    int err = 0;
    FILE *file = open_log_file(od_control.od_logfile_name, err);
    if (!file) {
        tell_log_failure("cannot be opened", err);
        return false;
    }
    log_state().logfile_pointer = file;
    write_header();

    char name[sizeof od_control.user_name];
    copy_field(name, od_control.user_name);
    substitute_one(message(LOG_ENTERING), 's', name);
    od_log_write(log_state().globworkstr);

    log_state()._log_wrt = log_write_entry;
    log_state()._log_close = log_close_file;
    return true;
}

bool od_log_write(const char *text) {
    if (!session_state().inited) od_init();
    if (od_control.od_logfile_disable) return true;
    if (!log_state().logfile_pointer && !od_log_open()) return false;

    std::tm tm = local_now();
    char stamp[32];
    if (tm.tm_hour < 10)
        std::snprintf(stamp, sizeof stamp, ">  %1d:%02d:%02d  ", tm.tm_hour, tm.tm_min, tm.tm_sec);
    else
        std::snprintf(stamp, sizeof stamp, "> %2d:%02d:%02d  ", tm.tm_hour, tm.tm_min, tm.tm_sec);
    put_text(stamp);
    put_text(text ? text : "");
    put_text("\n");
    errno = 0;
    if (std::fflush(log_state().logfile_pointer) != 0 || std::ferror(log_state().logfile_pointer)) {
        tell_log_failure("cannot be written", errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

bool log_failed_opening(const char *message, const char *detail) {
    if (od_control.od_logfile_disable || log_state().logfile_pointer) return false;
    int err = 0;
    FILE *file = open_log_file(od_control.od_logfile_name, err);
    if (!file) {
        tell_log_failure("cannot be opened", err);
        return false;
    }
    log_state().logfile_pointer = file;
    write_header();
    od_log_write(message);
    od_log_write(detail);
    bool ok = std::fclose(log_state().logfile_pointer) == 0;
    log_state().logfile_pointer = nullptr;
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
    if (od_control.od_logfile_disable || !log_state().logfile_pointer) return;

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

    std::fclose(log_state().logfile_pointer);
    log_state().logfile_pointer = nullptr;
    log_state()._log_wrt = nullptr;
    log_state()._log_close = nullptr;
}
