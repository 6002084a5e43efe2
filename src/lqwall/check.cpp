// lqwall check: what a sysop would otherwise learn from a caller who got
// nothing. It reads LQUIP.CFG with the door's own reader and, with
// --dropfile, runs the door's own drop-file search and readers, so that the
// report and the door can never disagree; it changes no file.
//
// The file checks ask the system, not the permission bits: a file is
// opened as the door would open it, a file is created and removed in the
// directory. With --user they run in a child that has taken that user's
// identity, since root may write where the door may not.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bbsfiles/caller.h"
#include "bbsfiles/dropfiles/door32.h"
#include "bbsfiles/dropfiles/kinds.h"
#include "bbsfiles/settings.h"
#include "league/key.h"
#include "lqwall/check_busy.h"
#include "lqwall/check_league.h"
#include "lqwall/commands.h"
#include "lqwall/site.h"
#include "lqwall/text.h"
#include "platform/colour_words.h"
#include "platform/fields.h"
#include "platform/regular.h"
#include "wall/lordlock.h"
#include "wall/paths.h"
#include "wall/wall.h"

namespace lqwall {

namespace {

// Gathers findings as tagged lines in one Report and prints them at the end with a count of
// faults. cmd_check reads the settings with a ConfigCheck listening, so that each line is judged
// as it is read, then looks at the league, the records and the locks. Meanwhile it fills an Access
// with the paths and devices the door would open; check_dropfile must run before that is tested,
// since it adds the drop file and narrows the serial line. check_access then tries them, in this
// process or, through check_access_as, in a child under another user whose lines come back over a
// pipe.
struct Report {
    std::vector<std::string> lines;
    int faults = 0;
    // The tag and its blanks take seven characters in all three methods. check_access_as cuts a
    // child's line at that column to put the user's name in, so a tag of another width would split
    // the text in the wrong place.
    void ok(const std::string &text) { lines.push_back("ok     " + text); }
    void note(const std::string &text) { lines.push_back("note   " + text); }
    // The one method that raises the count, and the count alone decides the closing sentence and
    // the exit code; a note never makes the check fail.
    void fault(const std::string &text) {
        lines.push_back("FAULT  " + text);
        ++faults;
    }
};

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

// --- LQUIP.CFG ---------------------------------------------------------

bool all_digits(const char *v) {
    // An empty value is no number. Without this test the loop would find nothing wrong with it,
    // and a missing value would pass as 0.
    if (*v == '\0') return false;
    for (; *v; ++v)
        if (*v < '0' || *v > '9') return false;
    return true;
}

// Reads the leading digits and gives 0 when there are none, so callers ask all_digits first where
// that matters.
unsigned long long number_of(const char *v) {
    unsigned long long n = 0;
    // Stops growing once n has reached 100000000000, so a long value cannot wrap round into the
    // allowed range: fifteen nines stay at 999999999999, twelve nines. The result is then no
    // longer the number written, but still above the highest bound used here, 4294967295.
    for (; *v >= '0' && *v <= '9'; ++v) n = n < 100000000000ull ? n * 10 + static_cast<unsigned>(*v - '0') : n;
    return n;
}

bool is_directory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory part as open() would take it: "page.txt" gives ".", "/page.txt" gives "/", and
// "/bbs/page.txt" gives "/bbs". The root needs its own case, as cutting at slash 0 would leave an
// empty path.
std::string directory_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Called back by read_settings for the lines of LQUIP.CFG while it reads them. It only adds to the
// report and leaves the settings alone; the report must outlive it, since it holds a reference.
class ConfigCheck : public SettingsVisitor {
public:
    explicit ConfigCheck(Report &report) : report_(report) {}

    void long_line(int number) override {
        fault(number, "the line is longer than " + std::to_string(CONFIG_LINE_CHARS) +
                          " characters: the door reads the rest as a line of its own");
    }

    void line(int number, const char *keyword, const char *value, int index) override {
        // A negative index means that the keyword is not in the table settings_keyword_names
        // gives. It may still be one that is read and without effect, or one of the door's own;
        // only what is neither is a fault.
        if (index < 0) {
            if (settings_keyword_ignored(keyword)) {
                report_.note("LQUIP.CFG:" + std::to_string(number) + ": " + keyword +
                             " is a setting of DOS doors; the door reads the line and it changes nothing");
                return;
            }
            if (is_door_keyword(keyword)) {
                door_keyword(number, keyword, value);
                return;
            }
            // With "Node=3" the sign and the number are part of the keyword, so it matches
            // nothing; the hint tells the sysop why a word that looks right is not understood.
            std::string hint = std::strchr(keyword, '=') != nullptr
                                   ? " (a keyword and its value are separated by a blank)"
                                   : "";
            fault(number, "the door does not understand " + quoted(keyword) + hint);
            return;
        }
        // Named as the sysop's documentation names it, not upper-cased.
        keyword_value(number, index, settings_keyword_names()[index], value);
    }

private:
    // Puts the file name and line number before the text, so the checks below pass only what is
    // wrong with the value.
    void fault(int number, const std::string &text) {
        report_.fault("LQUIP.CFG:" + std::to_string(number) + ": " + text);
    }

