// The reading half of the opening, on plain data; see caller.h.
#include "bbsfiles/caller.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bbsfiles/dropfiles/door32.h"
#include "bbsfiles/dropfiles/dropfiles.h"
#include "bbsfiles/dropfiles/lines.h"
#include "bbsfiles/filebytes.h"
#include "bbsfiles/paths.h"
#include "platform/fields.h"

namespace {

// Reads the chosen file with its kind's reader; false, with the reason kept,
// when it cannot.
// The search has read the file as it opened it, as a rule; the file is
// opened here only when that open failed for a reason the search let pass.
bool read_dropfile(const DropFileKind &kind, DropFile &d, DropFileSeen &seen) {
    if (!seen.chosen_read) {
        RegularOpen opened = file_bytes_of(seen.path, dropfile::MAX_FILE_BYTES, seen.chosen);
        if (opened != RegularOpen::opened) {
            seen.failure = std::string("found ") + seen.path +
                           (opened == RegularOpen::not_regular ? std::string(" but it is not a regular file")
                                                               : std::string(" but cannot read it: ") + std::strerror(errno));
            return false;
        }
        seen.chosen_read = true;
    }
    uint16_t settled_node = d.od_node;
    dropfile::LineReader in(std::move(seen.chosen.bytes), seen.chosen.cut, d);
    d.read_from = seen.path;
    seen.chosen = FileBytes{};
    bool ok = kind.read_lines(in, d);
    if (ok) return true;
    // The node the opening settled on names the log: a node number read
    // from a file that then falls short is no better than the rest of it.
    d.od_node = settled_node;
    int missing = d.missing_line;
    std::string why;
    if (d.overlong_line > 0)
        why = "line " + std::to_string(d.overlong_line) + " is longer than the " +
              std::to_string(dropfile::MAX_FILE_BYTES >> 20) + " MB the door reads of a drop file";
    else if (missing > 0)
        why = "it ends before line " + std::to_string(missing) + ", which a " + kind.file_name + " must have";
    else
        why = std::string("it could not be read as a ") + kind.file_name;
    seen.failure = std::string("found ") + seen.path + " but cannot use it: " + why;
    return false;
}

void open_local_session(DropFile &c, const char *local_location) {
    c.od_info_type = INFO_LOCAL;
    c.baud = 0;
    c.user_ansi = 1;
    c.user_timelimit = 60;
    if (local_location != nullptr)
        copy_field(c.user_location, local_location);
    else if (c.system_name[0] != '\0')
        copy_field(c.user_location, c.system_name);
    else
        copy_field(c.user_location, "Unknown Location");
}

}  // namespace

// An empty TASK counts as not set, as it does for the directory variables:
// DOS has no empty variables, and a launch script that exports TASK= with
// nothing behind it must not move every caller to node 0.
void caller_settle_node(DropFile &d, uint16_t config_node) {
    const char *task = std::getenv("TASK");
    if (task != nullptr && task[0] != '\0') {
        d.od_node = static_cast<uint16_t>(dropfile_number(task));
    } else if (config_node != 65535) {
        d.od_node = config_node;
    } else if (d.od_node == 0) {
        d.od_node = 1;
    }
}

void caller_presets(DropFile &c) {
    if (c.od_info_type != INFO_CUSTOM) {
        c.user_ansi = 0;
        c.user_avatar = 0;
        c.user_rip = 0;
        c.user_attribute = 6;
        c.user_screen_length = 23;
    } else {
        if (c.user_timelimit == 0) c.user_timelimit = 30;
        if (c.port == -1) c.baud = 0;
    }
}

DropSearchResult caller_read(DropFile &d, const char *info_path, bool local, const char *local_location,
                         CallerFiles &files) {
    files.kind = nullptr;
    files.seen = DropFileSeen{};
    if (local) {
        open_local_session(d, local_location);
        return DropSearchResult::local;
    }
    if (d.od_info_type == INFO_CUSTOM) return DropSearchResult::custom;
    const DropFileKind *kind = dropfile_choose(info_path, d.od_node, files.seen);
    if (kind == nullptr || !read_dropfile(*kind, d, files.seen)) {
        d.od_info_type = INFO_LOCAL;
        return DropSearchResult::no_dropfile;
    }
    files.kind = kind;
    if (files.seen.dir_listed)
        read_exitinfo(files.seen.dir, files.seen.dir_entries, d, files.exitinfo);
    else
        read_exitinfo(files.seen.dir, d, files.exitinfo);
    // DOOR32.SYS alone says whether the caller is local.
    if (kind->kind == DropKind::door32) door32_settle(d);
    return DropSearchResult::read;
}

// A caller whose time is already used up (a negative limit) is not "above
// the cap": comparing the limit as an unsigned number would hand such a
// caller the whole MaximumDoorTime.
void caller_time_cap(DropFile &c, uint16_t max_time, int16_t &deduction, uint16_t &start_remaining) {
    start_remaining = static_cast<uint16_t>(c.user_timelimit);
    if (max_time >= 1 && max_time <= 1440 && c.user_timelimit > static_cast<int>(max_time)) {
        deduction = static_cast<int16_t>(c.user_timelimit - max_time);
        c.user_timelimit = static_cast<int16_t>(max_time);
    }
}
