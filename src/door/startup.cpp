// Start-up: reads the command line the BBS passes, names the data files,
// opens the session and runs the mode asked for.
//
// Everything that can be wrong with the command line is found before the
// session opens, so a bad invocation touches no file, sends nothing to the
// caller and leaves no log. Messages go to standard error: in a remote
// session standard output is the caller's line. A data directory that does
// not exist is such a mistake (a typo in the BBS's door set-up): without
// the refusal the wall would read as empty and every comment would be lost.
//
// The storage knows nothing of the session; start-up hands it what it
// needs: a supervision pass to run while a lock is waited for (so that the
// caller's hang-up, a signal or the time limit still end the session), the
// log for its refusals, and the node number that names its temporary files.
#include "door/startup.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bbs/config.h"
#include "bbs/ending.h"
#include "bbs/log.h"
#include "bbs/opening.h"
#include "door/display.h"
#include "door/input.h"
#include "door/league.h"
#include "platform/console.h"
#include "platform/line.h"
#include "platform/session_end.h"
#include "session/charset.h"
#include "session/control.h"
#include "session/kernel.h"
#include "wall/lordlock.h"
#include "wall/webpage.h"
#include "wall/paths.h"
#include "wall/store.h"


namespace {

// A mistake in the command line, found before anything is opened.
constexpr int BAD_COMMAND_LINE = 1;

// The widest log name a 16-bit node number can give, so the data directory
// can be checked before the session settles the node.
constexpr uint16_t WIDEST_NODE = 65535;

bool ends_in_slash(const char *path) {
    size_t len = std::strlen(path);
    return len > 0 && path[len - 1] == '/';
}

bool format_log_path(char *out, size_t out_size, const char *dir, unsigned node) {
    char name[32];
    std::snprintf(name, sizeof name, "LQUIP%u.LOG", node);
    return wall_join_path(out, out_size, dir, name);
}

// The longest data directory (with the same trailing-slash form as dir)
// whose file paths all fit.
size_t longest_data_dir(const char *dir) {
    char widest_log[32];
    std::snprintf(widest_log, sizeof widest_log, "LQUIP%u.LOG", static_cast<unsigned>(WIDEST_NODE));
    size_t for_data = sizeof(wall_paths().datafile) - 1 - std::strlen("RANDOM.DAT");
    size_t for_log = sizeof(od_control.od_logfile_name) - 1 - std::strlen(widest_log);
    size_t limit = for_data < for_log ? for_data : for_log;
    return ends_in_slash(dir) ? limit : limit - 1;
}

bool data_dir_fits(const char *dir) {
    char probe[sizeof(od_control.od_logfile_name)];
    char data_probe[sizeof(wall_paths().datafile)];
    return wall_join_path(data_probe, sizeof data_probe, dir, "LQUIP.DAT") &&
           wall_join_path(data_probe, sizeof data_probe, dir, "RANDOM.DAT") &&
           wall_join_path(data_probe, sizeof data_probe, dir, "LQUIP.CFG") &&
           format_log_path(probe, sizeof probe, dir, WIDEST_NODE);
}

// The data directory of this run, for naming the node's log once the
// opening has settled the node.
const char *run_data_dir = "";

bool name_log_of_this_node() { return set_logfile_path(run_data_dir); }

[[noreturn]] void refuse(const char *what, const char *operand, size_t limit) {
    std::fprintf(stderr, "Lastquip: the %s operand is too long (%zu characters; at most %zu fit): %s\n",
                 what, std::strlen(operand), limit, operand);
    throw SessionEnd{BAD_COMMAND_LINE};
}

// The data directory must be one: a missing one would silently read as an
// empty wall and store nothing.
void require_directory(const char *dir) {
    // A directory the door may enter and list, the common case, is known
    // from one question: "." inside it is found only in a directory the
    // door may enter, and it may be read (listed) and entered, by the
    // door's own user and groups. Only a failure looks closer, to say
    // which of the cases below it is.
    const std::string inside_dir = std::string(dir) + "/.";
    if (dir[0] != '\0' && faccessat(AT_FDCWD, inside_dir.c_str(), R_OK | X_OK, AT_EACCESS) == 0) return;
    struct stat inside;
    struct stat st;
    if (stat(dir, &st) != 0) {
        if (errno == ENOENT)
            std::fprintf(stderr, "Lastquip: the data directory does not exist: %s\n", dir);
        else
            std::fprintf(stderr, "Lastquip: the data directory cannot be used (%s): %s\n", std::strerror(errno),
                         dir);
        throw SessionEnd{BAD_COMMAND_LINE};
    }
    if (!S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "Lastquip: the data directory operand is not a directory: %s\n", dir);
        throw SessionEnd{BAD_COMMAND_LINE};
    }
    // One the door may not enter or list (mode 000, another owner's 0700)
    // would read as an empty wall too. The system is asked, not the mode
    // bits: ACLs, groups and root all count. One it may enter and read but
    // not write is a sound set-up (a writable LQUIP.DAT is rewritten in
    // place), so writing is not asked for.
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "Lastquip: the data directory cannot be read (%s): %s\n", std::strerror(errno), dir);
        throw SessionEnd{BAD_COMMAND_LINE};
    }
    // A name looked up inside needs search permission.
    if (fstatat(fd, ".", &inside, 0) != 0) {
        int err = errno;
        close(fd);
        std::fprintf(stderr, "Lastquip: the data directory cannot be entered (%s): %s\n", std::strerror(err), dir);
        throw SessionEnd{BAD_COMMAND_LINE};
    }
    close(fd);
}

