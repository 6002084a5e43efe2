// Line handling shared by the text drop-file readers and writers.
//
// Drop files are DOS text, but on Linux they arrive as the BBS wrote them:
// CR LF, bare LF, a mix of both, sometimes an empty line or a Ctrl-Z at the
// end. The reader takes the file into memory once (bounded, so a path that
// names a device cannot make it read forever) and hands out lines with every
// line end as a single '\n', the way a DOS text stream would. The writer
// collects the new file and writes it in one go with CR LF line ends, so a
// rewritten file is a consistent DOS text file whatever mix it came in.
//
// Kept lines (storestr) hold a line verbatim apart from that one rule: the
// line end is stored as '\n' and goes back as CR LF like every other line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace dropfile {

constexpr size_t LINE_ROOM = 255;       // a field line: 254 characters with its line end
constexpr size_t KEPT_ROOM = 80;        // a kept line: 79 characters with its line end
constexpr int KEPT_SLOTS = 25;
constexpr size_t MAX_FILE_BYTES = 1 << 20;  // drop files are a few KB

class LineReader {
public:
    explicit LineReader(FILE *file);

    // The next line, at most room - 1 characters with its line end; what is
    // left of a longer line is the next line. False at the end of the file.
    bool read(char *buf, size_t room);
    template <size_t N>
    bool read(char (&buf)[N]) { return read(buf, N); }

    // An optional line: one that is empty and followed by nothing but line
    // ends is the file's trailing empty line, not a line of the format.
    bool read_optional(char *buf, size_t room);
    template <size_t N>
    bool read_optional(char (&buf)[N]) { return read_optional(buf, N); }

    // Kept lines go to the next storestr slot, in the order the writer
    // gives them back. False when the line is missing.
    bool keep();
    bool keep_optional();
    // A kept line of more than max_chars characters is cut to them and a
    // line end; the rest of it is dropped.
    bool keep_cut(size_t max_chars);
    // Skips lines holding a comma and keeps the first that holds none.
    bool keep_without_comma();

    bool only_blank_lines_left() const;
    // The line kept last ("" before any).
    const char *last_kept() const;

private:
    int next();                  // next character, -1 at the end
    int peek() const;
    size_t physical_line_end() const;   // index just past the current line
    char *next_slot();

    std::string data_;
    size_t pos_ = 0;
    int slot_ = 0;
};

class DosWriter {
public:
    // A formatted piece; every '\n' in the result becomes CR LF.
    void line(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // The next kept line, as read.
    void kept();
    // Writes the collected file to path, emptying it first. False when the
    // file cannot be opened or not all of it was written.
    bool save(const char *path) const;
    const std::string &text() const { return out_; }

private:
    void put(const char *text);
    std::string out_;
    int slot_ = 0;
};

// "first N, without line end": at most n characters, and never the line end.
void take_text(char *dst, size_t size, const char *line, size_t n);
// "first N, capitalised": cut first, then toname.
void take_name(char *dst, size_t size, const char *line, size_t n);
template <size_t N>
void take_text(char (&dst)[N], const char *line, size_t n) { take_text(dst, N, line, n); }
template <size_t N>
void take_name(char (&dst)[N], const char *line, size_t n) { take_name(dst, N, line, n); }

// The character at index i, or 0 past the end of the text.
char char_at(const char *line, size_t i);
// 1 when the line, upper-cased, begins with "T".
uint8_t t_test(const char *line);
void to_upper(char *text);

// Numbers kept to a field's width.
inline uint16_t as_u16(long v) { return static_cast<uint16_t>(v); }
inline int16_t as_s16(long v) { return static_cast<int16_t>(v); }
inline uint8_t as_u8(long v) { return static_cast<uint8_t>(v); }
inline uint32_t as_u32(long v) { return static_cast<uint32_t>(v); }

}  // namespace dropfile
