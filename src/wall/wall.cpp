// LQUIP.DAT (the wall) and RANDOM.DAT (ready-made remarks), as the door
// uses them: a comment added, the wall read, a remark picked. Every change
// goes through the whole-rewrite path of store.h, which the sysop's tool
// uses too.
#include "wall/wall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "wall/lordlock.h"
#include "wall/paths.h"
#include "wall/store.h"

LQUIPDATA current;
RANDATA cur_rand;

namespace {

void (*commit_hook)(const LQUIPDATA &) = nullptr;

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
    const LQUIPDATA added = current;
    // The lock is taken around the rewrite (which takes it again, nested)
    // so that the commit hook still runs inside it.
    if (!get_access_hard(datafile)) return false;
    StoreResult result = wall_rewrite(datafile, [&added](std::vector<LQUIPDATA> &wall) {
        wall.push_back(added);
        return true;
    });
    if (result.ok() && commit_hook) commit_hook(added);
    unlock_file(datafile);
    return result.ok();
}

std::vector<LQUIPDATA> wall_read() {
    std::vector<LQUIPDATA> wall;
    if (!wall_load(datafile, wall)) wall.clear();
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

void wall_set_rename(int (*rename_fn)(const char *, const char *)) { store_set_rename(rename_fn); }
