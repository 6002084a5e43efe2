// The kinds of text drop file, in one table: what each is called, how the
// opening finds it, which reader takes it in, and which writer (if any)
// gives it back to the BBS at the end.
//
// The opening's search, its check of an info_path that names the file
// itself, and the session end's write-back all walk this table; so do the
// tests. A new format is one entry here (in the place the search should
// try it), one reader and writer file beside the others, and the info types
// its reader sets (fields.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "bbsfiles/dropfiles/fields.h"

namespace dropfile {
class LineReader;
}

enum class DropKind : uint8_t { dorinfo, chain, sfdoors, doorsys, callinfo, door32 };

struct DropFileKind {
    DropKind kind;
    const char *file_name;         // the name looked for, in any case
    // The node's own DORINFOn.DEF is looked for first, and file_name
    // stands in for it only when it is missing.
    bool node_own_name;
    // Whether an info_path that names a file names one of this kind; null:
    // the path ends in file_name.
    bool (*names_file)(const char *path);
    bool (*read)(FILE *file, DropFile &into);      // false when a required line is missing
    bool (*read_lines)(dropfile::LineReader &in, DropFile &into);   // the same, on bytes already read
    bool (*write)(const char *path, const DropFile &from);   // null: never written back
    std::span<const InfoType> info_types;   // what read() may set od_info_type to
};

// Every kind, in the order of the search: a kind's names come before those
// of the kinds after it, and of two files equally new the earlier one wins.
std::span<const DropFileKind> dropfile_kinds();

// The kind whose reader set this info type; null for the others (EXITINFO,
// the custom drop file, a local session).
const DropFileKind *dropfile_kind_of_info_type(uint8_t info_type);

// The kind that an info_path naming a file wants, by the file's name; null
// when it names none of them.
const DropFileKind *dropfile_kind_named_by(const char *path);

// The names the search looks for, in order, each with the kind it belongs
// to: its position in names is its search position.
struct DropFileSearch {
    static constexpr int MAX_NAMES = 16;
    char own_name[16];             // the node's own DORINFOn.DEF
    const char *names[MAX_NAMES];
    const DropFileKind *kinds[MAX_NAMES];
    int count;
};
void dropfile_search_list(uint16_t node, DropFileSearch &search);

// The node's own DORINFO file: DORINFO0.DEF to DORINFO9.DEF for nodes 0 to 9, DORINFOA.DEF to DORINFOZ.DEF for 10 to 35, DORINFO1.DEF
// above.
void dorinfo_own_name(uint16_t node, char (&name)[16]);

// The write-back: the writer of the kind from.od_info_type names, to path.
// Kinds without a writer (and the other info types) write nothing and give
// true.
bool write_dropfile_back(const char *path, const DropFile &from);
