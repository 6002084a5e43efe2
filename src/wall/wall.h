// The door's two data files: LQUIP.DAT, the wall of the last seven comments
// (oldest first), and RANDOM.DAT, the ready-made remarks.
//
// Both are flat files of fixed-size records with no header, so the structs
// below are the file format itself. Every operation runs under the data
// file's lock (lordlock.h). The wall is never modified in place: each write
// builds the whole new file (at most seven records) beside the old one and
// renames it over, so a reader, a crash or a full disk can never meet a torn
// or half-trimmed wall.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

struct LQUIPDATA {
    char name[36];
    char location[26];
    char buffer[81];
};

struct RANDATA {
    char buffer[81];
};

static_assert(sizeof(LQUIPDATA) == 143, "LQUIPDATA is a 143-byte file record");
static_assert(offsetof(LQUIPDATA, location) == 36 && offsetof(LQUIPDATA, buffer) == 62,
              "LQUIPDATA fields lie back to back");
static_assert(sizeof(RANDATA) == 81, "RANDATA is an 81-byte file record");

constexpr int WALL_RECORDS = 7;

extern LQUIPDATA current;   // the comment being written, or the one just read
extern RANDATA cur_rand;    // the remark picked last

// Adds current to the wall and keeps the newest seven. Returns false, with
// the wall as it was, when the lock could not be had or the file could not
// be replaced.
bool writeit();

// Picks a remark from RANDOM.DAT and copies its text into current.buffer.
// A missing, empty or unreadable file gives an empty text. Returns false
// when the lock could not be had (current.buffer is then empty as well).
bool get_random();

// Every whole record of the wall, oldest first, read under the lock; the
// lock is released before this returns so that nobody waits on our output.
// Empty when there is no wall or the lock could not be had.
std::vector<LQUIPDATA> wall_read();

// A stored text up to its first zero byte, or the whole field when it has
// none: files written by other tools may fill a field to the brim.
template <size_t N>
inline std::string_view field_text(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

// The same text in a buffer one byte longer than the field, so that it is
// always terminated when handed to printf-style output.
template <size_t N>
inline std::array<char, N + 1> field_cstr(const char (&field)[N]) {
    std::array<char, N + 1> out{};
    std::string_view text = field_text(field);
    std::memcpy(out.data(), text.data(), text.size());
    return out;
}

// --- for tests ------------------------------------------------------------
// Called while the lock is held, right after a new wall has replaced the old
// one, with the record just added. Null: none.
void wall_set_commit_hook(void (*hook)(const LQUIPDATA &added));
// Replaces rename() for the step that puts the new wall in place. Null:
// the real one.
void wall_set_rename(int (*rename_fn)(const char *from, const char *to));
// The pick's arithmetic on its own: the index that a seed gives in a file
// of count records.
uint32_t random_index(uint32_t seed, uint32_t count);