    // low and high both count as allowed. otherwise is the end of the sentence: what the door does
    // with a number outside them.
    void number_in(int number, const char *keyword, const char *value, unsigned long long low,
                   unsigned long long high, const std::string &otherwise) {
        // Text that is not all digits, a minus sign and an empty value included, is reported with
        // what get_config_ulong makes of it, the figure the door would go on with.
        if (!all_digits(value)) {
            fault(number, std::string(keyword) + " " + quoted(value) + " is not a number; the door reads " +
                              std::to_string(get_config_ulong(value)) );
            return;
        }
        // The message quotes value and not n, because number_of stops counting on very long
        // numbers.
        unsigned long long n = number_of(value);
        if (n < low || n > high)
            fault(number, std::string(keyword) + " " + value + " is out of range (" + std::to_string(low) + " to " +
                              std::to_string(high) + "): " + otherwise);
    }

    // width is the longest text that fits, without the closing zero, which is why callers pass
    // sizeof less one. ignored picks the wording: a path that is too long is dropped whole, a name
    // is shortened.
    void text_within(int number, const char *keyword, const char *value, size_t width, bool ignored) {
        if (std::strlen(value) > width)
            fault(number, std::string(keyword) + " is " + std::to_string(std::strlen(value)) +
                              " characters; at most " + std::to_string(width) + " fit, so the door " +
                              (ignored ? "ignores it" : "cuts it"));
    }

    // For keywords that work by being present: "LocalMode No" still turns local mode on, so any
    // value at all is reported.
    void flag(int number, const char *keyword, const char *value) {
        if (value[0] != '\0')
            fault(number, std::string(keyword) + " takes no value: written at all, it is on, whatever " +
                              quoted(value) + " says");
    }

    // What each value does, said where the sysop looks.
    void charset(int number, const char *value) {
        // Unlike most keywords a good value gets an ok line too, saying what callers will be sent,
        // as the three choices differ in what reaches their screens.
        const std::string at = "LQUIP.CFG:" + std::to_string(number) + ": Charset ";
        if (strcasecmp(value, "CP437") == 0)
            report_.ok(at + "CP437: every caller is sent CP437 and may type its letters 128 to 255");
        else if (strcasecmp(value, "UTF-8") == 0)
            report_.ok(at + "UTF-8: every caller is sent UTF-8; what they type is stored as CP437");
        else if (strcasecmp(value, "Auto") == 0)
            report_.ok(at + "Auto: each ANSI caller's terminal is asked whether it takes UTF-8 "
                            "(CharsetWait ms at most); any other is sent CP437");
        else
            fault(number, "Charset " + quoted(value) +
                              " is not CP437, UTF-8 or Auto: the door ignores this line");
    }

    void door_keyword(int number, const char *keyword, const char *value) {
        // The League lines are judged as the door reads them, all together
        // (check_league).
        if (league_config_name(keyword) != nullptr) return;
        // The directory is tested and not the page itself, since the page is written by the door
        // and need not exist yet. The branches run from empty to too long to misplaced, so one
        // line gets at most one fault.
        if (strcasecmp(keyword, "WallPage") == 0) {
            if (value[0] == '\0') {
                fault(number, "WallPage names no file");
            } else if (std::strlen(value) >= 128) {
                fault(number, "WallPage is " + std::to_string(std::strlen(value)) +
                                  " characters; at most 127 fit, so the door ignores it");
            } else if (!is_directory(directory_of(value))) {
                fault(number, "WallPage " + quoted(value) + ": no such directory " + quoted(directory_of(value)));
            }
            return;
        }
        if (strcasecmp(keyword, "Charset") == 0) {
            charset(number, value);
            return;
        }
        if (strcasecmp(keyword, "CharsetWait") == 0) {
            number_in(number, "CharsetWait", value, 0, 60000, "the door waits 60000 ms");
            return;
        }
        // Whatever was not caught above is either MacroSecurity or reported as RealNameDisplay. A
        // further door keyword needs a branch of its own before this line, or its faults will
        // carry the wrong name.
        const char *name = strcasecmp(keyword, "MacroSecurity") == 0 ? "MacroSecurity" : "RealNameDisplay";
        number_in(number, name, value, 0, 65535, "the door keeps it to 16 bits");
    }

