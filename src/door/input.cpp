// The INPUT session: the banner, the help for colour codes and macros, the
// caller's choice, and the one-line editor with its preview.
//
// Every text here is the door's own and goes out byte for byte as callers
// have always seen it. The help lists the codes in the colours they select,
// so those lines are printed with the tilde as colour delimiter and their
// backticks show as themselves.
//
// A comment is stored as typed; only the preview is converted, for the
// caller who typed it. The editor's buffer is cleared before each line so
// that a rejected first try leaves nothing behind the terminator of the line
// that is finally stored.
//
// The one second before the session ends is spent in supervision passes
// rather than a blind sleep: a caller who hangs up then is still seen, and
// the sysop's keys still work.
//
// A caller is thanked only once the comment is on the wall. When it could
// not be stored (a full disk, a directory the door may not write, a lock
// held too long) the caller is told so in one plain line and the log gets
// the reason beside the text. When there is no ready-made remark to pick,
// nothing is written at all: an empty comment would push a real one off.
#include "door/input.h"
#include "door/league.h"

#include <chrono>
#include <cstring>
#include <string>

#include "bbs/ending.h"
#include "bbs/log.h"
#include "door/names.h"
#include "door/startup.h"
#include "door/viewer.h"
#include "platform/notice.h"
#include "platform/wait.h"
#include "session/control.h"
#include "session/input.h"
#include "session/kernel.h"
#include "session/output.h"
#include "wall/webpage.h"
#include "wall/wall.h"

namespace {

// The signature: the real name when the sysop wants real names, else the
// handle when the caller has one.
void sign_current() {
    std::memset(wall_state().current.name, 0, sizeof wall_state().current.name);
    std::memset(wall_state().current.location, 0, sizeof wall_state().current.location);
    if (door_state().lquipcfg.showname != 0 || od_control.user_handle[0] == '\0')
        copy_field(wall_state().current.name, od_control.user_name);
    else
        copy_field(wall_state().current.name, od_control.user_handle);
    copy_field(wall_state().current.location, od_control.user_location);
    name_from_bbs(wall_state().current.name, sizeof wall_state().current.name);
    name_from_bbs(wall_state().current.location, sizeof wall_state().current.location);
}

// Whatever filled the buffer, it is at most 80 characters and terminated.
void terminate_buffer() { wall_state().current.buffer[sizeof wall_state().current.buffer - 1] = '\0'; }

// The texts that stand in for the usual ones when nothing reached the wall.
constexpr char NOT_STORED[] = "`bright cyan`Sorry, your comment could not be stored this time.";
// The league's newer comments fill the wall: thanking the caller would
// promise a wall the comment is not on.
constexpr char OFF_THE_WALL[] =
    "`bright cyan`Newer comments from the league fill the wall right now, so yours is not on it.";
constexpr char NO_REMARK[] = "`bright cyan`There is no ready-made remark to pick from.";

// False, with the caller and the log told, when there is nothing to pick.
bool pick_for_caller(const char *frame_before, const char *frame_after) {
    PickResult picked = get_random();
    terminate_buffer();
    if (picked.status == PickStatus::picked) return true;
    od_printf("%s%s%s", frame_before, NO_REMARK, frame_after);
    std::string entry = "Nothing written: no ready-made remark to pick from (" + picked.reason + ")";
    od_log_write(entry.c_str());
    return false;
}

// Writes current to the wall; false, with the reason logged, when it could
// not be stored.
// A web page of the wall that cannot be written is the sysop's business:
// one log entry, and the caller's session goes on as if nothing happened.
bool store_current(bool *off_wall) {
    StoreResult stored = door_store_comment(off_wall);
    std::string failure = wall_webpage_take_failure();
    if (!failure.empty()) od_log_write(("WallPage not written: " + failure).c_str());
    if (stored.ok()) return true;
    std::string entry = "Comment not stored: " + stored.reason;
    od_log_write(entry.c_str());
    // The caller only reads that it was not stored; the sysop learns why
    // from the BBS's log, which keeps the door's standard error.
    sysop_notice("a comment was not stored in %s: %s", wall_paths().datafile, stored.reason.c_str());
    return false;
}

void pause_one_second() {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::seconds(1);
    for (;;) {
        od_kernel();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
        if (left <= 0) break;
        wait_for_input(static_cast<int>(left));
    }
}

// Without Charset the editor takes what it always took, ASCII; with it,
// the letters of code page 437 too.
uint8_t typed_letters_end() { return od_control.od_caller_charset == CHARSET_AS_IS ? 127 : 255; }

void show_help() {
    od_printf("`bright yellow`L A S T Q U I P! v%s\n\r", version);
    od_printf("A `bright red`Vorelund`bright yellow` product!\n\r");
    od_printf("`bright cyan`Here's your chance to prove you're the wittiest surfer in cyberspace!\n\r");
    od_printf("Your comment will be displayed to the next 7 callers to `bright red`%s\n\n\r",
              shown_system_name().c_str());
    od_printf("`bright cyan`LORD style color codes are supported! ");

    od_control.od_colour_delimiter = '~';
    od_printf("~blue~`1~green~`2~cyan~`3~red~`4~magenta~`5~yellow~`6~white~`7~grey~`8"
              "~bright blue~`9~bright green~`0~bright cyan~`!~bright red~`");
    od_printf("@~bright magenta~`#~bright yellow~`$~bright white~`%%\n\r");
    od_printf("~bright cyan~For example...~bright white~`2This is `4way `9cool! ");

    od_control.od_colour_delimiter = '`';
    od_printf("`bright cyan`becomes...\n\r");
    od_printf("%s\n\r", color_convert("`2This is `4way `9cool!", session_viewer()));

    if (od_control.user_security >= door_state().lquipcfg.seclevel) {
        od_printf("`bright cyan`In addition, there are a few other options...\n\r");
        od_control.od_colour_delimiter = '~';
        od_printf("`+ = ~bright magenta~Username/handle of the viewer~bright cyan~\n\r");
        if (od_control.user_sex != 0) {
            od_printf("`S = ~bright magenta~Guy/Girl~bright cyan~\n\r");
            od_printf("`P = ~bright magenta~His/Her~bright cyan~\n\r");
            od_printf("`T = ~bright magenta~He/She\n\r");
        }
        od_control.od_colour_delimiter = '`';
    }

    od_printf("`bright cyan`Care to try it?\n\n\r");
    od_printf("`green`(`bright magenta`L`green`)et me try it!  I'm the wittiest!\n\r");
    od_printf("(`bright magenta`N`green`)ot this time, but pick something for me.\n\r");
    od_printf("(`bright magenta`A`green`)bsolutely not!  Get me outta here!\n\r");
}

}  // namespace

