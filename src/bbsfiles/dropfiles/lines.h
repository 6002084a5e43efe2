// Line handling shared by the text drop-file readers and writers.
//
// Drop files are DOS text, but on Linux they arrive as the BBS wrote them:
// CR LF, bare LF, a mix of both, sometimes a Ctrl-Z at the end. The reader
// takes the file into memory once (bounded, so a path that names a device
// cannot make it read forever) and hands out lines with every line end as a
// single '\n', the way a DOS text stream would. The writer collects the new
// file and gives it to the BBS in one step (bbsfiles/replace.h) with the
// line ends the file came with: CR LF, or LF alone for a BBS that writes
// them so (the first line's end decides for a file that mixes them), every
// line alike.
//
// Every line is read to its own end, however long: a field takes at most
// its width from its line and the rest of the line is dropped, never read
// as the next line, so one long line (a Linux path in DOOR.SYS, say) cannot
// shift the lines after it. A line counts as missing only when the file
// ends before it; an empty line is a line. Kept lines are held whole, in
// the file's struct (fields.h), and go back exactly as the BBS wrote them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "bbsfiles/dropfiles/fields.h"
#include "bbsfiles/replace.h"

namespace dropfile {

constexpr size_t LINE_ROOM = 255;       // a field line: 254 characters with its line end
constexpr size_t MAX_FILE_BYTES = 1 << 20;  // drop files are a few KB

class LineReader {
public:
    // Starts a new drop file into into: the kept lines and numbers of an
    // earlier one are forgotten. The file is read into memory first.
    LineReader(FILE *file, DropFile &into);
    // The same for a file already read: its bytes (at most MAX_FILE_BYTES;
    // cut: the file goes on past them), which into keeps as as_read.
    LineReader(std::string bytes, bool cut, DropFile &into);

    // The next line: its first room - 2 characters and a line feed (room
    // >= 2). The rest of a longer line is dropped. False when the file
    // ends before the line.
    bool read(char *buf, size_t room);
    template <size_t N>
    bool read(char (&buf)[N]) { return read(buf, N); }

    // Kept lines are held whole, in the order the writer gives them back.
    // False when the line is missing.
    bool keep();
    // Skips lines holding a comma and keeps the first that holds none.
    bool keep_without_comma();
    // The line kept last, whole ("" before any).
    const std::string &last_kept() const;

    // A number carried to the rewrite (a counter, an area, a screen size):
    // the line read last, as a number. When the line holds a negative number or none at
    // all, the writer gives the line back as the BBS wrote it (see
    // DosWriter::number), under the key the writer uses too.
    long number(int key);

    // Physical lines read so far.
    int lines_read() const { return lines_; }

private:
    void start(std::string bytes, bool cut);
    bool next_line();   // into last_; false at the end of the file

    DropFile &into_;
    std::string_view data_;   // into_.as_read, up to a Ctrl-Z
    size_t pos_ = 0;
    int lines_ = 0;
    // The line read last: in data_ itself, or in spliced when NUL bytes
    // had to be taken out of it.
    std::string_view last_;
    std::string spliced_;
    bool cut_ = false;   // the file is longer than MAX_FILE_BYTES
};

class DosWriter {
public:
    // Gives back what from holds: its kept lines and numbers as written.
    // The new file is most often the size of the one read.
    explicit DosWriter(const DropFile &from) : from_(from) { out_.reserve(from.as_read.size() + 64); }
    // A formatted piece; every '\n' in the result becomes the file's line
    // end.
    void line(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // The next kept line, as read.
    void kept();
    // A number the reader took with LineReader::number under the same key:
    // the line as the BBS wrote it when it was negative or no number,
    // otherwise value in decimal.
    void number(int key, long value);
    // Gives the collected file to path in one step. False when it could not
    // be written; last_save_result() then says why. The file read, going
    // back to the path it was read from exactly as it was read, is left
    // alone: nothing is written, and the file is not even looked at again.
    bool save(const char *path) const;
    const std::string &text() const { return out_; }

private:
    void put(const char *text);
    // At most left bytes of text (left is what remains of a piece's room),
    // each '\n' as the file's line end.
    void put(const char *text, size_t n, size_t &left);
    void end_line();
    const DropFile &from_;
    std::string out_;
    int slot_ = 0;
};

// How the last DosWriter::save went: why it failed, for the log.
const ReplaceResult &last_save_result();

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
// ASCII letters only: a name goes back to the BBS in its own bytes, CP437
// or UTF-8, which the door cannot always tell apart.
void to_upper(char *text);

// Numbers kept to a field's width.
inline uint16_t as_u16(long v) { return static_cast<uint16_t>(v); }
inline int16_t as_s16(long v) { return static_cast<int16_t>(v); }
inline uint8_t as_u8(long v) { return static_cast<uint8_t>(v); }
inline uint32_t as_u32(long v) { return static_cast<uint32_t>(v); }

}  // namespace dropfile