    // Holds the rule for each keyword of the table. The ranges and widths repeat what the door
    // does with the value, so a change in the door's reader has to be followed here.
    void keyword_value(int number, int index, const char *keyword, const char *value) {
        // Never read; it is here only so that sizeof can take each field's room from the structure
        // itself instead of a number repeated here.
        const ConfigSettings fields;
        switch (index) {
        case KW_NODE: number_in(number, keyword, value, 0, 65535, "the door keeps it to 16 bits"); break;
        case KW_BBSDIR:
            text_within(number, keyword, value, sizeof fields.bbs_dir - 1, true);
            // The length is asked again so that a path too long to fit, already reported by
            // text_within, does not draw a second fault about a directory the door would never
            // try.
            if (std::strlen(value) < sizeof fields.bbs_dir && !is_directory(value))
                fault(number, "BBSDir " + quoted(value) + " is no directory");
            break;
        case KW_DOORDIR:
            text_within(number, keyword, value, sizeof fields.door_dir - 1, true);
            if (std::strlen(value) < sizeof fields.door_dir && !is_directory(value))
                fault(number, "DoorDir " + quoted(value) + " is no directory: the door stays where it starts");
            break;
        case KW_LOGFILENAME: text_within(number, keyword, value, sizeof fields.logfile_name - 1, true); break;
        case KW_MAXIMUMDOORTIME:
            // Zero passes without a word, however many zeros are written. Everything else goes to
            // number_in, where 1 to 1440 is accepted and 1441 is reported as having no effect.
            if (!(all_digits(value) && number_of(value) == 0))
                number_in(number, keyword, value, 1, 1440, "it has no effect");
            break;
        case KW_SYSOPNAME:
        // Both names are measured against the room of sysop_name. They are cut and not ignored,
        // hence false.
        case KW_SYSTEMNAME: text_within(number, keyword, value, sizeof fields.sysop_name - 1, false); break;
        case KW_LOCKEDBPS: number_in(number, keyword, value, 0, 4294967295ull, "the door keeps it to 32 bits"); break;
        case KW_SERIALPORT: number_in(number, keyword, value, 0, 255, "the door keeps it to 8 bits"); break;
        case KW_INACTIVITYTIMEOUT: number_in(number, keyword, value, 1, 32767, "the door keeps 200 seconds"); break;
        case KW_CHATUSERCOLOUR:
        case KW_CHATSYSOPCOLOUR:
            // colour_words gives 0 for black on black, the same value that stands for a colour not
            // given, so such a setting cannot be told from none.
            if (colour_words(value) == 0)
                fault(number, std::string(keyword) + " " + quoted(value) +
                                  " is black on black, which counts as not given");
            break;
        case KW_SERIALDEVICE:
        case KW_CONSOLEDEVICE: text_within(number, keyword, value, sizeof fields.serial_device - 1, true); break;
        case KW_CUSTOMFILENAME:
            if (value[0] == '\0') fault(number, "CustomFileName names no file");
            break;
        case KW_DISABLELOGGING:
        case KW_LOCALMODE: flag(number, keyword, value); break;
        // A keyword with no case here is accepted as it stands; one added to the table is not
        // checked until it gets a case.
        default: break;
        }
    }

