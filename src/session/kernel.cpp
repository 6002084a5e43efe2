// The supervision pass. There is no thread and no timer: every output and
// every wait for a key runs od_kernel(), and one pass checks the carrier,
// the inactivity limit and the caller's minutes, takes the sysop's keys and
// the caller's bytes into the input queue and keeps the status line current.
// Whatever it judges fatal ends the session (session_end, which the
// opening hooks to od_exit) and never returns to the door.
//
// Times are whole wall-clock seconds from clock_now(), compared by their
// signed difference so that the comparisons survive the 32-bit wrap; tests
// move the clock with clock_set_source().
//
// Signals. SIGHUP (the caller's terminal went away; in a local session the
// terminal the door runs in, which is just as final) and SIGTERM or SIGINT
// (the BBS or the sysop takes the node back) must end the session as
// cleanly as any other ending: drop file written back, log closed, terminal
// modes restored. None of that is safe inside a handler, so the handler
// only records the signal, and the next pass acts on it as carrier loss
// (exit 1) or as the sysop's return to the BBS (exit 5). The handlers are
// installed with SA_RESTART: the waits of the door (poll, nanosleep) are
// interrupted regardless of that flag, so a waiting door wakes at once,
// while no other system call anywhere in the program sees a surprise EINTR.
// A signal that lands between a pass and the poll that follows it waits at
// most until that poll ends, by the next whole second. While the caller's
// line is full, line_write() waits in poll and calls kernel_line_wait()
// between tries, so a door stuck sending to a caller who stopped reading
// still sees the carrier go, the sysop's keys and the signals.
//
// A pass asks the caller's line about input and hang-up with at most one
// cheap call, and with none when the line was looked at less than a tick
// ago (see line.h): the passes around each block of output then cost
// nothing, while a hang-up still shows within a tick and at every wait.
#include "session/kernel.h"

#include <csignal>
#include <cstdio>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/line.h"
#include "platform/wait.h"
#include "session/callerfilter.h"
#include "session/control.h"
#include "session/hooks.h"
#include "session/input.h"
#include "session/output.h"
#include "session/statusline.h"
#include "session/sysop.h"

const char *const kernel_default_inactivity_timeout =
    "\n\rMaximum user inactivity time has elapsed, please call again.\n\r\n\r";
const char *const kernel_default_inactivity_warning =
    "\n\rWARNING: Inactivity timeout in 5 seconds, press a key now to remain online.\n\r\n\r";
const char *const kernel_default_time_warning =
    "\n\rWARNING: You only have %d minute(s) remaining for this session.\n\r\n\r";
const char *const kernel_default_no_time =
    "\n\rSorry, you have used up of your time for this session.\n\r\n\r";

void kernel_set_default_texts() {
    od_control.od_inactivity_timeout = kernel_default_inactivity_timeout;
    od_control.od_inactivity_warning = kernel_default_inactivity_warning;
    od_control.od_time_warning = kernel_default_time_warning;
    od_control.od_no_time = kernel_default_no_time;
}

