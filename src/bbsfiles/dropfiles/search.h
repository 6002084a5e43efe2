// The drop-file search: which file in which directory the door reads for
// a node, and, when it reads none, what it saw there, as a line of text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bbsfiles/dropfiles/kinds.h"
#include "bbsfiles/filebytes.h"

constexpr uint8_t DROPFILE_NOT_FOUND = 255;   // what the searches give when nothing is found

// What one search saw, and what it chose.
struct DropFileSeen {
    char path[120] = {};         // the drop file chosen
    char dir[120] = {};          // the directory it was found in (EXITINFO.BBS is looked for there)
    std::string looked_in;       // the directories, as written
    std::string passed_over;     // candidates found but unusable, and why
    std::string failure;         // why no drop file was taken
    // The names in dir as the search listed them, and the modification
    // time of the file chosen, when the search chose one from a directory:
    // what is looked for beside it is looked up here, not listed again.
    bool dir_listed = false;
    std::vector<std::string> dir_entries;
    time_t chosen_mtime = 0;
    // The file chosen, read as the search opened it to see what it is:
    // the reader takes its bytes from here. Without chosen_read (the open
    // failed for a reason the search let pass) it is opened again by its
    // path, and that open says why it cannot be read.
    bool chosen_read = false;
    FileBytes chosen;
};

// The drop file the search chooses for node, info_path first (a directory,
// or the file itself), into seen.path and seen.dir; null when there is
// none, or when a drop file of a kind the door does not read is more than a
// minute newer beside it (the one found is an earlier caller's).
const DropFileKind *dropfile_choose(const char *info_path, uint16_t node, DropFileSeen &seen);

// The first of names (their index) found in info_path, the current
// directory or $RA, $QUICK, $PCB, $BBS, the newest within the first
// directory that holds any: its path into found_path and the directory into
// found_dir (when given). DROPFILE_NOT_FOUND when none is found.
uint8_t search_for_infofile(const char *info_path, const char *const names[], int count, char *found_path,
                            size_t found_path_size, char *found_dir, size_t found_dir_size,
                            DropFileSeen &seen);
uint8_t search_in_dir(const char *const names[], int count, char *found_path, size_t found_path_size,
                      const char *dir, DropFileSeen &seen);
// 0 when path is a regular file that may be read (mode 4) or written (2).
int dropsearch_access_mode(const char *path, int mode);
long dropsearch_file_size(FILE *file);