// While a lock is waited for, the caller has what was gathered (no output
// sits behind another node's lock) and the session goes on being
// supervised; false once it has ended there (the program is then on its
// way out).
bool supervise_while_waiting() {
    line_flush();
    od_kernel();
    return session_state().inited;
}

void log_for_storage(const char *text) { od_log_write(text); }

}  // namespace

namespace {

void print_usage(FILE *to) {
    std::fputs("Syntax: LQUIP <dropfile path> <datafile path> <mode> <node number>\n"
               "        Mode can be either DISPLAY or INPUT\n"
               "        Node Number is optional - use if LQUIP can't determine\n"
               "        the node number from your drop file.\n",
               to);
}

}  // namespace

void syntax() {
    print_usage(stderr);
    throw SessionEnd{BAD_COMMAND_LINE};
}

bool set_datafile_paths(const char *path) {
    bool ok = wall_set_paths(path);
    od_control.od_config_filename = wall_paths().config;
    return ok;
}

bool set_logfile_path(const char *path) {
    return format_log_path(od_control.od_logfile_name, sizeof od_control.od_logfile_name,
                           path ? path : "", od_control.od_node);
}

uint32_t read_decimal(const char *text) {
    if (!text) return 0;
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
    return negative ? 0u - value : value;
}

void custom_line_function(char *keyword, char *options) {
    if (!keyword) return;
    if (door_league_keyword(keyword, options)) return;
    if (strcasecmp(keyword, "RealNameDisplay") == 0) {
        door_state().lquipcfg.showname = static_cast<uint8_t>(read_decimal(options));
    } else if (strcasecmp(keyword, "MacroSecurity") == 0) {
        door_state().lquipcfg.seclevel = static_cast<uint16_t>(read_decimal(options));
    } else if (strcasecmp(keyword, "WallPage") == 0) {
        // A path too long for the field is not cut: that would name
        // another file. lqwall check tells the sysop.
        if (options != nullptr && std::strlen(options) < sizeof door_state().lquipcfg.wallpage)
            copy_field(door_state().lquipcfg.wallpage, options);
    } else if (strcasecmp(keyword, "Charset") == 0) {
        // A value the door does not know leaves the setting as it was:
        // lqwall check tells the sysop.
        const char *value = options != nullptr ? options : "";
        if (strcasecmp(value, "CP437") == 0) door_state().lquipcfg.charset = DoorCharset::cp437;
        else if (strcasecmp(value, "UTF-8") == 0) door_state().lquipcfg.charset = DoorCharset::utf8;
        else if (strcasecmp(value, "Auto") == 0) door_state().lquipcfg.charset = DoorCharset::automatic;
    } else if (strcasecmp(keyword, "CharsetWait") == 0) {
        const uint32_t ms = read_decimal(options);
        door_state().lquipcfg.charset_wait_ms = ms > CHARSET_WAIT_MOST_MS ? CHARSET_WAIT_MOST_MS : ms;
    }
}

