// The part of the session opening that only reads: the node number, the
// choice of the drop file, and the caller it describes (or a local
// session), into the session record. It opens no line, no console and no
// session, so a program that must tell what the door would read (the
// sysop's set-up check) runs the very same steps; the opening runs them in
// its own order around the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "bbs/dropfiles/kinds.h"

constexpr uint8_t DROPFILE_NOT_FOUND = 255;   // what the searches give when nothing is found

// The kept-line buffers (storestr) the readers fill; false when no memory.
bool dropsearch_keep_lines();
// od_node from TASK, the configuration file's Node, or 1.
void dropsearch_settle_node();
// The terminal fields every drop file starts from (a custom drop file has
// set its own already).
void dropsearch_presets();

enum class DropSearchResult : uint8_t {
    local,        // LocalMode: no drop file read
    custom,       // the configuration file read a custom drop file
    read,         // the drop file in ipath was read (and EXITINFO.BBS beside it, if any)
    no_dropfile,  // none found, or the one chosen could not be read; od_info_type is 100
};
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

uint8_t search_for_infofile(const char *const names[], int count, char *found_path,
                            size_t found_path_size, char *found_dir, size_t found_dir_size);
uint8_t search_in_dir(const char *const names[], int count, char *found_path,
                      size_t found_path_size, const char *dir);
int dropsearch_access_mode(const char *path, int mode);
long dropsearch_file_size(FILE *file);