void input() {
    show_help();

    switch (od_get_answer("LNA")) {
    case 'L':
        get_input();
        break;
    case 'N':
        od_log_write("Autoselecting message");
        sign_current();
        if (!pick_for_caller("", "\n\r")) break;
        od_log_write(wall_state().current.buffer);
        od_printf("%s\n\r", color_convert(wall_state().current.buffer, session_viewer()));
        if (bool off_wall = false; !store_current(&off_wall))
            od_printf("%s\n\r", NOT_STORED);
        else if (off_wall)
            od_printf("%s\n\r", OFF_THE_WALL);
        break;
    case 'A':
        od_log_write("User declines");
        od_printf("`bright cyan`Maybe next time, eh?\n\r");
        break;
    default:
        break;
    }

    pause_one_second();
    od_exit_returning(0);
}

void get_input() {
    od_printf("`bright cyan`You've got one line...\n\n\r`bright green`");

    for (;;) {
        od_printf(">");
        std::memset(wall_state().current.buffer, 0, sizeof wall_state().current.buffer);
        od_input_str(wall_state().current.buffer, 79, 32, typed_letters_end());
        if (wall_state().current.buffer[0] == '\0') {
            od_printf("`bright cyan`No comment, eh?  That's alright, I'll cover for you...\n\r");
            od_log_write("Autoselecting message");
            break;
        }
        od_printf("`bright green`%s\n\r", color_convert(wall_state().current.buffer, session_viewer()));
        od_printf("`bright green`Does this look OK? (Y/N) ");
        if (od_get_answer("YN") == 'Y') break;
        od_printf("\n\rTry again!\n\r");
    }

    sign_current();
    if (wall_state().current.buffer[0] == '\0' && !pick_for_caller("\n\r", "\n\n\r")) return;
    od_log_write(wall_state().current.buffer);
    bool off_wall = false;
    if (!store_current(&off_wall))
        od_printf("\n\r%s\n\n\r", NOT_STORED);
    else if (off_wall)
        od_printf("\n\r%s\n\n\r", OFF_THE_WALL);
    else
        od_printf("\n\r`bright cyan`Thanks!\n\n\r");
}
