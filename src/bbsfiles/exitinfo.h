// EXITINFO.BBS: the binary caller record that BBSes of the RemoteAccess
// family leave beside the text drop file, and read back when the door ends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bbsfiles/dropfiles/fields.h"
#include "bbsfiles/replace.h"

// The layouts, told apart by the file's size; each is also the info type
// (od_info_type) that reading it sets.
enum class ExitinfoLayout : uint8_t {
    none = 0,
    base = INFO_EXITINFO_BASE,           // 452 to 476 bytes: the base record
    extended = INFO_EXITINFO_EXTENDED,   // 1493 to 2362: base record and extension
    base_644 = INFO_EXITINFO_644,        // 477 to 1492: a base record of up to 644 bytes
    ra2 = INFO_EXITINFO_RA2,             // 2363 or more: the one large record
};

// The record as it was read, byte for byte, for the write-back; a buffer is
// empty unless a record of that layout was read.
constexpr size_t EXITINFO_BASE_SIZE = 644;   // room of the base buffer
constexpr size_t EXITINFO_BASE_RECORD = 476; // the base record proper
constexpr size_t EXITINFO_EXT_SIZE = 1017;
constexpr size_t EXITINFO_RA2_SIZE = 2363;
struct ExitinfoRecord {
    ExitinfoLayout layout = ExitinfoLayout::none;
    char path[120] = {};                 // the file it was read from; the write-back goes there
    std::vector<uint8_t> base;           // EXITINFO_BASE_SIZE bytes
    std::vector<uint8_t> ext;            // EXITINFO_EXT_SIZE bytes
    std::vector<uint8_t> ra2;            // EXITINFO_RA2_SIZE bytes
};

// Looks for EXITINFO.BBS (its name in any case) in dir and, when it holds a
// record, takes its fields into d and keeps the record in record. Sets
// od_info_type, od_extended_info and od_ra_info.
void read_exitinfo(const char *dir, DropFile &d, ExitinfoRecord &record);
// The same, with the names in dir already listed (by the drop-file search).
void read_exitinfo(const char *dir, const std::vector<std::string> &entries, DropFile &d, ExitinfoRecord &record);
// Writes the kept record back to the file it was read from, with d's
// values at their offsets, in one step, and releases it. False when nothing
// was written; result then says why.
bool write_exitinfo(const DropFile &d, ExitinfoRecord &record, ReplaceResult &result);
// Releases the kept record.
void exitinfo_free(ExitinfoRecord &record);

// Reads size bytes (at most 644) into a new base-record buffer and takes its
// fields; 1 on success, 0 when the file falls short.
int read_exitinfo_primitive(FILE *file, size_t size, DropFile &d, ExitinfoRecord &record);
// Stores d's values into the base record, writes its first size bytes at
// the file's position and releases the buffer; 1 when all were written.
int write_exitinfo_primitive(FILE *file, size_t size, const DropFile &d, ExitinfoRecord &record);
