// The data directory's file names.
#include "wall/paths.h"

#include "platform/path.h"

bool wall_join_path(char *out, unsigned long out_size, const char *dir, const char *name) {
    return path_copy(out, out_size, path_join(dir, name));
}

bool wall_set_paths(const char *dir) {
    // Null counts as the empty directory: bare names, relative to the working directory.
    if (!dir) dir = "";
    bool ok = wall_join_path(wall_paths().datafile, sizeof wall_paths().datafile, dir, "LQUIP.DAT") &&
              wall_join_path(wall_paths().randfile, sizeof wall_paths().randfile, dir, "RANDOM.DAT") &&
              wall_join_path(wall_paths().config, sizeof wall_paths().config, dir, "LQUIP.CFG");
    // With a 117-character directory lacking a final slash, LQUIP.DAT fits (127 plus the
    // terminator) but RANDOM.DAT does not, so the path already filled must go too.
    if (!ok) wall_paths().datafile[0] = wall_paths().randfile[0] = wall_paths().config[0] = '\0';
    return ok;
}
