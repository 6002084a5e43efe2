// A door that dies of a fault (a crash, an abort, SIGQUIT) never reaches
// the end-of-program routines, and would leave the BBS's connection raw and
// non-blocking and the sysop's terminal in curses mode. These handlers give
// both back and then let the signal do what it did before: the old action
// (the default, or a sanitizer's report) is put back and the signal raised
// again, so the door still dies of it with a core dump where one was due.
//
// Only async-signal-safe calls run here: line_close and
// console_restore_terminal are kept so for this.
#include "platform/fatal.h"

#include <signal.h>

#include "platform/console.h"
#include "platform/line.h"

namespace {

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGSYS, SIGXCPU, SIGXFSZ};
constexpr int COUNT = sizeof FATAL_SIGNALS / sizeof FATAL_SIGNALS[0];

struct sigaction previous[COUNT];
bool installed = false;

void on_fatal_signal(int sig) {
    console_restore_terminal();
    line_close();
    for (int i = 0; i < COUNT; ++i)
        if (FATAL_SIGNALS[i] == sig) sigaction(sig, &previous[i], nullptr);
    // Blocked while this handler runs; delivered to the old action on return.
    // A fault also happens again at the instruction that made it.
    raise(sig);
}

}  // namespace

void restore_on_fatal_signals() {
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < COUNT; ++i) sigaction(FATAL_SIGNALS[i], &action, &previous[i]);
}
