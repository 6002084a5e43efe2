// The data directory's file names.
#include "wall/paths.h"

#include <cstdio>
#include <cstring>


bool wall_join_path(char *out, unsigned long out_size, const char *dir, const char *name) {
    size_t len = std::strlen(dir);
    bool slash = len > 0 && dir[len - 1] == '/';
    int n = std::snprintf(out, out_size, slash ? "%s%s" : "%s/%s", dir, name);
    if (n < 0 || static_cast<size_t>(n) >= out_size) {
        if (out_size > 0) out[0] = '\0';
        return false;
    }
    return true;
}

bool wall_set_paths(const char *dir) {
    if (!dir) dir = "";
    bool ok = wall_join_path(wall_paths().datafile, sizeof wall_paths().datafile, dir, "LQUIP.DAT") &&
              wall_join_path(wall_paths().randfile, sizeof wall_paths().randfile, dir, "RANDOM.DAT") &&
              wall_join_path(wall_paths().config, sizeof wall_paths().config, dir, "LQUIP.CFG");
    if (!ok) wall_paths().datafile[0] = wall_paths().randfile[0] = wall_paths().config[0] = '\0';
    return ok;
}
