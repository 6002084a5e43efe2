// The reading half of the door's opening, on plain data: the node number,
// the choice of the drop file and the caller it describes (or a local
// session), with EXITINFO.BBS beside it and the time cap. It opens no line,
// no console and no session, so the sysop's set-up check runs the very same
// steps as the door; the door's opening runs them in its own order around
// the rest (bbs/intake.h).
#pragma once

#include <cstdint>

#include "bbsfiles/dropfiles/fields.h"
#include "bbsfiles/dropfiles/kinds.h"
#include "bbsfiles/dropfiles/search.h"
#include "bbsfiles/exitinfo.h"
#include "bbsfiles/settings.h"

// What one reading found, besides the caller's fields.
struct CallerFiles {
    DropFileSeen seen;                 // the search: the file chosen, or why none
    const DropFileKind *kind = nullptr;   // the kind read; null without one
    ExitinfoRecord exitinfo;           // EXITINFO.BBS beside it, kept for the write-back
};

// d.od_node from TASK, the configuration's node (65535: none), or 1 when
// the node is still 0.
void caller_settle_node(DropFile &d, uint16_t config_node);
// The terminal fields every drop file starts from (a custom drop file has
// set its own already).
void caller_presets(DropFile &d);

enum class DropSearchResult : uint8_t {
    local,        // LocalMode: no drop file read
    custom,       // the configuration file read a custom drop file
    read,         // the drop file chosen was read (and EXITINFO.BBS beside it, if any)
    no_dropfile,  // none found, or the one chosen could not be read; od_info_type is 100
};
// info_path: the drop file or its directory; local: LocalMode;
// local_location: where a local caller is (SystemName, when given).
DropSearchResult caller_read(DropFile &d, const char *info_path, bool local, const char *local_location,
                         CallerFiles &files);

// Cuts the caller's minutes to max_time (1 to 1440; others do nothing),
// keeping the difference in deduction. start_remaining: the minutes before.
void caller_time_cap(DropFile &d, uint16_t max_time, int16_t &deduction, uint16_t &start_remaining);
