// Reading and writing DOS text lines for the drop files; see lines.h.
#include "bbs/dropfiles/lines.h"

#include <cstdarg>
#include <cstring>

#include "bbs/paths.h"
#include "session/control.h"

namespace dropfile {

namespace {
constexpr char CTRL_Z = 0x1A;
}

LineReader::LineReader(FILE *file) {
    if (file == nullptr) return;
    char chunk[4096];
    while (data_.size() < MAX_FILE_BYTES) {
        size_t want = sizeof chunk;
        if (MAX_FILE_BYTES - data_.size() < want) want = MAX_FILE_BYTES - data_.size();
        size_t got = std::fread(chunk, 1, want, file);
        if (got == 0) break;
        data_.append(chunk, got);
    }
    // A DOS text stream ends at Ctrl-Z; what follows it is not part of the file.
    size_t eof = data_.find(CTRL_Z);
    if (eof != std::string::npos) data_.resize(eof);
}

int LineReader::peek() const {
    size_t p = pos_;
    while (p < data_.size() && data_[p] == '\0') ++p;
    if (p >= data_.size()) return -1;
    if (data_[p] == '\r' && (p + 1 >= data_.size() || data_[p + 1] == '\n')) return '\n';
    return static_cast<unsigned char>(data_[p]);
}

int LineReader::next() {
    // NUL bytes cannot live in a text field; dropping them keeps the line
    // (and its line end) whole instead of cutting it at the NUL.
    while (pos_ < data_.size() && data_[pos_] == '\0') ++pos_;
    if (pos_ >= data_.size()) return -1;
    char c = data_[pos_++];
    if (c == '\r' && pos_ < data_.size() && data_[pos_] == '\n') {
        ++pos_;
        return '\n';
    }
    // A file cut between CR and LF still ends its last line.
    if (c == '\r' && pos_ >= data_.size()) return '\n';
    return static_cast<unsigned char>(c);
}

size_t LineReader::physical_line_end() const {
    size_t nl = data_.find('\n', pos_);
    return nl == std::string::npos ? data_.size() : nl + 1;
}

bool LineReader::read(char *buf, size_t room) {
    if (buf == nullptr || room == 0) return false;
    size_t n = 0;
    while (n + 1 < room) {
        int c = next();
        if (c < 0) break;
        buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    // A last line without its line end reads like every other line.
    if (n > 0 && buf[n - 1] != '\n' && n + 1 < room && peek() < 0) buf[n++] = '\n';
    buf[n] = '\0';
    return n > 0;
}

bool LineReader::only_blank_lines_left() const {
    for (size_t p = pos_; p < data_.size(); ++p) {
        char c = data_[p];
        if (c != '\r' && c != '\n' && c != '\0') return false;
    }
    return true;
}

bool LineReader::read_optional(char *buf, size_t room) {
    if (only_blank_lines_left()) {
        if (buf && room) buf[0] = '\0';
        return false;
    }
    return read(buf, room);
}

char *LineReader::next_slot() {
    if (storestr == nullptr || slot_ >= KEPT_SLOTS) return nullptr;
    return storestr[slot_];
}

bool LineReader::keep() {
    char *slot = next_slot();
    if (slot == nullptr) return false;
    if (!read(slot, KEPT_ROOM)) return false;
    ++slot_;
    return true;
}

const char *LineReader::last_kept() const {
    if (storestr == nullptr || slot_ == 0) return "";
    return storestr[slot_ - 1];
}

bool LineReader::keep_optional() {
    if (only_blank_lines_left()) return false;
    return keep();
}

bool LineReader::keep_cut(size_t max_chars) {
    char *slot = next_slot();
    if (slot == nullptr) return false;
    if (max_chars + 2 > KEPT_ROOM) max_chars = KEPT_ROOM - 2;
    size_t n = 0;
    bool cut = false;
    bool any = false;
    for (;;) {
        int c = next();
        if (c < 0) break;
        any = true;
        if (c == '\n') {
            if (!cut) slot[n++] = '\n';
            break;
        }
        if (n < max_chars) {
            slot[n++] = static_cast<char>(c);
        } else {
            cut = true;
        }
    }
    if (cut || (any && (n == 0 || slot[n - 1] != '\n'))) slot[n++] = '\n';
    slot[n] = '\0';
    if (!any) return false;
    ++slot_;
    return true;
}

bool LineReader::keep_without_comma() {
    for (;;) {
        if (pos_ >= data_.size() || peek() < 0) return false;
        size_t end = physical_line_end();
        if (std::memchr(data_.data() + pos_, ',', end - pos_) == nullptr) return keep();
        pos_ = end;
    }
}

void DosWriter::put(const char *text) {
    for (const char *p = text; *p; ++p) {
        if (*p == '\n') out_ += '\r';
        out_ += *p;
    }
}

void DosWriter::line(const char *format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    put(buf);
}

void DosWriter::kept() {
    if (storestr != nullptr && slot_ < KEPT_SLOTS) {
        char line[KEPT_ROOM];
        copy_field(line, sizeof line, storestr[slot_]);
        put(line);
    }
    ++slot_;
}

bool DosWriter::save(const char *path) const {
    if (path == nullptr || path[0] == '\0') return false;
    FILE *f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(out_.data(), 1, out_.size(), f) == out_.size();
    // The last line ends like the others, whatever the BBS left off.
    if (ok && !out_.empty() && out_.back() != '\n') ok = std::fputs("\r\n", f) >= 0;
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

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
