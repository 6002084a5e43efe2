// EXITINFO.BBS: the binary caller record that BBSes of the RemoteAccess
// family leave beside the text drop file, and read back when the door ends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "bbs/replace.h"
#include "session/record.h"

// The layouts, told apart by the file's size; each is also the info type
// (od_info_type) that reading it sets.
enum class ExitinfoLayout : uint8_t {
    none = 0,
    base = INFO_EXITINFO_BASE,           // 452 to 476 bytes: the base record
    extended = INFO_EXITINFO_EXTENDED,   // 1493 to 2362: base record and extension
    base_644 = INFO_EXITINFO_644,        // 477 to 1492: a base record of up to 644 bytes
    ra2 = INFO_EXITINFO_RA2,             // 2363 or more: the one large record
};

// Looks for EXITINFO.BBS (its name in any case) in dir and, when it holds a
// record, takes its fields into od_control and keeps the record for the
// write-back. Sets od_info_type, od_extended_info and od_ra_info.
void read_exitinfo(const char *dir);
// Writes the kept record back to the file it was read from, with the
// session's current values at their offsets, in one step. False when
// nothing was written; exitinfo_last_write() then says why.
bool write_exitinfo();
const ReplaceResult &exitinfo_last_write();
// Releases the kept record (the session end calls it; write_exitinfo does
// it too).
void exitinfo_free();

// Reads size bytes (at most 644) into a new base-record buffer and takes its
// fields; 1 on success, 0 when the file falls short.
int read_exitinfo_primitive(FILE *file, size_t size);
// Stores the session's values into the base record, writes its first size
// bytes at the file's position and releases the buffer; 1 when all were
// written.
int write_exitinfo_primitive(FILE *file, size_t size);

// The kept record buffers: null unless a record of that layout was read.
constexpr size_t EXITINFO_BASE_SIZE = 644;   // room of the base buffer
constexpr size_t EXITINFO_BASE_RECORD = 476; // the base record proper
constexpr size_t EXITINFO_EXT_SIZE = 1017;
constexpr size_t EXITINFO_RA2_SIZE = 2363;
// The records read, owned by exitinfo.cpp until exitinfo_free.
struct ExitinfoState {
    uint8_t *exitinfo;
    uint8_t *ext_exitinfo;
    uint8_t *ra2exitinfo;
    char exitinfo_path[120];   // where the record was read from; the write-back goes there
};
inline ExitinfoState &exitinfo_state() {
    static ExitinfoState state{};
    return state;
}