    Report &report_;
};

// --- the data files ------------------------------------------------------

void check_records(Report &report, const char *path, const char *name, size_t record, bool needed) {
    // needed tells the two files apart: RANDOM.DAT must exist and hold something, while LQUIP.DAT
    // may be absent or empty, which is only a wall nobody has written on.
    struct stat st;
    if (stat(path, &st) != 0) {
        if (needed)
            report.fault(std::string(name) + " is missing: a caller who asks the door to pick a remark gets an empty one");
        else
            report.ok(std::string(name) + " does not exist yet: the wall is empty");
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        report.fault(std::string(name) + " is not a regular file");
        return;
    }
    size_t size = static_cast<size_t>(st.st_size);
    size_t whole = size / record;
    // A remainder means a torn or foreign file. With records of 100 bytes, say, 250 bytes would be
    // told as 2 records and 50 bytes over. The division goes by the size of the structure the
    // caller passes, so the two must belong together.
    if (size % record != 0) {
        report.fault(std::string(name) + " is not whole records: " + std::to_string(size) + " bytes, " +
                     std::to_string(whole) + " records of " + std::to_string(record) + " and " +
                     std::to_string(size % record) + " bytes over");
        return;
    }
    // A file of no bytes passes the remainder test above, so the empty RANDOM.DAT has to be caught
    // here.
    if (needed && whole == 0) {
        report.fault(std::string(name) + " holds no remark: a caller who asks the door to pick one gets an empty one");
        return;
    }
    std::string text = std::string(name) + ": " + std::to_string(whole) + " whole records";
    // More records than the wall keeps is a note and no fault: nothing is broken, but the sysop
    // should know that the older ones go at the next change.
    if (!needed && whole > WALL_RECORDS)
        report.note(text + "; the next change keeps the newest " + std::to_string(WALL_RECORDS));
    else
        report.ok(text);
}

// Reports on the lock of one data file in two steps: the lock itself, then the queue entries
// beside it. It takes and removes nothing, so it can run while nodes are at work.
void check_lock(Report &report, const char *data_path) {
    char lock[128];
    if (!lock_file_name(data_path, lock, sizeof lock)) return;
    // The messages use the bare file name. The same name is the start of the queue entries' names,
    // so the directory scan below depends on it as well.
    const std::string name = std::strrchr(lock, '/') ? std::strrchr(lock, '/') + 1 : lock;
    long holder = 0;
    // With no lock there is nothing to say, but the function goes on: entries of dead nodes can
    // lie in the directory without one.
    switch (lock_file_state(data_path, &holder)) {
    case LockState::none: break;
    case LockState::held:
        report.note(name + " is held by a live node" + (holder > 0 ? " (process " + std::to_string(holder) + ")" : "") +
                    ": it is at work on the file");
        break;
    case LockState::left_behind:
        report.fault(name + " was left behind: no live node holds it. Each operation waits 3 seconds for it "
                            "until a node takes it over; remove it while no node runs");
        break;
    case LockState::unknown: report.note(name + " exists; whether a node holds it cannot be told here"); break;
    }
    const std::string dir = directory_of(lock);
    int dead = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (std::strncmp(e->d_name, (name + ".q").c_str(), name.size() + 2) == 0 &&
                lock_file_state_of_path((dir + "/" + e->d_name).c_str(), nullptr) == LockState::left_behind)
                ++dead;
        closedir(d);
    }
    if (dead > 0)
        report.note(std::to_string(dead) + " queue entries beside " + name +
                    " belong to nodes that died; the next node that waits removes them");
}

// --- the league (check_league.cpp) ---------------------------------------

void take_findings(Report &report, const std::vector<CheckFinding> &findings) {
    // Turns the findings of the league and busy checks into report lines, so that their faults
    // enter the same count as the others.
    for (const CheckFinding &f : findings) {
        if (f.kind == CheckFinding::Ok) report.ok(f.text);
        if (f.kind == CheckFinding::Note) report.note(f.text);
        if (f.kind == CheckFinding::Fault) report.fault(f.text);
    }
}

// --- what the door may do, as the user it runs as -------------------------

struct Access {
    // Filled by cmd_check and check_dropfile and only read by check_access. Under --user all of it
    // is gathered before the fork, and the child works from its own copy. An empty string means
    // that there is nothing of that kind to test.
    std::string dir;
    // Full paths of log files that exist already. A log yet to be started is covered by the test
    // for creating files in dir.
    std::vector<std::string> logs;
    std::string wall_page;
    // The drop file that was found and read; dropfile_written_back is set when its kind has a
    // writer, and then it must open for writing too.
    std::string dropfile;
    bool dropfile_written_back = false;
    std::string league_inbound, league_outbound;  // the mailer's folders, on a league board
    std::string console_device;                   // ConsoleDevice, or empty
    // The caller's line SerialDevice names: the devices the pattern gives
    // for the port the door would open (for every port when no drop file
    // tells it), and whether the pattern is only one of several.
    std::string serial_pattern;
    std::vector<std::string> serial_devices;
    bool serial_any_port = false;
    std::string league_key;                       // the board's signing key, on a league board
};

// A device opened as the door opens a terminal: read and write, no
// controlling terminal, no wait for a carrier. "" when it is one the door
// can use, else why not.
std::string terminal_fault(const std::string &path) {
    // O_NOCTTY keeps the device from becoming this process's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting on a line with no carrier.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        // check_access compares with this very text to pass over ports that do not exist, so the
        // two strings have to change together.
        return err == ENOENT ? "there is no such device" : std::string("it cannot be opened: ") + std::strerror(err);
    }
    // Both questions need the open descriptor and so come before close. The structure starts
    // zeroed, so a failed fstat ends in the plain "it is not a terminal".
    bool terminal = isatty(fd) != 0;
    struct stat st {};
    fstat(fd, &st);
    close(fd);
    if (terminal) return "";
    return S_ISREG(st.st_mode) ? "it is a regular file, not a terminal" : "it is not a terminal";
}

