// The reading half of the session opening; see intake.h.
//
// Trade-offs (of the search):
// - Linux BBS software writes drop files in either case, so a directory is
//   scanned and its names compared without regard to case; the path kept in
//   ipath is the name as it stands on disk.
// - "Newest" compares whole seconds of the modification time: two files the
//   BBS wrote in the same second tie, and the earlier name wins, as it does
//   on a file system that keeps coarse times.
// - A directory too long for ipath or exitpath (a runaway RA variable, say)
//   is skipped as if it held nothing: cutting it would name another place.
#include "bbs/intake.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bbs/config.h"
#include "bbs/exitinfo.h"
#include "bbs/paths.h"
#include "session/control.h"

namespace {

constexpr uint8_t NOT_FOUND = DROPFILE_NOT_FOUND;
constexpr int KEPT_LINES = 25;
constexpr int KEPT_LINE_SIZE = 81;

// The directories searched after info_path and the current directory.
const char *const search_vars[4] = {"RA", "QUICK", "PCB", "BBS"};

// dir and name joined with '/' unless dir is empty or already ends in one.
// False when the result would not fit.
bool join_path(const char *dir, const char *name, char *out, size_t size) {
    size_t dl = std::strlen(dir);
    const char *sep = (dl == 0 || dir[dl - 1] == '/') ? "" : "/";
    int n = std::snprintf(out, size, "%s%s%s", dir, sep, name);
    return n >= 0 && static_cast<size_t>(n) < size;
}

bool regular_file_mtime(const char *path, time_t &mtime) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    mtime = st.st_mtime;
    return true;
}

bool read_dropfile(const DropFileKind &kind) {
    FILE *file = std::fopen(ipath, "r");
    if (file == nullptr) return false;
    bool ok = kind.read(file);
    std::fclose(file);
    return ok;
}

void open_local_session() {
    OD_CONTROL &c = od_control;
    c.od_info_type = INFO_LOCAL;
    c.baud = 0;
    c.user_ansi = 1;
    c.user_timelimit = 60;
    if (system_name_set)
        copy_field(c.user_location, forced_system_name);
    else if (c.system_name[0] != '\0')
        copy_field(c.user_location, c.system_name);
    else
        copy_field(c.user_location, "Unknown Location");
}

}  // namespace

bool intake_keep_lines() {
    if (storestr == nullptr)
        storestr = static_cast<char (*)[KEPT_LINE_SIZE]>(std::calloc(KEPT_LINES, KEPT_LINE_SIZE));
    return storestr != nullptr;
}

// An empty TASK counts as not set, as it does for the directory variables:
// DOS has no empty variables, and a launch script that exports TASK= with
// nothing behind it must not move every caller to node 0.
void intake_settle_node() {
    const char *task = std::getenv("TASK");
    if (task != nullptr && task[0] != '\0') {
        od_control.od_node = static_cast<uint16_t>(dropfile_number(task));
    } else if (_node_number != 65535) {
        od_control.od_node = _node_number;
    } else if (od_control.od_node == 0) {
        od_control.od_node = 1;
    }
}

void intake_presets() {
    OD_CONTROL &c = od_control;
    if (c.od_info_type != INFO_CUSTOM) {
        c.user_ansi = 0;
        c.user_avatar = 0;
        c.user_rip = 0;
        c.user_attribute = 6;
        c.user_screen_length = 23;
    } else {
        if (c.user_timelimit == 0) c.user_timelimit = 30;
        if (c.port == -1) c.baud = 0;
    }
}

IntakeResult intake_read() {
    OD_CONTROL &c = od_control;
    if (c.od_force_local) {
        open_local_session();
        return IntakeResult::local;
    }
    if (c.od_info_type == INFO_CUSTOM) return IntakeResult::custom;
    const DropFileKind *kind = dropfile_choose();
    if (kind == nullptr || !read_dropfile(*kind)) {
        c.od_info_type = INFO_LOCAL;
        return IntakeResult::no_dropfile;
    }
    read_exitinfo(exitpath);
    return IntakeResult::read;
}