namespace {

volatile sig_atomic_t hangup_signalled;

// What one pass reads from the caller's line at most, whatever the bytes:
// enough that a flood drains at the line's speed, little enough that the
// pass comes back to the clock, the sysop and the signals within a
// millisecond or two.
constexpr uint32_t PASS_READ_BOUND = 64 * 1024;
volatile sig_atomic_t return_signalled;

void record_signal(int sig) {
    if (sig == SIGHUP)
        hangup_signalled = 1;
    else
        return_signalled = 1;
}

// Seconds from b to a; positive when a is later.
int32_t seconds_after(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// The pass's own messages usually come right before an ending. A caller who
// stopped reading but left the connection open would hold them, and with
// them the node, for ever; after about ten seconds without a byte going out
// the message is given up and the ending goes on.
constexpr uint32_t MESSAGE_STALL_MS = 10500;
constexpr uint32_t CARRIER_LOST_STALL_MS = 1;

void show_text(const char *text) {
    uint32_t before = line_set_stall_limit(MESSAGE_STALL_MS);
    od_disp_str(text);
    line_set_stall_limit(before);
}

void show(const char *text, const char *fallback) { show_text(text ? text : fallback); }

// The low-time warning is a format with one %d. Only that conversion is
// filled (and "%%" read as "%"); anything else is shown as it stands, so the
// text can never make the pass read arguments that are not there.
void show_time_warning(int minutes) {
    const char *format = od_control.od_time_warning ? od_control.od_time_warning
                                                    : kernel_default_time_warning;
    char text[256];
    char number[16];
    std::snprintf(number, sizeof number, "%d", minutes);
    size_t out = 0;
    bool filled = false;
    auto put = [&](char c) {
        if (out + 1 < sizeof text) text[out++] = c;
    };
    for (const char *p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            put('%');
            ++p;
        } else if (!filled && p[0] == '%' && p[1] == 'd') {
            for (const char *n = number; *n; ++n) put(*n);
            filled = true;
            ++p;
        } else {
            put(*p);
        }
    }
    text[out] = '\0';
    show_text(text);
}

// Ends the session from inside the pass. The session end returns only when
// the program is already on its way out (or od_noexit is set); the pass then
// stops where it is.
void end_session(ExitReason reason, bool hang_up) {
    // Carrier loss, told by the line or by SIGHUP: the caller is gone, and
    // what is still gathered for them is offered, not waited for.
    if (reason == EXIT_CARRIER_LOST) line_set_stall_limit(CARRIER_LOST_STALL_MS);
    session_end(reason, hang_up);
}

bool session_ended() { return !session_state().inited; }

// A recorded signal, as carrier loss or as the return to the BBS. True
// when the session was ended.
bool act_on_signals() {
    if (hangup_signalled) {
        end_session(EXIT_CARRIER_LOST, false);
        return true;
    }
    if (return_signalled) {
        end_session(EXIT_SYSOP_RETURN, false);
        return true;
    }
    return false;
}

void queue_local_key(uint16_t key) {
    uint8_t character = static_cast<uint8_t>(key & 0xFF);
    if (character != 0) {
        add_to_buffer(character, 1);
    } else {
        add_to_buffer(0, 1);
        add_to_buffer_marked(static_cast<uint8_t>(key >> 8), 1, INPUT_SCAN);
    }
    session_state().sysop_key = true;
}

// A caller's key for the queue. A full ring lets its newest caller's key
// give way to the one just read, so that a key typed behind a flood of keys
// (Enters, say) is the one kept, and is acted on once the door has worked
// through the ring; the keys before it keep their order.
void queue_caller_key(uint8_t key, uint8_t marks) {
    if (input_state().input_buffer == nullptr || input_state()._in_buf_size < 2) return;
    const uint16_t after = static_cast<uint16_t>(input_state().b_head + 1 >= input_state()._in_buf_size ? 0 : input_state().b_head + 1);
    if (after != input_state().b_tail) {
        add_to_buffer_marked(key, 0, marks);
        return;
    }
    const uint16_t newest = static_cast<uint16_t>(input_state().b_head == 0 ? input_state()._in_buf_size - 1 : input_state().b_head - 1);
    if (input_state().input_remote[newest] != 0) return;  // the sysop's key stays
    input_state().input_buffer[newest] = key;
    input_state().input_marks[newest] = marks;
}

void update_status_line(uint32_t now) {
    session_state().next_statup = now + 3;
    session_state()._force_update = false;
    if (statusline_state().status_line == STATUS_NONE || statusline_state().current_status_function == nullptr) return;
    store_cursor();
    statusline_state().current_status_function(static_cast<uint8_t>(statusline_state().status_line + STATUS_UPDATE));
    restore_cursor();
}

// The body of one pass, steps 2 to 9; false when the session ended in it.
bool run_pass() {
    OD_CONTROL &c = od_control;
    uint32_t now = clock_now();

    // Carrier, and the signals that stand for it or for the sysop's return.
    if (hangup_signalled || (c.baud != 0 && !line_carrier())) {
        end_session(EXIT_CARRIER_LOST, false);
        return false;
    }
    if (act_on_signals()) return false;

    // Inactivity. Switching the watch on starts the count afresh.
    if (c.od_inactivity != session_state().last_inactivity_setting) {
        if (session_state().last_inactivity_setting == 0) session_state().last_activity = now;
        session_state().last_inactivity_setting = c.od_inactivity;
    }
    uint32_t deadline = session_state().last_activity + static_cast<uint32_t>(static_cast<int32_t>(c.od_inactivity));
    if (seconds_after(now, deadline) > 0) {
        if (c.od_inactivity != 0) {
            show(c.od_inactivity_timeout, kernel_default_inactivity_timeout);
            end_session(EXIT_INACTIVITY, true);
            return false;
        }
    } else if (seconds_after(deadline, now) <= c.od_inactive_warning) {
        if (!session_state().warned && c.od_inactivity != 0) {
            show(c.od_inactivity_warning, kernel_default_inactivity_warning);
            session_state().warned = true;
        }
    } else {
        session_state().warned = false;
    }

    // One minute of the caller's time per pass at most; a long gap between
    // passes is caught up by the passes that follow.
    if (seconds_after(now, session_state().next_minute) >= 0) {
        session_state().next_minute += 60;
        session_state()._force_update = true;
        --c.user_timelimit;
        if (c.user_timelimit <= 3) show_time_warning(c.user_timelimit);
    }

    // The sysop's keys, in the order pressed. A toggle or time key asks for
    // the status line at once and leaves the keys behind it for the next
    // pass.
    bool update_now = false;
    while (console_key_waiting()) {
        uint16_t key = console_read_key();
        session_state().last_activity = now;
        SysopKeyResult result = sysop_key_step(key);
        if (session_ended()) return false;
        // A sysop function (chat above all) may have run for minutes: what
        // follows is stamped with the time it really happens at.
        now = clock_now();
        if (result == SysopKeyResult::update_now) {
            update_now = true;
            break;
        }
        if (result == SysopKeyResult::input) queue_local_key(key);
    }

    if (update_now || session_state()._force_update || seconds_after(now, session_state().next_statup) > 0) update_status_line(now);

    // The caller's bytes. They are activity even while the sysop has the
    // caller's keyboard switched off and they are thrown away. Telnet
    // commands never get this far (the line takes them out: a client's
    // keep-alive must not hold an idle node), nor does a NUL count (a line
    // that sends nothing but NULs, such as /dev/zero on standard input, is
    // idle), nor the LF or NUL that ends an Enter; the tails of key
    // sequences are no text; a terminal's cursor-position report is not
    // even activity; only the caller's keys reach the queue. Bytes
    // that are no keys are read on at once while the line has more: a
    // flood of them drains at the line's speed, and the key or the hang-up
    // behind it is seen as soon as it arrives. One pass reads at most
    // PASS_READ_BOUND bytes: a line that always has more must not keep the
    // door in one pass for ever, deaf to signals, the sysop and the clock.
    // The rest waits for the next pass, which runs at once.
    if (c.baud != 0) {
        for (uint32_t read = 0; read < PASS_READ_BOUND && line_byte_waiting(); ++read) {
            int byte = line_read_byte();
            if (byte < 0) break;
            const bool ends_enter = (byte == 0 || byte == '\n') && caller_filter_in_enter(callerfilter_state().caller_line_filter);
            CallerJudged judged =
                caller_filter_byte(callerfilter_state().caller_line_filter, static_cast<uint8_t>(byte), clock_monotonic_ms());
            if (ends_enter || (judged.kind == CallerByte::key && judged.key == 0)) continue;
            if (judged.kind == CallerByte::report) {
                if (c.od_user_keyboard_on) input_take_back(0x1B, 0);
                continue;
            }
            session_state().last_activity = now;
            if (judged.kind == CallerByte::key && c.od_user_keyboard_on) {
                queue_caller_key(judged.key, judged.together ? INPUT_TOGETHER : 0);
                session_state().sysop_key = false;
            }
        }
    }

    if (c.user_timelimit <= 0) {
        show(c.od_no_time, kernel_default_no_time);
        end_session(EXIT_TIME_UP, false);
        return false;
    }

    console_refresh(false);
    return true;
}

}  // namespace