bool can_create_in(const std::string &dir, std::string &why) {
    // mkstemp writes the name it chose over the six X characters, so the string must be writable,
    // and unlink then removes that very file. The name is unique, so two checks at once do not
    // meet.
    std::string probe = dir + "/.lqwall-check-XXXXXX";
    int fd = mkstemp(probe.data());
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

// Without blocking, as the door opens its files: a FIFO under the name
// would hang the check as it would hang an open() of the door's.
bool can_open(const std::string &path, int flags, std::string &why) {
    // The flags used here hold no O_CREAT, so a missing file stays missing and counts as a
    // failure. errno explains a failure only when the file was not refused for its kind, so found
    // is asked first.
    RegularOpen found;
    int fd = regular_open(path.c_str(), flags, 0666, &found);
    if (fd < 0) {
        why = found == RegularOpen::not_regular ? "not a regular file" : std::strerror(errno);
        return false;
    }
    close(fd);
    return true;
}

// Tries the accesses with the rights of the process it runs in, which is why it takes everything
// from its arguments and can run unchanged in the child of check_access_as.
void check_access(Report &report, const Access &a) {
    std::string why;
    if (can_create_in(a.dir, why))
        report.ok("the door can create files in " + a.dir + " (lock files, the new wall, logs)");
    else
        report.fault("the door cannot create files in " + a.dir + ": " + why +
                     "; it cannot take a lock, change the wall or start a log");
    for (const char *name : {"LQUIP.CFG", "LQUIP.DAT", "RANDOM.DAT"}) {
        std::string path = a.dir + "/" + name;
        // A file that does not exist is passed over, as its absence is judged elsewhere; only one
        // that is there and cannot be opened is a fault of access.
        if (access(path.c_str(), F_OK) == 0 && !can_open(path, O_RDONLY, why))
            report.fault("the door cannot read " + path + ": " + why);
    }
    for (const std::string &log : a.logs) {
        if (can_open(log, O_WRONLY | O_APPEND, why))
            report.ok("the door can append to " + log);
        else
            report.fault("the door cannot append to " + log + ": " + why);
    }
    // A missing directory was already reported when the WallPage line was read, so it is not
    // reported again as a failed write.
    if (!a.wall_page.empty() && is_directory(directory_of(a.wall_page))) {
        std::string dir = directory_of(a.wall_page);
        if (can_create_in(dir, why))
            report.ok("the door can write WallPage " + a.wall_page);
        else
            report.fault("the door cannot write WallPage " + a.wall_page + " (no new file in " + dir + ": " + why + ")");
    }
    // The door queues what it stores; the toss removes what it merged and
    // moves refused files to bad/.
    if (is_directory(a.league_outbound)) {
        if (can_create_in(a.league_outbound, why))
            report.ok("league files can be queued in " + a.league_outbound);
        else
            report.fault("league files cannot be queued in " + a.league_outbound + ": " + why);
    }
    if (is_directory(a.league_inbound)) {
        if (can_create_in(a.league_inbound, why))
            report.ok("league files can be tossed from " + a.league_inbound);
        else
            report.fault("league files cannot be tossed from " + a.league_inbound + ": " + why);
    }
    if (!a.console_device.empty()) {
        std::string fault = terminal_fault(a.console_device);
        if (fault.empty())
            report.ok("the door can open ConsoleDevice " + a.console_device);
        else
            report.fault("ConsoleDevice " + a.console_device + ": " + fault +
                         "; the sysop's console and keys are not there");
    }
    if (!a.serial_pattern.empty()) {
        // With a known port there is one device, and its fault is the whole story. With any port
        // one usable terminal is enough, and the faults of the others are shown only when none is
        // usable.
        std::string faults;
        size_t usable = 0;
        for (const std::string &device : a.serial_devices) {
            std::string fault = terminal_fault(device);
            if (fault.empty()) {
                ++usable;
            } else if (!a.serial_any_port) {
                faults = device + ": " + fault;
            } else if (fault != "there is no such device") {
                // Ports without a device are left out, as a pattern tried on 64 ports will usually
                // miss many of them; only devices that exist and fail are listed.
                faults += (faults.empty() ? "" : ", ") + device + ": " + fault;
            }
        }
        if (!a.serial_any_port && usable == 0)
            report.fault("SerialDevice " + a.serial_pattern + " gives " + faults +
                         ": the door cannot open the caller's line and stops at once");
        else if (a.serial_any_port && usable == 0)
            report.fault("SerialDevice " + a.serial_pattern + " gives no terminal the door could open for port 0 to " +
                         std::to_string(a.serial_devices.size() - 1) + (faults.empty() ? "" : " (" + faults + ")") +
                         ": a remote caller's session stops at once");
        else
            report.ok("SerialDevice " + a.serial_pattern + " gives a terminal the door can open");
    }
    take_findings(report, check_league_as_door(a.league_key));
    if (!a.dropfile.empty()) {
        // Writing is tried only after reading has worked, so a file that cannot be opened at all
        // gives one fault and not two.
        if (!can_open(a.dropfile, O_RDONLY, why))
            report.fault("the door cannot read " + a.dropfile + ": " + why);
        else if (a.dropfile_written_back && !can_open(a.dropfile, O_WRONLY, why))
            report.fault("the door cannot write " + a.dropfile + " back with the caller's time: " + why);
    }
}

// Runs check_access as user in a child, which sends its findings back.
bool check_access_as(Report &report, const Access &a, const std::string &user) {
    // Looked up before the fork, so that an unknown user is told at once and no child is started.
    struct passwd *pw = getpwnam(user.c_str());
    if (pw == nullptr) {
        say("no such user: " + user);
        return false;
    }
    int pipefd[2];
    if (pipe(pipefd) != 0) {
        say(std::string("cannot check as ") + user + ": " + std::strerror(errno));
        return false;
    }
    // The child inherits a copy of what stdout still holds. Emptying the buffer first makes sure
    // that this text can be written only once.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        say(std::string("cannot check as ") + user + ": " + std::strerror(errno));
        return false;
    }
    // From here to _exit is the child. It must not return, or two processes would go on to print a
    // report.
    if (pid == 0) {
        close(pipefd[0]);
        // The order matters: groups and group id can be changed only while the process is still
        // privileged, so setuid comes last. For a user other than root, setuid(0) must then fail;
        // if it works, root's rights were not really given up and the findings would prove
        // nothing.
        if (initgroups(pw->pw_name, pw->pw_gid) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0 ||
            (pw->pw_uid != 0 && setuid(0) == 0)) {
            // A lone "!" cannot be mistaken for findings, as every report line starts with one of
            // the three tags.
            const char failed[] = "!";
            [[maybe_unused]] ssize_t n = write(pipefd[1], failed, 1);
            _exit(1);
        }
        Report child;
        check_access(child, a);
        std::string out;
        for (const std::string &line : child.lines) out += line + "\n";
        // write may take only part of the text, so it is repeated from where the last one stopped
        // until all is sent or it fails.
        for (size_t done = 0; done < out.size();) {
            ssize_t n = write(pipefd[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // Leaves without running the parent's exit handlers or flushing its copied buffers.
        _exit(0);
    }
    // The parent's own copy of the writing end has to go, or read would never see the end of the
    // data after the child has left.
    close(pipefd[1]);
    std::string got;
    char buf[4096];
    for (;;) {
        // Everything is read before waitpid. The other way round, a child with more findings than
        // the pipe holds would block in write while the parent waited for it.
        ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    close(pipefd[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Covers the child that could not change its identity as well as one that died on the way; in
    // neither case are its lines used.
    if (got == "!" || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        say("cannot take the identity of " + user + (geteuid() != 0 ? ": only root can" : ""));
        return false;
    }
    size_t start = 0;
    while (start < got.size()) {
        size_t end = got.find('\n', start);
        std::string line = got.substr(start, end - start);
        start = end == std::string::npos ? got.size() : end + 1;
        // The user goes in after the seven characters of the tag: "ok     the door can..." becomes
        // "ok     as bbs: the door can..." for a user bbs.
        report.lines.push_back(line.substr(0, 7) + "as " + user + ": " + line.substr(7));
        // The child's own count ended with its process, so the faults are counted again from the
        // tags. The line is added directly and not through fault(), which would put a second tag
        // before it.
        if (line.rfind("FAULT", 0) == 0) ++report.faults;
    }
    return true;
}

// --- the drop file -------------------------------------------------------

const char *info_type_name(uint8_t type) {
    switch (type) {
    case INFO_DORINFO: return "DORINFO";
    case INFO_EXITINFO_BASE: return "EXITINFO.BBS (base record)";
    case INFO_EXITINFO_EXTENDED: return "EXITINFO.BBS (with extension)";
    case INFO_CHAIN: return "CHAIN.TXT";
    case INFO_SFDOORS: return "SFDOORS.DAT";
    case INFO_CALLINFO: return "CALLINFO.BBS";
    case INFO_DOORSYS_31: return "DOOR.SYS, 31-line form";
    case INFO_DOORSYS_5: return "DOOR.SYS, 5-line form";
    case INFO_EXITINFO_644: return "EXITINFO.BBS (up to 644 bytes)";
    case INFO_CUSTOM: return "the custom drop file of LQUIP.CFG";
    case INFO_DOORSYS_52: return "DOOR.SYS, 52-line form";
    case INFO_EXITINFO_RA2: return "EXITINFO.BBS (large record)";
    case INFO_DOOR32: return "DOOR32.SYS";
    case INFO_LOCAL: return "none: a local session";
    }
    return "unknown";
}

// The richest kind wins: a caller flagged for both RIP and ANSI is shown as RIPscrip, so the order
// of the tests matters.
std::string terminal_type(const DropFile &c) {
    if (c.user_rip) return "RIPscrip";
    if (c.user_avatar) return "AVATAR";
    if (c.user_ansi) return "ANSI";
    return "plain";
}

void describe_caller(Report &report, const DropFile &c) {
    // The fields hold CP437, which is converted to what the sysop's terminal shows. strnlen keeps
    // the reading within a field that has no closing zero.
    const Charset charset = terminal_charset();
    auto text = [&](const char *field, size_t size) {
        return quoted(from_cp437(std::string_view(field, strnlen(field, size)), charset));
    };
    report.ok("the caller: name " + text(c.user_name, sizeof c.user_name) + ", handle " +
              text(c.user_handle, sizeof c.user_handle) + ", security " + std::to_string(c.user_security) + ", " +
              std::to_string(c.user_timelimit) + " minutes, node " + std::to_string(c.od_node) + ", " +
              terminal_type(c) + " terminal, " +
              (c.baud == 0 ? std::string("local") : "remote at " + std::to_string(c.baud) + " bps"));
    // The time is looked at after check_dropfile has applied the cap and covers negative values,
    // so it is the time the door would start with.
    if (c.user_timelimit <= 0) report.fault("the caller has no time left: the door would end at once");
}

// The device a SerialDevice pattern gives for port (0 is COM1), as the
// door expands it: "%d" is the port's number, nothing else is special.
std::string serial_device_for(const char *pattern, int port) {
    // "/dev/ttyS%d" with port 2 gives "/dev/ttyS2". Each "%d" is replaced, and "%%d" gives "%2",
    // since the first percent sign is copied as it stands. Looking at p[1] is in bounds, as at
    // worst it is the closing zero.
    std::string out;
    for (const char *p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] == 'd') {
            out += std::to_string(port);
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// The caller's line the door would open on SerialDevice: for the drop
// file's remote caller on the port it names (SerialPort first), unless the
// caller comes on standard input and output or an inherited descriptor.
void serial_line_of(Access &access, const ConfigSettings &cfg, const DropFile &c, const CallerFiles &files) {
    // Replaces the list cmd_check made for an unknown port, now that the caller is known. Clearing
    // serial_pattern is what tells check_access that this caller needs no serial device.
    access.serial_devices.clear();
    access.serial_any_port = false;
    if (!cfg.serial_device_set || cfg.serial_device[0] == '\0') return;
    if (c.baud == 0) {
        access.serial_pattern.clear();
        return;
    }
    if (files.kind != nullptr && files.kind->kind == DropKind::door32 &&
        door32_line(c.door32, true).way != Door32Way::serial_device) {
        access.serial_pattern.clear();
        return;
    }
    // A SerialPort of 255 counts as not given and leaves the choice to the drop file; any other
    // value, 0 included, goes before it.
    int port = cfg.serial_port != 255 ? cfg.serial_port : c.port;
    access.serial_pattern = cfg.serial_device;
    // With no port from either side there is no number to put in, so the pattern itself is taken
    // as the device's name.
    if (port < 0) {
        access.serial_devices.push_back(cfg.serial_device);
        return;
    }
    access.serial_devices.push_back(serial_device_for(cfg.serial_device, port));
}

// The door's reading, step by step as its opening takes them: the node,
// the terminal's presets, the drop file (or the custom one LQUIP.CFG read
// into c, or a local session), the time cap, the names LQUIP.CFG gives.
bool check_dropfile(Report &report, Access &access, const std::string &dir, const ConfigSettings &cfg,
                    const char *info_path, DropFile &c) {
    // c may already hold the node of --node and the custom values read from LQUIP.CFG, so the
    // steps here build on it and do not start from an empty record.
    caller_settle_node(c, cfg.node);
    caller_presets(c);
    // What the drop file says when LocalMode is not heeded: a remote caller
    // that LocalMode would hand the sysop's keys.
    DropFile unheeded = c;
    CallerFiles files;
    DropSearchResult result =
        caller_read(c, info_path, cfg.local_mode, cfg.system_name_set ? cfg.system_name : nullptr, files);
    // Two results that caller_time_cap hands back; only the change it makes to the caller matters
    // to the report.
    int16_t deduction = 0;
    uint16_t start_remaining = 0;
    caller_time_cap(c, cfg.max_time_set ? cfg.max_time : 0, deduction, start_remaining);
    if (cfg.sysop_name_set) copy_field(c.sysop_name, cfg.sysop_name);
    if (cfg.system_name_set) copy_field(c.system_name, cfg.system_name);
    // Has to come before the next line: under LocalMode a nameless caller takes the sysop's name,
    // which is then at least "Sysop".
    if (c.sysop_name[0] == '\0') copy_field(c.sysop_name, "Sysop");
    if (cfg.local_mode && c.user_name[0] == '\0') copy_field(c.user_name, c.sysop_name);
    const std::string where = info_path[0] != '\0' ? info_path : dir;
    // Local, custom and missing drop files each return from their case. Only read goes on past the
    // switch, where files.seen.path names the file that was found.
    switch (result) {
    case DropSearchResult::local: {
        CallerFiles remote;
        // Reads again into the copy made earlier, this time with LocalMode off, to learn whether a
        // remote caller's drop file is lying there. A missing file or a local caller, with a baud
        // of 0, is only worth a note.
        if (caller_read(unheeded, info_path, false, nullptr, remote) == DropSearchResult::read && unheeded.baud != 0)
            report.fault("LocalMode is set, but " + std::string(remote.seen.path) + " is a remote caller's (at " +
                         std::to_string(unheeded.baud) +
                         " bps): the door would run as a local session and give that caller the sysop's keys");
        else
            report.note("LocalMode is set: the door reads no drop file in " + where + "; the sysop is the caller");
        describe_caller(report, c);
        return true;
    }
    case DropSearchResult::custom:
        report.ok("the drop file: " + std::string(info_type_name(c.od_info_type)));
        describe_caller(report, c);
        return true;
    case DropSearchResult::no_dropfile:
        report.fault("no drop file the door reads in " + where +
                     " (nor in its working directory or $RA, $QUICK, $PCB, $BBS): it would stop at once");
        report.note(std::string("the door would say: ") + files.seen.failure);
        // True although there is a fault: it is in the report, and the remaining checks still run.
        return true;
    case DropSearchResult::read: break;
    }
    const DropFileKind *kind = dropfile_kind_of_info_type(c.od_info_type);
    std::string kind_name = info_type_name(c.od_info_type);
    report.ok("the drop file: " + std::string(files.seen.path) + " (" + kind_name + ")" +
              (c.od_extended_info ? ", and EXITINFO.BBS beside it" : ""));
    describe_caller(report, c);
    access.dropfile = files.seen.path;
    access.dropfile_written_back = kind != nullptr && kind->write != nullptr;
    serial_line_of(access, cfg, c, files);
    return true;
}

}  // namespace

int cmd_check(const Invocation &inv) {
    const std::string *dropfile = inv.value("dropfile");
    const std::string *user = inv.value("user");
    const std::string *node = inv.value("node");
    // all_digits is asked first because number_of would read "12x" as 12 and an empty value as 0.
    if (node != nullptr && (!all_digits(node->c_str()) || number_of(node->c_str()) > 65535))
        return usage_error(inv, "--node is a number from 0 to 65535");
    // As the door takes its first operand.
    constexpr size_t info_path_room = sizeof ConfigSettings{}.bbs_dir;
    if (dropfile != nullptr && dropfile->size() >= info_path_room)
        return usage_error(inv, "--dropfile is longer than the door takes (" + std::to_string(info_path_room - 1) +
                                    " characters)");
    // Must come before any use of wall_paths(), which the configuration, record and lock checks
    // below take their files from.
    if (!wall_set_paths(inv.dir.c_str())) {
        say("the data directory's path is too long: " + inv.dir);
        return EXIT_FAILED;
    }
    if (const std::string problem = directory_problem(inv.dir); !problem.empty()) {
        say("the data directory " + inv.dir + " " + problem);
        return EXIT_FAILED;
    }

    // As start-up sets them before the configuration file is read.
    const char *info_path = dropfile != nullptr ? dropfile->c_str() : "";
    // Handed to read_settings as well as to check_dropfile, so what a custom drop file definition
    // puts in it while the settings are read is still there when the caller is described.
    DropFile caller;
    if (node != nullptr) caller.od_node = static_cast<uint16_t>(number_of(node->c_str()));

    Report report;
    Settings settings;
    ConfigCheck config_check(report);
    if (read_settings(wall_paths().config, settings, &config_check, info_path, &caller)) {
        // The ConfigCheck has already added its lines while the file was read, so this one is put
        // in at the front to stand above them.
        report.lines.insert(report.lines.begin(), "ok     LQUIP.CFG read");
        if (!settings.wall_page.empty() && settings.system_name.empty())
            report.note("WallPage is set but SystemName is not: the page's heading names no system");
    } else if (errno == EINVAL) {
        report.fault("LQUIP.CFG is not a regular file: the door reads it as missing and runs on its defaults");
    } else {
        report.note(std::string("LQUIP.CFG cannot be read (") + std::strerror(errno) +
                    "): the door runs on its defaults");
    }
    // From here on settings is used whether or not the file could be read; the other checks are
    // still worth making when the door runs on its defaults.
    take_findings(report, check_league(settings, inv.dir));
    take_findings(report, check_busy_flags(settings.league));
    check_records(report, wall_paths().datafile, "LQUIP.DAT", sizeof(LQUIPDATA), false);
    check_records(report, wall_paths().randfile, "RANDOM.DAT", sizeof(RANDATA), true);
    check_lock(report, wall_paths().datafile);
    check_lock(report, wall_paths().randfile);

    Access access;
    access.dir = inv.dir;
    access.wall_page = settings.wall_page;
    if (settings.door.console_device_set) access.console_device = settings.door.console_device;
    if (settings.door.serial_device_set && settings.door.serial_device[0] != '\0') {
        // Without a drop file the port is not known: any port the pattern
        // gives will do.
        access.serial_pattern = settings.door.serial_device;
        // Without "%d" the pattern names one fixed device, which then has to work; with it, ports
        // 0 to 63 are tried and one usable terminal will do.
        access.serial_any_port = std::strstr(settings.door.serial_device, "%d") != nullptr;
        if (access.serial_any_port)
            for (int port = 0; port < 64; ++port)
                access.serial_devices.push_back(serial_device_for(settings.door.serial_device, port));
        else
            access.serial_devices.push_back(settings.door.serial_device);
    }
    if (settings.league.enabled) {
        access.league_inbound = settings.league.inbound;
        access.league_outbound = settings.league.outbound;
        access.league_key = league_key_path(inv.dir);
    }
    if (DIR *d = opendir(inv.dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            size_t len = std::strlen(e->d_name);
            // "LQUIP" and ".LOG" make nine characters, so more than nine asks for something
            // between them: LQUIP1.LOG is taken, LQUIP.LOG is not. The length is tested first,
            // which also keeps len - 4 within the name.
            if (len > 9 && strncasecmp(e->d_name, "LQUIP", 5) == 0 && strcasecmp(e->d_name + len - 4, ".LOG") == 0)
                access.logs.push_back(inv.dir + "/" + e->d_name);
        }
        closedir(d);
    }
    if (dropfile != nullptr) {
        // BBSDir, when given, stands for the operand, as in the door.
        const char *where = settings.door.bbs_dir_set ? settings.door.bbs_dir : info_path;
        // Needs to be done before the access checks below, since it names the drop file to open
        // and settles which serial device this caller would use.
        if (!check_dropfile(report, access, *dropfile, settings.door, where, caller)) return EXIT_FAILED;
    }
    if (user != nullptr) {
        // A failure here means that the user is unknown or the identity could not be taken, so it
        // ends as a usage error before the report is printed.
        if (!check_access_as(report, access, *user)) return EXIT_USAGE;
    } else {
        check_access(report, access);
    }

    std::string out;
    for (const std::string &line : report.lines) out += line + "\n";
    // One fault reads "1 thing needs the sysop.", three read "3 things need the sysop."; notes are
    // not counted.
    out += report.faults == 0 ? "All is well.\n"
                              : std::to_string(report.faults) + (report.faults == 1 ? " thing needs" : " things need") +
                                    " the sysop.\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    // The exit code follows the faults alone, so a script can rely on it without reading the text.
    return report.faults == 0 ? EXIT_OK : EXIT_FAILED;
}

}  // namespace lqwall