// Chooses the drop file into ipath and exitpath; null when there is none.
const DropFileKind *dropfile_choose() {
    ipath[0] = '\0';
    exitpath[0] = '\0';
    const char *info = od_control.info_path;

    if (info[0] != '\0' && _accessmode(info, 4) == 0) {
        const DropFileKind *kind = dropfile_kind_named_by(info);
        if (kind != nullptr) {
            copy_field(ipath, info);
            return kind;
        }
    }

    DropFileSearch search;
    dropfile_search_list(od_control.od_node, search);
    uint8_t found = search_for_infofile(search.names, search.count, ipath, sizeof ipath, exitpath,
                                        sizeof exitpath);
    return found < search.count ? search.kinds[found] : nullptr;
}

// A caller whose time is already used up (a negative limit) is not "above
// the cap": comparing the limit as an unsigned number would hand such a
// caller the whole MaximumDoorTime.
void intake_apply_time_cap() {
    OD_CONTROL &c = od_control;
    start_remaining = static_cast<uint16_t>(c.user_timelimit);
    if (c.od_maxtime >= 1 && c.od_maxtime <= 1440 && c.user_timelimit > static_cast<int>(c.od_maxtime)) {
        c.od_maxtime_deduction = static_cast<int16_t>(c.user_timelimit - c.od_maxtime);
        c.user_timelimit = static_cast<int16_t>(c.od_maxtime);
    }
}

uint8_t search_in_dir(const char *const names[], int count, char *found_path,
                      size_t found_path_size, const char *dir) {
    DIR *d = opendir(dir[0] != '\0' ? dir : ".");
    if (d == nullptr) return NOT_FOUND;
    std::vector<std::string> entries;
    while (struct dirent *e = readdir(d)) entries.emplace_back(e->d_name);
    closedir(d);

    uint8_t best = NOT_FOUND;
    time_t best_time = 0;
    bool own_found = false;
    char path[4096];

    for (int i = 0; i < count && i < NOT_FOUND; ++i) {
        if (i == 1 && own_found) continue;
        // A directory may hold the name in more than one case: the exact
        // spelling first, the others in a fixed order, so that the choice
        // never depends on the order the directory lists them in.
        std::vector<const std::string *> matches;
        for (const std::string &e : entries)
            if (strcasecmp(e.c_str(), names[i]) == 0) matches.push_back(&e);
        std::stable_sort(matches.begin(), matches.end(), [&](const std::string *a, const std::string *b) {
            bool ea = *a == names[i], eb = *b == names[i];
            if (ea != eb) return ea;
            return *a < *b;
        });
        for (const std::string *m : matches) {
            time_t mtime;
            if (!join_path(dir, m->c_str(), path, sizeof path) || path[0] == '\0') continue;
            if (std::strlen(path) >= found_path_size) continue;
            if (!regular_file_mtime(path, mtime) || _accessmode(path, 4) != 0) continue;
            if (i == 0) own_found = true;
            if (best == NOT_FOUND || mtime > best_time) {
                best = static_cast<uint8_t>(i);
                best_time = mtime;
                copy_field(found_path, found_path_size, path);
            }
        }
    }
    return best;
}

uint8_t search_for_infofile(const char *const names[], int count, char *found_path,
                            size_t found_path_size, char *found_dir, size_t found_dir_size) {
    std::vector<const char *> dirs;
    if (od_control.info_path[0] != '\0') dirs.push_back(od_control.info_path);
    dirs.push_back("./");
    for (const char *var : search_vars) {
        const char *value = std::getenv(var);
        if (value != nullptr && value[0] != '\0') dirs.push_back(value);
    }

    for (const char *dir : dirs) {
        size_t len = std::strlen(dir);
        if (len >= found_path_size) continue;
        if (found_dir != nullptr && len >= found_dir_size) continue;
        uint8_t found = search_in_dir(names, count, found_path, found_path_size, dir);
        if (found != NOT_FOUND) {
            if (found_dir != nullptr) copy_field(found_dir, found_dir_size, dir);
            return found;
        }
    }
    return NOT_FOUND;
}

bool _strmatchtail(const char *text, const char *tail) {
    size_t tl = std::strlen(text), nl = std::strlen(tail);
    if (nl > tl) return false;
    return strcasecmp(text + tl - nl, tail) == 0;
}

int _accessmode(const char *path, int mode) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    int want = F_OK;
    if (mode & 4) want |= R_OK;
    if (mode & 2) want |= W_OK;
    return access(path, want) == 0 ? 0 : -1;
}

long _fsize(FILE *file) {
    struct stat st;
    if (file == nullptr || fstat(fileno(file), &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}
