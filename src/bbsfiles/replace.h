// Giving a file back to the BBS in one step: the drop files and
// EXITINFO.BBS at the end of the session.
#pragma once
#include <cstddef>

struct ReplaceResult {
    bool ok = false;
    bool in_place = false;   // written over the old bytes: the directory allowed no new file
    bool untouched = true;   // on failure: the old file is as it was
    // Why it failed, for the log ("" when it did not): what was tried and
    // the system's reason.
    char why[160] = "";
};

// Makes path hold exactly size bytes of data. The new content is written
// to a file beside the old one, given the old file's mode (and owner, when
// it is not ours and we may give it), and renamed over it, so that at
// every moment the path holds the old file or the new one, whole. Where the
// directory allows no new file (or the old one cannot be replaced by
// another: a second hard link, an owner we cannot give a file to), the old
// file is rewritten in place with one write. On failure the old file is
// left as it was, unless the failure came in the middle of that write.
ReplaceResult replace_file(const char *path, const void *data, size_t size);