void od_kernel() {
    session_open();
    if (session_state().kernal_active) return;
    session_state().kernal_active = true;
    run_pass();
    session_state().writes_at_last_pass = line_stats().write_calls;
    session_state().passed_yet = true;
    session_state().kernal_active = false;
}

void kernel_output_pass() {
    const SessionState &st = session_state();
    if (!st.passed_yet || hangup_signalled || return_signalled || line_input_news() ||
        line_stats().write_calls != st.writes_at_last_pass)
        od_kernel();
}

void giveup_slice() {
    // A signal recorded since the last pass is acted on by the next one at
    // once, not after a poll that it may already have missed.
    if (hangup_signalled || return_signalled) return;
    // The caller gets what was gathered before the door sleeps. A flush
    // that had to wait for room ran passes, which may have queued keys or
    // seen a signal: the caller of the yield looks at those first.
    line_flush();
    if (!input_queue_empty() || hangup_signalled || return_signalled) return;
    wait_for_input(1000);
}

void kernel_line_wait() {
    if (!session_state().kernal_active) {
        od_kernel();
        return;
    }
    // Inside a pass (showing its own message) or inside the session end:
    // no nested pass, but a signal still ends a session that is not already
    // ending, so a caller's line that stays full cannot hold the node.
    if (session_state().inited && !session_state()._exit_running) act_on_signals();
}

void kernel_install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = record_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // While the caller's line is full, the wait between tries is a pass.
    line_set_wait_hook(kernel_line_wait);
}