// Only an ANSI terminal can be asked: AVATAR has no such question, and a
// plain one would show the question as text.
void settle_charset() {
    switch (door_state().lquipcfg.charset) {
    case DoorCharset::none: return;
    case DoorCharset::cp437: charset_use(CHARSET_CP437); return;
    case DoorCharset::utf8: charset_use(CHARSET_UTF8); return;
    case DoorCharset::automatic: break;
    }
    charset_use(CHARSET_CP437);
    if (od_control.baud == 0) {
        od_log_write("Charset: CP437 (a local session)");
        return;
    }
    if (!od_control.user_ansi || od_control.user_avatar) {
        od_log_write("Charset: CP437 (no ANSI terminal to ask)");
        return;
    }
    CharsetProbe probe = charset_probe(door_state().lquipcfg.charset_wait_ms);
    if (!session_state().inited) return;
    charset_use(probe.found);
    char entry[96];
    if (probe.answered)
        std::snprintf(entry, sizeof entry, "Charset: %s (the terminal answered in %u ms)",
                      probe.found == CHARSET_UTF8 ? "UTF-8" : "CP437", static_cast<unsigned>(probe.waited_ms));
    else
        std::snprintf(entry, sizeof entry, "Charset: CP437 (no answer from the terminal in %u ms)",
                      static_cast<unsigned>(door_state().lquipcfg.charset_wait_ms));
    od_log_write(entry);
}

namespace {

void run(int argc, char **argv) {
    std::snprintf(od_control.od_prog_name, sizeof od_control.od_prog_name, "Lastquip version %s", version);
    od_control.od_config_file = option_config;
    od_control.od_config_function = custom_line_function;
    door_state().lquipcfg.showname = 0;
    door_state().lquipcfg.seclevel = 0;
    door_state().lquipcfg.wallpage[0] = '\0';
    door_state().lquipcfg.charset = DoorCharset::none;
    door_state().lquipcfg.charset_wait_ms = CHARSET_WAIT_DEFAULT_MS;

    if (argc < 4) syntax();

    const char *drop_dir = argv[1];
    if (std::strlen(drop_dir) >= sizeof od_control.info_path)
        refuse("drop-file directory", drop_dir, sizeof od_control.info_path - 1);
    copy_field(od_control.info_path, drop_dir);

    if (argc > 4) od_control.od_node = static_cast<uint16_t>(read_decimal(argv[4]));

    const char *data_dir = argv[2];
    if (data_dir[0] == '\0') {
        std::fputs("Lastquip: the data directory operand is empty\n", stderr);
        throw SessionEnd{BAD_COMMAND_LINE};
    }
    if (!data_dir_fits(data_dir) || !set_datafile_paths(data_dir))
        refuse("data directory", data_dir, longest_data_dir(data_dir));

    door_league_set_dir(data_dir);

    bool display_mode = strcasecmp(argv[3], "display") == 0;
    if (!display_mode && strcasecmp(argv[3], "input") != 0) syntax();
    require_directory(data_dir);

    run_data_dir = data_dir;
    opening_set_log_namer(name_log_of_this_node);
    od_init();
    set_logfile_path(data_dir);
    od_control.od_colour_char = static_cast<char>(0x80);
    // A DISPLAY's heading needs the drop file and LQUIP.CFG, nothing of the
    // log's: it goes to the caller before the log is opened (the zone read,
    // the file opened, its header written), so the first thing a caller sees
    // waits on the drop file alone. A character set to settle comes first:
    // it decides the heading's bytes, and the log says what it settled on.
    // The log's lines and their order are the same either way: armed, the
    // log is opened by an ending that the heading's output meets.
    const bool heading_first = display_mode && door_state().lquipcfg.charset == DoorCharset::none;
    if (heading_first) {
        od_log_arm();
        display_heading();
    }
    od_log_open();
    settle_charset();
    char node[8];
    std::snprintf(node, sizeof node, "%u", static_cast<unsigned>(od_control.od_node));
    store_set_owner(node);
    lock_set_hooks(supervise_while_waiting, log_for_storage);
    // The page names the system as LQUIP.CFG does, never as one caller's
    // drop file does, so it reads the same whoever changed the wall last.
    if (door_state().lquipcfg.wallpage[0] != '\0') wall_webpage_follow(door_state().lquipcfg.wallpage, config_state().system_name_set ? config_state().forced_system_name : "");

    if (display_mode && heading_first)
        display_wall();
    else if (display_mode)
        display();
    else
        input();
}

}  // namespace

// Every ending unwinds to here: od_exit once the session end's steps are
// done, a failed opening, a mistake in the command line. The owners below
// give back the locks, the console's and the line's terminal modes on the
// way out, whichever way that is; a run that simply returns closes the
// session as any program's end would ("Exiting door") and gives 0, or the
// code of the ending it returned from (od_exit_returning).
int lquip_main(int argc, char **argv) {
    // Asked for, the usage and the version are answers, not mistakes.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        print_usage(stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("lquip (Lastquip) %s\n", version);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    LineHold line;
    ConsoleHold console;
    LocksHold locks;
    ending_reset();
    try {
        run(argc, argv);
        od_exit_on_return();
        return session_state().ending_returns ? session_state().returned_code : 0;
    } catch (const SessionEnd &end) {
        return end.code;
    }
}
