// The drop file's fields and the session record: the opening copies what a
// reader filled into od_control, the session end copies the record's values
// back before the write-back. The fields of the drop file the opening read
// (and EXITINFO.BBS beside it) are kept here until then.
#pragma once

#include <cstdio>

#include "bbsfiles/caller.h"
#include "bbsfiles/dropfiles/fields.h"
#include "bbsfiles/dropfiles/kinds.h"
#include "bbsfiles/exitinfo.h"
#include "bbsfiles/replace.h"
#include "session/record.h"

// Every field the drop files share with the record, one way or the other.
void dropfile_from_record(const OD_CONTROL &c, DropFile &d);
void dropfile_to_record(const DropFile &d, OD_CONTROL &c);

// What the opening read: the drop file's fields as read (with its kept
// lines) and what the search found.
DropFile &opened_dropfile();
CallerFiles &opened_files();

// Reads file with kind's reader into the session record (the opening's
// way, and the tests'): false when a line it needs is missing, or when the
// record's kept-line buffers (storestr) are not allocated. The fields and
// kept lines stay for the write-back.
bool dropfile_read_record(const DropFileKind &kind, FILE *file);
// The write-back of the file read, with the record's values now; kinds
// without a writer write nothing and give true. dropfile_last_save() says
// why one failed.
bool write_dropfile_back(const char *path);
const ReplaceResult &dropfile_last_save();
// Forgets the kept lines (the session end, once the file is written back).
void forget_kept_lines();

// EXITINFO.BBS beside the drop file, into the record and back.
void read_exitinfo(const char *dir);
bool write_exitinfo();
const ReplaceResult &exitinfo_last_write();
const char *exitinfo_path();
void exitinfo_free();
