// The drop-file search; see search.h.
//
// Trade-offs:
// - Linux BBS software writes drop files in either case, so a directory is
//   scanned and its names compared without regard to case; the path kept is
//   the name as it stands on disk.
// - "Newest" compares whole seconds of the modification time: two files the
//   BBS wrote in the same second tie, and the earlier name wins, as it does
//   on a file system that keeps coarse times.
// - A directory too long for the chosen path (a runaway RA variable, say)
//   is skipped as if it held nothing: cutting it would name another place.
// - A BBS may write every kind of drop file into the node's folder and
//   never remove the others. When the folder searched holds a kind the
//   door cannot read that is more than a minute newer than the file the
//   search chose, that file was left by an earlier caller: reading it would
//   sign the new caller's comment with an old name, so no drop file is
//   taken. BBSes that write several kinds at once write them within the
//   same second. A drop file named by its own path is read as given.
// - A drop file named by its own path is the only one: when it is missing
//   or cannot be used, nothing else is searched, since the working
//   directory and the folders of RA, QUICK, PCB and BBS may well hold an
//   earlier caller's, whose name the new caller would then sign with. An
//   operand names a file when it is not a directory and is there, or, when
//   it is missing, ends in the name of a kind the door reads; any other
//   missing operand is a folder, and the search goes on past it.
// - When no drop file can be taken, what the search saw (where it looked,
//   what it found and why it could not use it) is kept as a line of text,
//   for the failed opening's message and the log.
#include "bbsfiles/dropfiles/search.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bbsfiles/dropfiles/lines.h"
#include "bbsfiles/paths.h"
#include "platform/fields.h"
#include "platform/path.h"

namespace {

constexpr uint8_t NOT_FOUND = DROPFILE_NOT_FOUND;

// The directories searched after info_path and the current directory.
const char *const search_vars[4] = {"RA", "QUICK", "PCB", "BBS"};

// Drop files of kinds the door does not read, which a BBS may leave beside
// the ones it does.
const char *const unread_kinds[] = {"PCBOARD.SYS", "XTRN.DAT", "TRIBBS.SYS", "DOORFILE.SR"};
// How much newer such a file must be than the one chosen to show that the
// chosen one is an earlier caller's.
constexpr time_t STALE_AFTER_SECONDS = 60;

void note(std::string &list, const std::string &item) {
    if (!list.empty()) list += ", ";
    list += item;
}

// dir and name joined with '/' unless dir is empty or already ends in one.
// False when the result would not fit.
bool join_path(const char *dir, const char *name, char *out, size_t size) {
    return path_copy(out, size, path_join(dir, name));
}

bool regular_file_mtime(const char *path, time_t &mtime) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    mtime = st.st_mtime;
    return true;
}

// A candidate for the drop file, opened to see what it is.
struct Candidate {
    int fd = -1;        // -1: to be opened again by its path when chosen
    time_t mtime = 0;
    size_t size = 0;
};

void close_candidate(Candidate &c) {
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
}

// Opens path (without blocking: a FIFO under the name must not hang the
// opening) and keeps it when it is a regular file; otherwise notes in
// passed_over why it is passed over. Only a failed open looks closer, to
// say which it was.
bool open_candidate(const char *path, Candidate &c, DropFileSeen &seen) {
    c = Candidate{};
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            c.fd = fd;
            c.mtime = st.st_mtime;
            c.size = static_cast<size_t>(st.st_size);
            return true;
        }
        close(fd);
        note(seen.passed_over, std::string(path) + ", which is not a regular file");
        return false;
    }
    time_t mtime;
    if (!regular_file_mtime(path, mtime)) {
        note(seen.passed_over, std::string(path) + ", which is not a regular file");
        return false;
    }
    // A regular file, as its time just said: only reading is asked.
    if (access(path, R_OK) != 0) {
        note(seen.passed_over, std::string(path) + ", which cannot be read: " + std::strerror(EACCES));
        return false;
    }
    c.mtime = mtime;
    return true;
}

// The chosen candidate's bytes into seen, and its descriptor closed.
void take_chosen(Candidate &c, DropFileSeen &seen) {
    if (c.fd < 0) return;
    file_bytes_read(c.fd, c.size, dropfile::MAX_FILE_BYTES, seen.chosen);
    seen.chosen_read = true;
    close_candidate(c);
}

uint8_t search_listed(const char *const names[], int count, char *found_path, size_t found_path_size,
                      const char *dir, std::vector<std::string> &entries, DropFileSeen &seen);
uint8_t search_dirs(const char *info_path, std::vector<std::string> *info_entries, const char *const names[],
                    int count, char *found_path, size_t found_path_size, char *found_dir, size_t found_dir_size,
                    DropFileSeen &seen);

