// The DISPLAY session: what most callers come for. The wall is read whole
// under its shared flock (no lock file: that is the writers') and only then
// printed, so a caller on a slow modem never keeps a writer waiting while
// the text trickles out.
//
// A wall that cannot be read (a writer at work past the wait's bound, a
// file that is not what it should be) shows as an empty one, and the log
// says why.
//
// The screen leaves in three writes at most, each where the caller would
// otherwise wait for it: the heading once it is gathered (before the wall is
// read), the wall and the prompt before the key is waited for (with a key
// typed ahead, nothing waits: they leave with the rest), and the last line
// with the ending's colour reset when the line closes. A flush hands bytes to the
// kernel and waits only while the line is full, so a slow line gets its
// bytes sooner and no later than before, and no flush happens while the
// wall's lock is held.
//
// Records are shown as stored. A field that another tool filled to its last
// byte has no terminator; it is shown at its full width and no further, from
// a terminated copy, never by reading on into the next field.
#include "door/display.h"

#include <cstring>
#include <string>
#include <vector>

#include "bbs/log.h"
#include "door/names.h"
#include "door/viewer.h"
#include "platform/line.h"
#include "session/control.h"
#include "session/input.h"
#include "session/output.h"
#include "wall/wall.h"

namespace {

// A text at least width bytes wide, padded with blanks on the left (right)
// or on the right (left), as printf's %*s and %-*s pad.
void append_padded(std::string &line, const char *text, size_t width, bool left) {
    const size_t len = std::strlen(text);
    const size_t pad = len < width ? width - len : 0;
    if (!left) line.append(pad, ' ');
    line.append(text, len);
    if (left) line.append(pad, ' ');
}

// A record's three lines, built in line (kept from record to record, so
// the wall costs one allocation) and shown as od_printf shows its text.
void show_record(const LQUIPDATA &record, const Viewer &viewer, std::string &line) {
    auto name = field_cstr(record.name);
    auto location = field_cstr(record.location);
    auto comment = field_cstr(record.buffer);
    line.assign("`bright cyan`");
    append_padded(line, name.data(), 36, true);
    line += ' ';
    append_padded(line, location.data(), 42, false);
    line += "\n\r";
    output_print(line.c_str());
    line.assign("`bright green`");
    line += color_convert(comment.data(), viewer);
    line += "\n\r";
    output_print(line.c_str());
    od_printf("`bright green`                                -=-=-=-=-=-\n\r");
}

}  // namespace

void display_heading() {
    od_printf("`bright yellow`The last few callers to `bright red`%s`bright yellow` had this to say...\n\r",
              shown_system_name().c_str());
    // The heading goes out now: the caller has it while the wall is read
    // and shown, and nothing gathered waits behind the wall's lock.
    line_flush();
}

void display_wall() {
    StoreResult read;
    std::vector<LQUIPDATA> wall = wall_read(&read);
    if (!read.ok()) {
        std::string entry = "Wall not read: " + read.reason;
        od_log_write(entry.c_str());
    }
    // The viewer is the session's caller, the same for every record.
    const SessionViewer viewer = session_viewer();
    std::string line;
    line.reserve(256);
    for (const LQUIPDATA &record : wall) {
        wall_state().current = record;
        show_record(record, viewer, line);
    }

    od_log_write("Display mode");
    press_any_key();
}

void display() {
    display_heading();
    display_wall();
}

void press_any_key() {
    od_printf("<Press any key>");
    // The wall is on its way before the key is waited for: what follows
    // (the ending's files and log) is no reason for the caller to wait for
    // it. A key typed ahead waits for nothing: the wall leaves with the
    // session's last line, in one write the fewer.
    if (input_queue_empty()) line_flush();
    od_get_key(1);
    od_printf("\n\r");
}
