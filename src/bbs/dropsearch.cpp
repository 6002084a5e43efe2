// The reading half of the session opening, on the session record; see
// dropsearch.h. Each step copies the record's fields out, runs the plain
// reading on them and copies them back, so the record holds exactly what
// the reading made of it.
#include "bbs/dropsearch.h"

#include <cstdlib>

#include "bbs/config.h"
#include "bbs/dropfile_record.h"
#include "platform/fields.h"
#include "session/control.h"

namespace {

constexpr int KEPT_LINES = 25;
constexpr int KEPT_LINE_SIZE = 81;

}  // namespace

bool dropsearch_keep_lines() {
    if (opening_state().storestr == nullptr)
        opening_state().storestr = static_cast<char (*)[KEPT_LINE_SIZE]>(std::calloc(KEPT_LINES, KEPT_LINE_SIZE));
    return opening_state().storestr != nullptr;
}

void dropsearch_settle_node() {
    DropFile &d = opened_dropfile();
    dropfile_from_record(od_control, d);
    caller_settle_node(d, config_state()._node_number);
    dropfile_to_record(d, od_control);
}

void dropsearch_presets() {
    DropFile &d = opened_dropfile();
    dropfile_from_record(od_control, d);
    caller_presets(d);
    dropfile_to_record(d, od_control);
}

DropSearchResult dropsearch_read() {
    OD_CONTROL &c = od_control;
    CallerFiles &files = opened_files();
    DropFile &d = opened_dropfile();
    dropfile_from_record(c, d);
    DropSearchResult result =
        caller_read(d, c.info_path, c.od_force_local, config_state().system_name_set ? config_state().forced_system_name : nullptr, files);
    dropfile_to_record(d, c);
    copy_field(opening_state().ipath, files.seen.path);
    copy_field(opening_state().exitpath, files.seen.dir);
    return result;
}

const char *dropsearch_failure() { return opened_files().seen.failure.c_str(); }

const DropFileKind *dropsearch_kind_read() { return opened_files().kind; }

const DropFileKind *dropfile_choose() {
    DropFileSeen &seen = opened_files().seen;
    const DropFileKind *kind = dropfile_choose(od_control.info_path, od_control.od_node, seen);
    copy_field(opening_state().ipath, seen.path);
    copy_field(opening_state().exitpath, seen.dir);
    return kind;
}

void dropsearch_apply_time_cap() {
    DropFile &d = opened_dropfile();
    dropfile_from_record(od_control, d);
    caller_time_cap(d, od_control.od_maxtime, od_control.od_maxtime_deduction, opening_state().start_remaining);
    dropfile_to_record(d, od_control);
}