std::string no_dropfile_detail(uint16_t node, const DropFileSeen &seen) {
    std::string detail = "looked in " + (seen.looked_in.empty() ? std::string("no directory") : seen.looked_in) + ": ";
    if (!seen.passed_over.empty()) return detail + "found " + seen.passed_over;
    DropFileSearch search;
    dropfile_search_list(node, search);
    std::string names;
    for (int i = 0; i < search.count; ++i)
        if (names.find(search.names[i]) == std::string::npos) note(names, search.names[i]);
    return detail + "no drop file (" + names + ", in any case)";
}

std::string describe_time(time_t t) {
    std::tm tm{};
    char text[32];
    if (localtime_r(&t, &tm) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0)
        return std::to_string(static_cast<long long>(t));
    return text;
}

// A drop file of a kind the door does not read, more than a minute newer
// than chosen, in the directory the search chose it from: its path, or ""
// when there is none. Kept out of line: its path buffer would otherwise
// deepen the stack under the search that runs before it by a page.
[[gnu::noinline]] std::string newer_unread_kind(const char *dir, const char *chosen, const DropFileSeen &seen) {
    time_t chosen_time = seen.chosen_mtime;
    std::vector<std::string> listed;
    if (!seen.dir_listed && (!regular_file_mtime(chosen, chosen_time) || !list_directory(dir, listed))) return "";
    const std::vector<std::string> &entries = seen.dir_listed ? seen.dir_entries : listed;
    char path[4096];
    for (const char *kind : unread_kinds) {
        for (const std::string &name : any_case_matches(entries, kind)) {
            time_t t;
            if (!join_path(dir, name.c_str(), path, sizeof path) || !regular_file_mtime(path, t)) continue;
            if (t - chosen_time > STALE_AFTER_SECONDS) return path;
        }
    }
    return "";
}

// The drop file named by its own path, when it opens: read into seen and
// its kind given, or seen.failure set when it is no regular file or of no
// kind the door reads. Null with no failure when it does not open: the
// closer look (dropfile_choose) says why.
const DropFileKind *named_file_read(const char *info, DropFileSeen &seen) {
    int fd = open(info, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st;
    std::string why;
    const DropFileKind *kind = dropfile_kind_named_by(info);
    if (fstat(fd, &st) != 0) {
        close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode))
        why = "it is not a regular file";
    else if (kind == nullptr)
        why = "it is of no kind the door reads";
    if (!why.empty()) {
        close(fd);
        seen.failure = std::string("wanted ") + info + ", named as the drop file, but " + why +
                       " (no other place is searched)";
        return nullptr;
    }
    file_bytes_read(fd, static_cast<size_t>(st.st_size), dropfile::MAX_FILE_BYTES, seen.chosen);
    close(fd);
    seen.chosen_read = true;
    copy_field(seen.path, info);
    return kind;
}

}  // namespace

const DropFileKind *dropfile_choose(const char *info, uint16_t node, DropFileSeen &seen) {
    seen = DropFileSeen{};
    char *ipath = seen.path;
    char *exitpath = seen.dir;

    // The operand is most often the node's folder: opened as a directory,
    // it is listed from that one descriptor. A file named by its own path
    // is opened once and read; only a failure looks closer, to say why.
    std::vector<std::string> info_entries;
    bool info_listed = false;
    if (info[0] != '\0') {
        int dir = open(info, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            list_open_directory(dir, info_entries);
            close(dir);
            info_listed = true;
        } else if (errno == ENOTDIR) {
            if (const DropFileKind *kind = named_file_read(info, seen)) return kind;
            if (!seen.failure.empty()) return nullptr;
        }
    }
    if (info[0] != '\0' && !info_listed) {
        struct stat st;
        const bool there = stat(info, &st) == 0;
        const int stat_error = errno;
        const size_t len = std::strlen(info);
        const DropFileKind *kind = dropfile_kind_named_by(info);
        const bool names_file = there ? !S_ISDIR(st.st_mode) : info[len - 1] != '/' && kind != nullptr;
        if (names_file) {
            std::string why;
            if (!there)
                why = stat_error == ENOENT ? std::string("it is not there")
                                           : std::string("cannot reach it: ") + std::strerror(stat_error);
            else if (!S_ISREG(st.st_mode))
                why = "it is not a regular file";
            else if (dropsearch_access_mode(info, 4) != 0)
                why = std::string("cannot read it: ") + std::strerror(EACCES);
            else if (kind == nullptr)
                why = "it is of no kind the door reads";
            if (why.empty()) {
                copy_field(seen.path, info);
                return kind;
            }
            seen.failure = std::string("wanted ") + info + ", named as the drop file, but " + why +
                           " (no other place is searched)";
            return nullptr;
        }
    }

    DropFileSearch search;
    dropfile_search_list(node, search);
    uint8_t found = search_dirs(info, info_listed ? &info_entries : nullptr, search.names, search.count, ipath,
                                sizeof seen.path, exitpath, sizeof seen.dir, seen);
    if (found >= search.count) {
        seen.failure = no_dropfile_detail(node, seen);
        return nullptr;
    }

    std::string newer = newer_unread_kind(exitpath, ipath, seen);
    if (!newer.empty()) {
        time_t chosen_time = 0, newer_time = 0;
        regular_file_mtime(ipath, chosen_time);
        regular_file_mtime(newer.c_str(), newer_time);
        seen.failure = std::string("found ") + ipath + " (" + describe_time(chosen_time) + "), but " + newer +
                       " beside it, a kind the door does not read, is newer (" + describe_time(newer_time) +
                       "): the file found was left by an earlier caller";
        return nullptr;
    }
    return search.kinds[found];
}

