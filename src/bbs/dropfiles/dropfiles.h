// The text drop files: one reader per format, and a writer for each format
// the BBS reads back at the end of the session.
//
// A reader takes a file its caller opened (and closes afterwards), fills
// the session record and sets od_info_type; it fails only when a line it
// needs is missing, or when the kept-line buffers (storestr) are not
// allocated. Fields read before a failure stay as read. The writers
// rebuild the file from the session record and the kept lines (storestr),
// so that what the session changed (the remaining time above all) reaches
// the BBS, and every line the door does not understand goes back as it came.
#pragma once
#include <cstdint>
#include <cstdio>

#include "bbs/dropfiles/kinds.h"

// Which of them the opening and the session end call for which file is
// the table's business (kinds.h).
bool read_dorinfo(FILE *f);    // INFO_DORINFO; false when a required line is missing
bool read_chain(FILE *f);      // INFO_CHAIN
bool write_chain(const char *path);
bool read_sfdoors(FILE *f);    // INFO_SFDOORS
bool write_sfdoors(const char *path);
bool read_callinfo(FILE *f);   // INFO_CALLINFO
bool read_doorsys(FILE *f);    // INFO_DOORSYS_31, INFO_DOORSYS_52 and INFO_DOORSYS_5
bool write_doorsys(const char *path);
bool read_door32(FILE *f);     // INFO_DOOR32; the line: door32.h

// What the readers keep of a drop file's own way of writing it, for the
// write-back; owned by the readers.
struct DropfileState {
    uint8_t doorsys_lock;    // how DOOR.SYS line 5 was written: 0 a number, 1 "N", 2 "Y"
    uint8_t doorsys_colon;   // whether DOOR.SYS line 1 had its colon ("COM1:" or "COM1")
    uint16_t is_sysop;       // CHAIN.TXT lines 12 and 13, carried to the rewrite
    uint16_t is_cosys;
};
inline DropfileState &dropfile_state() {
    static DropfileState state{};
    return state;
}
