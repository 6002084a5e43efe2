// Reading and writing DOS text lines for the drop files; see lines.h.
#include "bbsfiles/dropfiles/lines.h"

#include <cstdarg>
#include <cstring>
#include <map>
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
    into_.kept.clear();
    into_.as_written.clear();
    into_.missing_line = 0;
    into_.overlong_line = 0;
    into_.lf_ends = false;
    if (file == nullptr) return;
    char chunk[4096];
    while (data_.size() < MAX_FILE_BYTES) {
        size_t want = sizeof chunk;
        if (MAX_FILE_BYTES - data_.size() < want) want = MAX_FILE_BYTES - data_.size();
        size_t got = std::fread(chunk, 1, want, file);
        if (got == 0) break;
        data_.append(chunk, got);
    }
    // One byte more than the bound: the file goes on past what is read.
    if (data_.size() >= MAX_FILE_BYTES && std::fgetc(file) != EOF) cut_ = true;
    // A DOS text stream ends at Ctrl-Z; what follows it is not part of the file.
    size_t eof = data_.find(CTRL_Z);
    if (eof != std::string::npos) data_.resize(eof);
}

// One physical line without its line end. NUL bytes cannot live in a text
// field; dropping them keeps the line (and its line end) whole instead of
// cutting it at the NUL. A file that ends in NUL bytes ends there.
bool LineReader::next_line(std::string &line) {
    line.clear();
    while (pos_ < data_.size() && data_[pos_] == '\0') ++pos_;
    if (pos_ >= data_.size()) {
        into_.missing_line = lines_ + 1;
        return false;
    }
    bool ended = false, lf_alone = false;
    while (pos_ < data_.size()) {
        char c = data_[pos_++];
        if (c == '\n') {
            ended = lf_alone = true;
            break;
        }
        if (c == '\r' && (pos_ >= data_.size() || data_[pos_] == '\n')) {
            // CR LF, or a file cut between the two: the line ends here.
            if (pos_ < data_.size()) ++pos_;
            ended = true;
            break;
        }
        if (c != '\0') line += c;
    }
    ++lines_;
    if (lines_ == 1) into_.lf_ends = lf_alone;
    if (!ended && cut_) {
        // The bound cut this line: what follows it was never read.
        into_.overlong_line = lines_;
        pos_ = data_.size();
    }
    return true;
}

bool LineReader::read(char *buf, size_t room) {
    if (buf == nullptr || room == 0) return false;
    if (!next_line(last_)) {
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
    if (!next_line(last_)) return false;
    into_.kept.push_back(last_);
    return true;
}

bool LineReader::keep_without_comma() {
    for (;;) {
        if (!next_line(last_)) return false;
        if (last_.find(',') == std::string::npos) break;
    }
    into_.kept.push_back(last_);
    return true;
}

const std::string &LineReader::last_kept() const {
    static const std::string none;
    return into_.kept.empty() ? none : into_.kept.back();
}

long LineReader::number(int key) {
    if (written_as_is(last_)) into_.as_written[key] = last_;
    return dropfile_number(last_.c_str());
}

void DosWriter::put(const char *text) {
    for (const char *p = text; *p; ++p) {
        if (*p == '\n') {
            end_line();
            continue;
        }
        out_ += *p;
    }
}

void DosWriter::end_line() { out_ += from_.lf_ends ? "\n" : "\r\n"; }

void DosWriter::line(const char *format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    put(buf);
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
    std::string file = out_;
    if (!file.empty() && file.back() != '\n') file += from_.lf_ends ? "\n" : "\r\n";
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
