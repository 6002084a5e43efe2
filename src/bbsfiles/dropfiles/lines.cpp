// Reading and writing DOS text lines for the drop files; see lines.h.
#include "bbsfiles/dropfiles/lines.h"

#include <cstdarg>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "bbsfiles/paths.h"
#include "platform/fields.h"

namespace dropfile {

namespace {

constexpr char CTRL_Z = 0x1A;

// How the last save went, for the log.
ReplaceResult last_save;

// A number the rewrite cannot give back by formatting it: a negative one
// (a counter the BBS does not know, often -1), or none at all.
bool written_as_is(const std::string &line) {
    size_t p = 0;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    if (p < line.size() && line[p] == '-') return true;
    if (p < line.size() && line[p] == '+') ++p;
    return !(p < line.size() && line[p] >= '0' && line[p] <= '9');
}

}  // namespace

LineReader::LineReader(FILE *file, DropFile &into) : into_(into) {
    std::string bytes;
    bool cut = false;
    if (file != nullptr) {
        char chunk[4096];
        while (bytes.size() < MAX_FILE_BYTES) {
            size_t want = sizeof chunk;
            if (MAX_FILE_BYTES - bytes.size() < want) want = MAX_FILE_BYTES - bytes.size();
            size_t got = std::fread(chunk, 1, want, file);
            if (got == 0) break;
            bytes.append(chunk, got);
        }
        // One byte more than the bound: the file goes on past what is read.
        cut = bytes.size() >= MAX_FILE_BYTES && std::fgetc(file) != EOF;
    }
    start(std::move(bytes), cut);
}

LineReader::LineReader(std::string bytes, bool cut, DropFile &into) : into_(into) {
    if (bytes.size() > MAX_FILE_BYTES) {
        bytes.resize(MAX_FILE_BYTES);
        cut = true;
    }
    start(std::move(bytes), cut);
}

void LineReader::start(std::string bytes, bool cut) {
    into_.kept.clear();
    // A DOOR.SYS keeps about twenty lines; grown one at a time they would
    // be moved five times.
    into_.kept.reserve(32);
    into_.as_written.clear();
    into_.missing_line = 0;
    into_.overlong_line = 0;
    into_.lf_ends = false;
    into_.as_read = std::move(bytes);
    into_.as_read_whole = !cut;
    into_.read_from.clear();
    cut_ = cut;
    data_ = into_.as_read;
    // A DOS text stream ends at Ctrl-Z; what follows it is not part of the file.
    size_t eof = data_.find(CTRL_Z);
    if (eof != std::string_view::npos) data_ = data_.substr(0, eof);
}

// One physical line without its line end. NUL bytes cannot live in a text
// field; dropping them keeps the line (and its line end) whole instead of
// cutting it at the NUL. A file that ends in NUL bytes ends there.
bool LineReader::next_line() {
    last_ = {};
    const char *text = data_.data();
    const size_t end = data_.size();
    while (pos_ < end && text[pos_] == '\0') ++pos_;
    if (pos_ >= end) {
        into_.missing_line = lines_ + 1;
        return false;
    }
    const size_t begin = pos_;
    bool ended = true, lf_alone = false;
    size_t stop;   // where the line's text ends
    const void *lf = std::memchr(text + begin, '\n', end - begin);
    if (lf != nullptr) {
        // LF alone, or CR LF: a CR anywhere else in the line is text.
        size_t at = static_cast<size_t>(static_cast<const char *>(lf) - text);
        pos_ = at + 1;
        lf_alone = at == begin || text[at - 1] != '\r';
        stop = lf_alone ? at : at - 1;
    } else {
        // The last line: a CR at the very end is a file cut between CR and LF.
        pos_ = end;
        stop = end;
        if (text[end - 1] == '\r')
            --stop;
        else
            ended = false;
    }
    const bool has_nul = std::memchr(text + begin, '\0', stop - begin) != nullptr;
    last_ = data_.substr(begin, stop - begin);
    if (has_nul) {
        spliced_.clear();
        for (char c : last_)
            if (c != '\0') spliced_ += c;
        last_ = spliced_;
    }
    ++lines_;
    if (lines_ == 1) into_.lf_ends = lf_alone;
    if (!ended && cut_) {
        // The bound cut this line: what follows it was never read.
        into_.overlong_line = lines_;
        pos_ = end;
    }
    return true;
}

bool LineReader::read(char *buf, size_t room) {
    if (buf == nullptr || room == 0) return false;
    if (!next_line()) {
        buf[0] = '\0';
        return false;
    }
    if (room < 2) {
        buf[0] = '\0';
        return true;
    }
    size_t n = last_.size() < room - 2 ? last_.size() : room - 2;
    std::memcpy(buf, last_.data(), n);
    buf[n++] = '\n';
    buf[n] = '\0';
    return true;
}

bool LineReader::keep() {
    if (!next_line()) return false;
    into_.kept.emplace_back(last_);
    return true;
}

bool LineReader::keep_without_comma() {
    for (;;) {
        if (!next_line()) return false;
        if (last_.find(',') == std::string_view::npos) break;
    }
    into_.kept.emplace_back(last_);
    return true;
}

const std::string &LineReader::last_kept() const {
    static const std::string none;
    return into_.kept.empty() ? none : into_.kept.back();
}

long LineReader::number(int key) {
    std::string line(last_);
    if (written_as_is(line)) into_.as_written[key] = line;
    return dropfile_number(line.c_str());
}

void DosWriter::put(const char *text) {
    size_t left = std::strlen(text);
    put(text, left, left);
}

void DosWriter::put(const char *text, size_t n, size_t &left) {
    if (n > left) n = left;
    left -= n;
    while (n > 0) {
        const char *nl = static_cast<const char *>(std::memchr(text, '\n', n));
        if (nl == nullptr) {
            out_.append(text, n);
            return;
        }
        size_t run = static_cast<size_t>(nl - text);
        out_.append(text, run);
        end_line();
        text += run + 1;
        n -= run + 1;
    }
}

void DosWriter::end_line() {
    if (from_.lf_ends)
        out_ += '\n';
    else
        out_.append("\r\n", 2);
}

namespace {

// The writers' formats are text with %s, %d, %u, %ld and %lu in it: those
// are put together by DosWriter::line itself, a good deal cheaper than by
// vsnprintf, which takes any other.
bool plain_format(const char *format) {
    for (const char *p = format; *p; ++p) {
        if (*p != '%') continue;
        bool is_long = p[1] == 'l';
        char conversion = p[is_long ? 2 : 1];
        if (!(conversion == 'd' || conversion == 'u' || (conversion == 's' && !is_long))) return false;
        p += is_long ? 2 : 1;
    }
    return true;
}

// value in decimal, into the end of digits; where it begins.
char *decimal(unsigned long value, bool negative, char (&digits)[24]) {
    char *at = digits + sizeof digits;
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (negative) *--at = '-';
    return at;
}

char *signed_decimal(long value, char (&digits)[24]) {
    // The magnitude in unsigned arithmetic: LONG_MIN has no positive twin.
    unsigned long magnitude =
        value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    return decimal(magnitude, value < 0, digits);
}

}  // namespace

// A piece is cut where vsnprintf into its 512 bytes would cut it.
void DosWriter::line(const char *format, ...) {
    constexpr size_t PIECE_ROOM = 512;
    va_list args;
    va_start(args, format);
    // A field on a line of its own ("%s\n"), most of a drop file: the text
    // and the line end, with nothing to look for in the format.
    if (format[0] == '%' && format[1] == 's' && format[2] == '\n' && format[3] == '\0') {
        const char *text = va_arg(args, const char *);
        if (text == nullptr) text = "(null)";
        size_t left = PIECE_ROOM - 1;
        put(text, std::strlen(text), left);
        if (left > 0) end_line();
        va_end(args);
        return;
    }
    if (!plain_format(format)) {
        char buf[PIECE_ROOM];
        std::vsnprintf(buf, sizeof buf, format, args);
        va_end(args);
        put(buf);
        return;
    }
    size_t left = PIECE_ROOM - 1;
    char digits[24];
    for (const char *p = format; *p != '\0' && left > 0; ++p) {
        const char *percent = std::strchr(p, '%');
        if (percent == nullptr) {
            put(p, std::strlen(p), left);
            break;
        }
        put(p, static_cast<size_t>(percent - p), left);
        bool is_long = percent[1] == 'l';
        char conversion = percent[is_long ? 2 : 1];
        const char *text;
        if (conversion == 's') {
            text = va_arg(args, const char *);
            if (text == nullptr) text = "(null)";
        } else if (conversion == 'd') {
            text = signed_decimal(is_long ? va_arg(args, long) : va_arg(args, int), digits);
        } else {
            text = decimal(is_long ? va_arg(args, unsigned long) : va_arg(args, unsigned), false, digits);
        }
        size_t n = conversion == 's' ? std::strlen(text) : static_cast<size_t>(digits + sizeof digits - text);
        put(text, n, left);
        p = percent + (is_long ? 2 : 1);
    }
    va_end(args);
}

void DosWriter::kept() {
    if (slot_ >= 0 && static_cast<size_t>(slot_) < from_.kept.size()) {
        out_ += from_.kept[static_cast<size_t>(slot_)];
        end_line();
    }
    ++slot_;
}

void DosWriter::number(int key, long value) {
    auto as_written = from_.as_written.find(key);
    if (as_written != from_.as_written.end()) {
        out_ += as_written->second;
        end_line();
        return;
    }
    line("%ld\n", value);
}

bool DosWriter::save(const char *path) const {
    if (path == nullptr || path[0] == '\0') {
        last_save = ReplaceResult{};
        copy_field(last_save.why, "no path to write to");
        return false;
    }
    // The last line ends like the others, whatever the BBS left off.
    const std::string_view last_end = from_.lf_ends ? "\n" : "\r\n";
    const bool add_end = !out_.empty() && out_.back() != '\n';
    const std::string_view read = from_.as_read;
    if (from_.as_read_whole && from_.read_from == path && read.size() == out_.size() + (add_end ? last_end.size() : 0) &&
        read.starts_with(out_) && (!add_end || read.ends_with(last_end))) {
        // A session that changed nothing (a DISPLAY, most often) gives the
        // BBS back exactly what it wrote.
        last_save = ReplaceResult{};
        last_save.ok = true;
        return true;
    }
    std::string file = out_;
    if (add_end) file += last_end;
    last_save = replace_file(path, file.data(), file.size());
    return last_save.ok;
}

const ReplaceResult &last_save_result() { return last_save; }

void take_text(char *dst, size_t size, const char *line, size_t n) {
    if (dst == nullptr || size == 0) return;
    size_t len = line ? strnlen(line, n) : 0;
    if (len + 1 > size) len = size - 1;
    if (len > 0) std::memcpy(dst, line, len);
    // The mended case: a line shorter than the field must not carry its
    // line end in, or the rewrite would write that line end twice.
    if (len > 0 && dst[len - 1] == '\n') --len;
    dst[len] = '\0';
}

void take_name(char *dst, size_t size, const char *line, size_t n) {
    if (dst == nullptr || size == 0) return;
    size_t len = line ? strnlen(line, n) : 0;
    if (len + 1 > size) len = size - 1;
    if (len > 0) std::memcpy(dst, line, len);
    dst[len] = '\0';
    toname(dst);
}

char char_at(const char *line, size_t i) {
    if (line == nullptr) return 0;
    return strnlen(line, i + 1) > i ? line[i] : 0;
}

uint8_t t_test(const char *line) {
    char c = char_at(line, 0);
    return (c == 'T' || c == 't') ? 1 : 0;
}

void to_upper(char *text) {
    if (text == nullptr) return;
    for (; *text; ++text) {
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
    }
}

}  // namespace dropfile
