// The data directory's file names: the wall, the remarks and the settings.
//
// Every program that works on the wall names its files here, so the door
// and the sysop's tools always agree on them. The paths live in fixed
// 128-byte buffers because the lock names and the log beside them work with
// those widths; a directory whose names would not fit is refused, never cut.
#pragma once

struct WallPaths {
    char datafile[128];    // LQUIP.DAT
    char randfile[128];    // RANDOM.DAT
    char config[128];      // LQUIP.CFG
};
// The program's data directory's paths, owned here.
inline WallPaths &wall_paths() {
    static WallPaths paths{};
    return paths;
}

// Fills datafile, randfile and config from the data directory. Returns false, leaving all three empty, when
// any of them would not fit its buffer.
bool wall_set_paths(const char *dir);

// dir + (a '/' unless dir is empty or ends in one) + name into out; false,
// with out emptied, when the result would not fit.
bool wall_join_path(char *out, unsigned long out_size, const char *dir, const char *name);