uint8_t search_in_dir(const char *const names[], int count, char *found_path, size_t found_path_size,
                      const char *dir, DropFileSeen &seen) {
    std::vector<std::string> entries;
    if (!list_directory(dir, entries)) return NOT_FOUND;
    return search_listed(names, count, found_path, found_path_size, dir, entries, seen);
}

uint8_t search_for_infofile(const char *info_path, const char *const names[], int count, char *found_path,
                            size_t found_path_size, char *found_dir, size_t found_dir_size,
                            DropFileSeen &seen) {
    return search_dirs(info_path, nullptr, names, count, found_path, found_path_size, found_dir, found_dir_size,
                       seen);
}

namespace {

uint8_t search_listed(const char *const names[], int count, char *found_path, size_t found_path_size,
                      const char *dir, std::vector<std::string> &entries, DropFileSeen &seen) {
    uint8_t best = NOT_FOUND;
    Candidate chosen;
    bool own_found = false;
    char path[4096];

    for (int i = 0; i < count && i < NOT_FOUND; ++i) {
        if (i == 1 && own_found) continue;
        // A directory may hold the name in more than one case: the exact
        // spelling first, the others in a fixed order, so that the choice
        // never depends on the order the directory lists them in.
        for (const std::string &m : any_case_matches(entries, names[i])) {
            if (!join_path(dir, m.c_str(), path, sizeof path) || path[0] == '\0') continue;
            if (std::strlen(path) >= found_path_size) continue;
            Candidate c;
            if (!open_candidate(path, c, seen)) continue;
            if (i == 0) own_found = true;
            if (best == NOT_FOUND || c.mtime > chosen.mtime) {
                close_candidate(chosen);
                best = static_cast<uint8_t>(i);
                chosen = c;
                copy_field(found_path, found_path_size, path);
            } else {
                close_candidate(c);
            }
        }
    }
    if (best != NOT_FOUND) {
        take_chosen(chosen, seen);
        seen.dir_listed = true;
        seen.dir_entries = std::move(entries);
        seen.chosen_mtime = chosen.mtime;
    }
    return best;
}

// info_entries: info_path listed already (null: it is listed here).
uint8_t search_dirs(const char *info_path, std::vector<std::string> *info_entries, const char *const names[],
                    int count, char *found_path, size_t found_path_size, char *found_dir, size_t found_dir_size,
                    DropFileSeen &seen) {
    // info_path, the current directory, then the BBS's variables, each
    // asked for only when the search gets that far.
    const bool have_info = info_path != nullptr && info_path[0] != '\0';
    if (!have_info) info_entries = nullptr;
    const int first = have_info ? -2 : -1;
    for (int d = first; d < 4; ++d) {
        const char *dir = d == -2 ? info_path : d == -1 ? "./" : std::getenv(search_vars[d]);
        if (dir == nullptr || dir[0] == '\0') continue;
        size_t len = std::strlen(dir);
        if (len >= found_path_size) continue;
        if (found_dir != nullptr && len >= found_dir_size) continue;
        note(seen.looked_in, dir);
        uint8_t found = d == -2 && info_entries != nullptr
                            ? search_listed(names, count, found_path, found_path_size, dir, *info_entries, seen)
                            : search_in_dir(names, count, found_path, found_path_size, dir, seen);
        if (found != NOT_FOUND) {
            if (found_dir != nullptr) copy_field(found_dir, found_dir_size, dir);
            return found;
        }
    }
    return NOT_FOUND;
}

}  // namespace

int dropsearch_access_mode(const char *path, int mode) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    int want = F_OK;
    if (mode & 4) want |= R_OK;
    if (mode & 2) want |= W_OK;
    return access(path, want) == 0 ? 0 : -1;
}

long dropsearch_file_size(FILE *file) {
    struct stat st;
    if (file == nullptr || fstat(fileno(file), &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}
