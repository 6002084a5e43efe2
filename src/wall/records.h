// The records of the door's two data files: LQUIP.DAT, the wall of the last
// seven comments (oldest first), and RANDOM.DAT, the ready-made remarks.
//
// Both are flat files of fixed-size records with no header, so the structs
// below are the file format itself. How they reach the disk is store.h's.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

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
