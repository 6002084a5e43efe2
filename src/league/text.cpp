// CR LF lines, escaped field values and UTC times; see text.h.
#include "league/text.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "league/address.h"

namespace {

// The backslash is included because it starts an escape. Bytes from 0x80 up go through as they
// are.
bool needs_escape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// algorithm): the file's times must not depend on the local time zone.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // January and February count as months of the year before. The year then starts in March, and
    // the leap day falls at its end, where it shifts no other month.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the year becomes 1969, so era is 4, yoe 369, doy 306 and doe 135080; 4 *
    // 146097 + 135080 - 719468 is 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, by the same March year. Day 0 gives era 4, yoe 369, doy 306 and
// mp 10, which is January 1; the last line then turns 1969 into 1970.
void civil_from_days(int64_t z, int64_t &y, unsigned &m, unsigned &d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool digits(std::string_view text, size_t at, size_t count, unsigned &out) {
    uint64_t v = 0;
    if (at + count > text.size() || !league_parse_u64(text.substr(at, count), 99999, v)) return false;
    out = static_cast<unsigned>(v);
    return true;
}

constexpr int64_t LAST_DAY = 2932896;  // 9999-12-31

}  // namespace

// The first CR or LF found must be a CR with an LF after it, so a bare one and an unfinished last
// line both fail. "A\r\nB\n" keeps A and sets bad_line to 2. Empty text is no lines and succeeds.
// The lines are views into text.
bool league_split_lines(std::string_view text, std::vector<std::string_view> &lines, size_t &bad_line) {
    lines.clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos || end + 1 >= text.size() || text[end] != '\r' ||
            text[end + 1] != '\n') {
            bad_line = lines.size() + 1;
            return false;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return true;
}

// An empty value gets no blank after the colon. The value is written as it is, so one that may
// hold control characters has to be escaped first.
void league_put_line(std::string &out, std::string_view key, std::string_view value) {
    out += key;
    out += ':';
    if (!value.empty()) {
        out += ' ';
        out += value;
    }
    out += "\r\n";
}

bool league_take_value(std::string_view line, std::string_view key, std::string_view &value) {
    // The colon must follow the key directly, so "Name" does not match a line that starts with
    // "Names:".
    if (line.size() < key.size() + 1 || line.substr(0, key.size()) != key || line[key.size()] != ':')
        return false;
    std::string_view rest = line.substr(key.size() + 1);
    if (rest.empty()) {
        value = rest;
        return true;
    }
    // "Key:value" is refused. Just one blank is taken off, so a value that starts with a blank
    // keeps it.
    if (rest.front() != ' ') return false;
    value = rest.substr(1);
    return true;
}

// Appends to out without clearing it, unlike league_unescape. A CR becomes "\0D" and a backslash
// "\5C".
void league_escape(std::string_view bytes, std::string &out) {
    static const char hex[] = "0123456789ABCDEF";
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (needs_escape(c)) {
            out += '\\';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
}

bool league_unescape(std::string_view text, std::string &out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20) return false;
        if (c != '\\') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
        // "\00" is refused along with bad digits, so an unescaped value cannot hold a NUL.
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// The result has 24 characters for whatever ms, the length league_time_parse insists on: times
// before 1970 become its first moment, and times past year 9999 its last.
std::string league_time_format(int64_t ms) {
    if (ms < 0) ms = 0;
    int64_t t = ms / 1000;
    const unsigned thousandths = static_cast<unsigned>(ms % 1000);
    int64_t days = t / 86400;
    if (days > LAST_DAY) days = LAST_DAY;
    // Uses the day after it was cut to LAST_DAY, so a later time leaves 86400 or more here and
    // becomes 23:59:59. The first moment of year 10000 prints as 9999-12-31T23:59:59.999Z.
    int64_t secs = t - days * 86400;
    if (secs >= 86400) secs = 86399;
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<long long>(y), m, d,
                  static_cast<unsigned>(secs / 3600), static_cast<unsigned>(secs / 60 % 60),
                  static_cast<unsigned>(secs % 60), days == LAST_DAY && t / 86400 > LAST_DAY ? 999u : thousandths);
    return buf;
}

bool league_time_parse(std::string_view s, int64_t &out) {
    // February has 29 here; the leap year test below refuses that day in other years.
    static const unsigned month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    unsigned y, mo, d, h, mi, se, th;
    if (s.size() != 24 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
        s[19] != '.' || s[23] != 'Z')
        return false;
    if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) || !digits(s, 11, 2, h) ||
        !digits(s, 14, 2, mi) || !digits(s, 17, 2, se) || !digits(s, 20, 3, th))
        return false;
    // The month is tested before it is used as an index. Second 60 is refused, so a leap second
    // cannot be written.
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > month_days[mo - 1] || h > 23 || mi > 59 || se > 59)
        return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (mo == 2 && d == 29 && !leap) return false;
    // "1970-01-02T00:00:01.500Z" is day 1 and 1 second: 86401 * 1000 + 500 = 86401500.
    out = (days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se) * 1000 + th;
    return true;
}

// The system clock can be set back between two calls, so the result alone does not give rising
// stamps.
int64_t league_now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
    // strchr also finds the closing NUL, so without this test a zero byte would pass as value 64.
    const char *at = c ? std::strchr(BASE64, c) : nullptr;
    return at ? static_cast<int>(at - BASE64) : -1;
}

}  // namespace

std::string league_base64(const unsigned char *bytes, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        // Bytes past the end count as 0 and their characters become '='. The single byte 0x01
        // gives the values 0 and 16 and then padding: "AQ==".
        const uint32_t n = static_cast<uint32_t>(bytes[i]) << 16 | (i + 1 < size ? bytes[i + 1] << 8 : 0) |
                           (i + 2 < size ? bytes[i + 2] : 0);
        out += BASE64[n >> 18 & 63];
        out += BASE64[n >> 12 & 63];
        out += i + 1 < size ? BASE64[n >> 6 & 63] : '=';
        out += i + 2 < size ? BASE64[n & 63] : '=';
    }
    return out;
}

bool league_base64_parse(std::string_view text, unsigned char *out, size_t size) {
    if (text.size() != (size + 2) / 3 * 4) return false;
    std::string again;
    std::string bytes;
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        // '=' reads as 0 wherever it stands; the comparison with the rewritten text below refuses
        // it in a wrong place.
        for (int k = 0; k < 4; ++k) v[k] = text[i + k] == '=' ? 0 : base64_value(text[i + k]);
        for (int k = 0; k < 4; ++k)
            if (v[k] < 0) return false;
        const uint32_t n = static_cast<uint32_t>(v[0]) << 18 | v[1] << 12 | v[2] << 6 | v[3];
        bytes += static_cast<char>(n >> 16);
        bytes += static_cast<char>(n >> 8 & 255);
        bytes += static_cast<char>(n & 255);
    }
    // Drops the bytes that came from padding: 44 characters decode to 33 bytes, of which a 32-byte
    // key keeps 32.
    bytes.resize(size);
    // One writing only: the padding where the writer puts it, the unused
    // bits zero.
    if (league_base64(reinterpret_cast<const unsigned char *>(bytes.data()), size) != text) return false;
    std::memcpy(out, bytes.data(), size);
    return true;
}

// Stops at the first such byte. which is set only when the result is true.
bool league_has_terminal_byte(std::string_view bytes, unsigned char &which) {
    for (char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == 0x80) {
            which = c;
            return true;
        }
    }
    return false;
}

// Two digits a byte, leading zero kept, so 0x05 is "05". The letters are small, unlike those of
// league_escape.
std::string league_hex(const unsigned char *bytes, size_t size) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}
