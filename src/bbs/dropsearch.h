// The part of the session opening that only reads: the node number, the
// choice of the drop file, and the caller it describes (or a local
// session), into the session record. The reading itself works on plain
// data (bbsfiles/caller.h), which the sysop's set-up check runs on its own;
// these are its steps on the session record, which the opening runs in its
// own order around the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "bbsfiles/caller.h"
#include "bbsfiles/dropfiles/kinds.h"
#include "bbsfiles/dropfiles/search.h"

// The kept-line buffers (opening_state().storestr) the readers fill; false when no memory.
bool dropsearch_keep_lines();
// od_node from TASK, the configuration file's Node, or 1.
void dropsearch_settle_node();
// The terminal fields every drop file starts from (a custom drop file has
// set its own already).
void dropsearch_presets();

DropSearchResult dropsearch_read();
// After no_dropfile: where the search looked, what it found and why it
// could not use it, as one line of text.
const char *dropsearch_failure();
// After read: the kind of the drop file read (DOOR32.SYS names the line).
const DropFileKind *dropsearch_kind_read();

// The drop file the search chooses, into ipath and exitpath; null when
// there is none, or when a drop file of a kind the door does not read is
// more than a minute newer beside it (the one found is an earlier caller's).
const DropFileKind *dropfile_choose();

// Cuts the caller's minutes to MaximumDoorTime, keeping the difference.
void dropsearch_apply_time_cap();
