// The DISPLAY session: what most callers come for. The wall is read whole
// under its shared flock (no lock file: that is the writers') and only then
// printed, so a caller on a slow modem never keeps a writer waiting while
// the text trickles out.
//
// A wall that cannot be read (a writer at work past the wait's bound, a
// file that is not what it should be) shows as an empty one, and the log
// says why.
//
// Records are shown as stored. A field that another tool filled to its last
// byte has no terminator; it is shown at its full width and no further, from
// a terminated copy, never by reading on into the next field.
#include "door/display.h"

#include <string>
#include <vector>

#include "bbs/log.h"
#include "door/names.h"
#include "door/viewer.h"
#include "session/control.h"
#include "session/input.h"
#include "session/output.h"
#include "wall/wall.h"

namespace {

void show_record(const LQUIPDATA &record) {
    auto name = field_cstr(record.name);
    auto location = field_cstr(record.location);
    auto comment = field_cstr(record.buffer);
    od_printf("`bright cyan`%-36s %42s\n\r", name.data(), location.data());
    od_printf("`bright green`%s\n\r", color_convert(comment.data(), session_viewer()));
    od_printf("`bright green`                                -=-=-=-=-=-\n\r");
}

}  // namespace

void display() {
    od_printf("`bright yellow`The last few callers to `bright red`%s`bright yellow` had this to say...\n\r",
              shown_system_name().c_str());

    StoreResult read;
    std::vector<LQUIPDATA> wall = wall_read(&read);
    if (!read.ok()) {
        std::string entry = "Wall not read: " + read.reason;
        od_log_write(entry.c_str());
    }
    for (const LQUIPDATA &record : wall) {
        wall_state().current = record;
        show_record(record);
    }

    od_log_write("Display mode");
    press_any_key();
}

void press_any_key() {
    od_printf("<Press any key>");
    od_get_key(1);
    od_printf("\n\r");
}
