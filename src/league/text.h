// The plain-text pieces that the league file and the entry store share:
// CR LF lines, field values that carry stored bytes unchanged, UTC times.
//
// A stored field may hold any byte but zero. The CP437 bytes and the colour
// codes pass as they are; only what would break a line (control bytes, DEL)
// and the escape itself are written as a backslash and two hex digits, so
// that a value always reads back to the very bytes that were stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Splits text into lines, each ending in CR LF. False, with the number (from
// 1) of the first line that is not so ended or holds a lone CR or LF.
bool league_split_lines(std::string_view text, std::vector<std::string_view> &lines, size_t &bad_line);

// Adds "Key: value" CR LF to out, or "Key:" CR LF for an empty value.
void league_put_line(std::string &out, std::string_view key, std::string_view value);

// "Key: value" -> value; false when the line does not start with the key,
// a colon and one blank (an empty value may leave the blank out).
bool league_take_value(std::string_view line, std::string_view key, std::string_view &value);

void league_escape(std::string_view bytes, std::string &out);
// False on a broken escape, an escaped zero, or a raw control byte.
bool league_unescape(std::string_view text, std::string &out);

// "2024-05-01T12:34:56.789Z", milliseconds since 1970 UTC; years 1970 to 9999.
std::string league_time_format(int64_t utc_ms);
bool league_time_parse(std::string_view text, int64_t &utc_ms);

// The wall clock in milliseconds since 1970 UTC.
int64_t league_now_ms();

// Base64 with padding (RFC 4648's first alphabet). The reader takes only
// what the writer gives: the exact length, no blanks, zero pad bits.
std::string league_base64(const unsigned char *bytes, size_t size);
bool league_base64_parse(std::string_view text, unsigned char *out, size_t size);

// True when bytes hold a byte that a viewer's terminal would act on: one
// below 32, DEL (127) or 0x80, which the door takes as its colour escape.
bool league_has_terminal_byte(std::string_view bytes, unsigned char &which);

// Lower-case hex of bytes.
std::string league_hex(const unsigned char *bytes, size_t size);
