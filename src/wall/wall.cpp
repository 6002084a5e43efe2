// LQUIP.DAT (the wall) and RANDOM.DAT (ready-made remarks).
//
// A write never touches the wall in place. Under the lock it reads the
// newest whole records of the old file, adds the new one, writes the seven
// that remain to a fresh file beside LQUIP.DAT, flushes it to the disk and
// renames it over the old one. Whatever fails on the way (no room, an I/O
// error, a rename refused) leaves the old wall as it was and the fresh file
// removed; a node killed half-way leaves at worst a stray temporary file,
// never a torn wall. Reading the whole wall each time costs nothing: it is
// seven records. Only whole records count, so a tail cut short by some
// other tool is ignored and dropped by the next write.
#include "wall/wall.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "wall/lordlock.h"
#include "wall/paths.h"

LQUIPDATA current;
RANDATA cur_rand;

namespace {

// A new wall is written as LQUIP.DAT.new-XXXXXX. The infix keeps the
// clean-up below off names a sysop might give a copy (LQUIP.DAT.backup).
constexpr char TEMP_INFIX[] = ".new-";
constexpr size_t TEMP_RANDOM = 6;  // mkstemp's characters

void (*commit_hook)(const LQUIPDATA &) = nullptr;
int (*rename_step)(const char *, const char *) = ::rename;

// Reads up to size bytes at offset; returns what was read, or -1.
ssize_t read_at(int fd, void *buf, size_t size, off_t offset) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, static_cast<char *>(buf) + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool write_all(int fd, const void *buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, static_cast<const char *>(buf) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    // Closes now and reports the result, which for a written file matters.
    bool close_checked() {
        int fd = fd_;
        fd_ = -1;
        return fd < 0 || close(fd) == 0;
    }

private:
    int fd_;
};

// The records of the new wall: the newest ones of the old file, then the
// one being added. False when the old wall exists but cannot be read: then
// it must not be replaced.
bool build_new_wall(const LQUIPDATA &added, std::vector<LQUIPDATA> &wall, struct stat &old_st, bool &had_old) {
    had_old = false;
    wall.clear();
    Fd fd(open(datafile, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno != ENOENT) return false;
    } else {
        if (fstat(fd.get(), &old_st) != 0 || !S_ISREG(old_st.st_mode)) return false;
        had_old = true;
        off_t records = old_st.st_size / static_cast<off_t>(sizeof(LQUIPDATA));
        off_t first = records > WALL_RECORDS - 1 ? records - (WALL_RECORDS - 1) : 0;
        wall.resize(static_cast<size_t>(records - first));
        ssize_t got = read_at(fd.get(), wall.data(), wall.size() * sizeof(LQUIPDATA),
                              first * static_cast<off_t>(sizeof(LQUIPDATA)));
        if (got < 0) return false;
        wall.resize(static_cast<size_t>(got) / sizeof(LQUIPDATA));
    }
    wall.push_back(added);
    return true;
}

// Removes new walls that a node killed half-way left behind. Only a holder
// of the lock makes them, and we hold it, so none of them is in use.
void remove_stray_temps() {
    std::string path(datafile);
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + TEMP_INFIX;
    const size_t temp_len = prefix.size() + TEMP_RANDOM;
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent *e = readdir(d)) {
        std::string_view name(e->d_name);
        if (name.size() != temp_len || name.substr(0, prefix.size()) != prefix) continue;
        bool random_tail = true;
        for (char c : name.substr(prefix.size()))
            if (!std::isalnum(static_cast<unsigned char>(c))) random_tail = false;
        struct stat st;
        if (random_tail && fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

bool replace_wall(const LQUIPDATA &added) {
    std::vector<LQUIPDATA> wall;
    struct stat old_st = {};
    bool had_old = false;
    if (!build_new_wall(added, wall, old_st, had_old)) return false;
    remove_stray_temps();

    char temp[sizeof(datafile) + 16];
    int n = std::snprintf(temp, sizeof temp, "%s%sXXXXXX", datafile, TEMP_INFIX);
    if (n < 0 || static_cast<size_t>(n) >= sizeof temp) return false;
    Fd out(mkostemp(temp, O_CLOEXEC));
    if (out.get() < 0) return false;

    // The new file takes the old one's place, so it takes its mode and, as
    // far as we may, its owner; a first wall gets what fopen() would give.
    if (had_old) {
        fchmod(out.get(), old_st.st_mode & 07777);
        if (fchown(out.get(), old_st.st_uid, old_st.st_gid) != 0) {
            [[maybe_unused]] int ignored = fchown(out.get(), static_cast<uid_t>(-1), old_st.st_gid);
        }
    } else {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(out.get(), 0666 & ~mask);
    }

    bool ok = write_all(out.get(), wall.data(), wall.size() * sizeof(LQUIPDATA)) && fsync(out.get()) == 0;
    ok = out.close_checked() && ok;
    if (ok) ok = rename_step(temp, datafile) == 0;
    if (!ok) unlink(temp);
    return ok;
}

// Copies a stored text into a field, within the field, always terminated.
template <size_t N>
void set_text(char (&field)[N], std::string_view text) {
    size_t len = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), len);
    std::memset(field + len, 0, N - len);
}

}  // namespace

uint32_t random_index(uint32_t seed, uint32_t count) {
    uint32_t state = seed & 0xFFFFu;
    state = state * 22695477u + 1u;
    uint32_t r = (state >> 16) & 0x7FFFu;
    return (r * count) / 32768u;
}

bool writeit() {
    if (!get_access_hard(datafile)) return false;
    bool ok = replace_wall(current);
    if (ok && commit_hook) commit_hook(current);
    unlock_file(datafile);
    return ok;
}

std::vector<LQUIPDATA> wall_read() {
    std::vector<LQUIPDATA> wall;
    if (!get_access_hard(datafile)) return wall;
    int fd = open(datafile, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        LQUIPDATA record;
        off_t offset = 0;
        while (read_at(fd, &record, sizeof record, offset) == static_cast<ssize_t>(sizeof record)) {
            wall.push_back(record);
            offset += static_cast<off_t>(sizeof record);
        }
        close(fd);
    }
    unlock_file(datafile);
    return wall;
}

bool get_random() {
    std::memset(&cur_rand, 0, sizeof cur_rand);
    current.buffer[0] = '\0';
    if (!get_access_hard(randfile)) return false;
    int fd = open(randfile, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_size > 0) {
            uint32_t count = static_cast<uint32_t>(st.st_size / static_cast<off_t>(sizeof(RANDATA)));
            if (count > 0) {
                uint32_t index = random_index(clock_now(), count);
                if (read_at(fd, &cur_rand, sizeof cur_rand,
                            static_cast<off_t>(index) * static_cast<off_t>(sizeof(RANDATA))) !=
                    static_cast<ssize_t>(sizeof cur_rand))
                    std::memset(&cur_rand, 0, sizeof cur_rand);
            }
        }
        close(fd);
    }
    unlock_file(randfile);
    set_text(current.buffer, field_text(cur_rand.buffer));
    return true;
}

void wall_set_commit_hook(void (*hook)(const LQUIPDATA &)) { commit_hook = hook; }

void wall_set_rename(int (*rename_fn)(const char *, const char *)) {
    rename_step = rename_fn ? rename_fn : ::rename;
}
