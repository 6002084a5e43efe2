// The sysop's shell: the caller waits while the sysop works at a command
// prompt on the console, and the door picks up where it was afterwards.
//
// The program gets the terminal for itself: the console leaves curses mode
// and the caller's line gives its terminal modes back, and both are taken
// again afterwards, with the local screen, the door's window, colour and
// cursor put back as they were. No supervision pass runs meanwhile, so the
// time in the shell is not charged and counts as activity when it ends.
// A program that cannot be started changes nothing beyond this bracket.
#include "session/shell.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "platform/spawn.h"
#include "session/control.h"
#include "session/hooks.h"
#include "session/input.h"
#include "session/output.h"
#include "session/doortext.h"

const char *const default_before_shell = "\n\rPlease wait a moment...\n\r";
const char *const default_after_shell = "\n\r...Thanks for waiting\n\r\n\r";

extern char **environ;


// The output to the caller gets this long to drain (about 10.5 seconds).
constexpr uint32_t SHELL_DRAIN_TICKS = 192;

int od_spawnvpe(int mode, const char *path, char *const argv[], char *const envp[]) {
    (void)mode;
    session_open();
    static ScreenCell saved[SCREEN_ROWS][SCREEN_COLS];

    store_cursor();
    USER_TEXT door_text = doortext_state().user_text;
    screen_save(saved);

    phys_setattrib(0x07);
    if (od_control.od_clear_on_exit) {
        phys_window(1, 1, SCREEN_COLS, SCREEN_ROWS);
        phys_clrscr();
    } else {
        screen_gotoxy(1, 1);
    }
    console_refresh(true);

    char cwd[PATH_MAX];
    bool have_cwd = getcwd(cwd, sizeof cwd) != nullptr;
    uint32_t t0 = clock_now();

    bool line_open = line_is_open();
    if (line_open) {
        // Hands over what was gathered, then lets it reach the caller.
        line_drain(SHELL_DRAIN_TICKS);
        line_release();
    }
    console_suspend();

    int result = spawn_wait(path, argv, envp);

    console_resume();
    if (line_open) line_reclaim();

    uint32_t now = clock_now();
    if (session_state().is_shell) session_state().next_minute += now - t0;
    session_state().last_activity = now;

    screen_restore(saved);
    doortext_state().user_text = door_text;
    restore_cursor();
    od_clear_keybuffer();
    if (have_cwd && chdir(cwd) != 0) {
        // The directory went away while the program ran; stay where we are.
    }
    console_refresh(true);
    return result;
}

static const char *shell_program() {
    for (const char *name : {"COMSPEC", "SHELL"}) {
        const char *value = getenv(name);
        if (value && *value) return value;
    }
    return "/bin/sh";
}

void sysop_shell() {
    session_log(LOG_SHELL_START);
    od_disp_str(od_control.od_before_shell ? od_control.od_before_shell : default_before_shell);

    const char *program = shell_program();
    char *const argv[] = {const_cast<char *>(program), nullptr};
    session_state().is_shell = true;
    od_spawnvpe(P_WAIT, program, argv, environ);
    session_state().is_shell = false;

    od_disp_str(od_control.od_after_shell ? od_control.od_after_shell : default_after_shell);
    session_log(LOG_SHELL_END);
}
