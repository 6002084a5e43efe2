// EXITINFO.BBS: read after the text drop file, kept byte for byte, and
// written back at the end with the session's values at their offsets.
//
// The layout is told by the file's size, so the record is handled as bytes
// at offsets rather than as structs: four layouts share their first fields
// and differ beyond, and whatever the door does not understand must go back
// exactly as it came. Every access is checked against the buffer it reads,
// and a text whose length byte claims more than its field reads as empty.
#include "bbsfiles/exitinfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bbsfiles/paths.h"
#include "bbsfiles/replace.h"
#include "platform/fields.h"
#include "platform/regular.h"

namespace {

enum : size_t {
    // Base record (layouts base, extended and base_644).
    BASE_BAUD = 0x000,
    BASE_NAME = 0x0F1,
    BASE_LOCATION = 0x115,
    BASE_ATTRIBUTE = 0x168,
    BASE_SECURITY = 0x175,
    BASE_TIME_USED = 0x183,
    BASE_ATTRIB2 = 0x188,
    BASE_TIMELIMIT = 0x1B3,
    BASE_WANTCHAT = 0x1DB,       // layouts base and extended
    BASE_WANTCHAT_644 = 0x1C5,   // layout base_644
    // Record extension (layout extended).
    EXT_HANDLE = 0x1C5,
    EXT_SYSOP_NEXT = 0x2C3,
    // The single record of layout ra2.
    RA2_BAUD = 0x000,
    RA2_NAME = 0x0F1,
    RA2_LOCATION = 0x115,
    RA2_HANDLE = 0x1FB,
    RA2_ATTRIBUTE = 0x2A3,
    RA2_ATTRIB2 = 0x2A4,
    RA2_SECURITY = 0x2B3,
    RA2_TIME_USED = 0x2D1,
    RA2_SEX = 0x4B2,
    RA2_TIMELIMIT = 0x50D,
    RA2_WANTCHAT = 0x525,
    RA2_SYSOP_NEXT = 0x7B4,
    RA2_RIP = 0x8E4,
};

// The smallest file of each layout.
constexpr long MIN_SIZE_RA2 = 2363;
constexpr long MIN_SIZE_EXTENDED = 1493;
constexpr long MIN_SIZE_644 = 477;
constexpr long MIN_SIZE_BASE = 452;

// A view of one buffer that never reads or writes outside it.
struct Record {
    uint8_t *bytes;
    size_t size;

    uint8_t byte(size_t at) const { return at < size ? bytes[at] : 0; }
    uint16_t word(size_t at) const {
        return static_cast<uint16_t>(byte(at) | (byte(at + 1) << 8));
    }
    void set_byte(size_t at, uint8_t v) const {
        if (at < size) bytes[at] = v;
    }
    void set_word(size_t at, uint16_t v) const {
        set_byte(at, static_cast<uint8_t>(v & 0xFF));
        set_byte(at + 1, static_cast<uint8_t>(v >> 8));
    }
    // A text of width characters: a length byte and the characters.
    void text(size_t at, size_t width, char *dst, size_t dst_size) const {
        if (dst_size == 0) return;
        size_t len = byte(at);
        if (len > width || at + 1 + len > size) len = 0;
        if (len + 1 > dst_size) len = dst_size - 1;
        char chars[256];
        std::memcpy(chars, bytes + at + 1, len);
        chars[len] = '\0';
        copy_field(dst, dst_size, chars);
    }
};

void new_buffer(std::vector<uint8_t> &buffer, size_t size) { buffer.assign(size, 0); }

void release(std::vector<uint8_t> &buffer) {
    buffer.clear();
    buffer.shrink_to_fit();
}

size_t base_wantchat_offset(size_t record_size) {
    return record_size > EXITINFO_BASE_RECORD ? BASE_WANTCHAT_644 : BASE_WANTCHAT;
}

void derive_terminal(DropFile &d) {
    d.user_ansi = d.user_attribute & 8;
    d.user_avatar = d.user_attrib2 & 2;
}

void take_base(size_t record_size, DropFile &c, ExitinfoRecord &rec) {
    Record r{rec.base.data(), rec.base.size()};
    c.baud = r.word(BASE_BAUD);
    r.text(BASE_NAME, 35, c.user_name, sizeof c.user_name);
    r.text(BASE_LOCATION, 25, c.user_location, sizeof c.user_location);
    c.user_security = r.word(BASE_SECURITY);
    c.user_attribute = r.byte(BASE_ATTRIBUTE);
    c.user_attrib2 = r.byte(BASE_ATTRIB2);
    c.user_time_used = r.word(BASE_TIME_USED);
    c.user_wantchat = r.byte(base_wantchat_offset(record_size));
}

void store_base(size_t record_size, const DropFile &c, ExitinfoRecord &rec) {
    Record r{rec.base.data(), rec.base.size()};
    r.set_word(BASE_TIMELIMIT, static_cast<uint16_t>(c.user_timelimit));
    r.set_word(BASE_TIME_USED, c.user_time_used);
    r.set_word(BASE_SECURITY, c.user_security);
    r.set_byte(base_wantchat_offset(record_size), c.user_wantchat);
}

void take_ra2(DropFile &c, ExitinfoRecord &rec) {
    Record r{rec.ra2.data(), rec.ra2.size()};
    c.baud = r.word(RA2_BAUD);
    r.text(RA2_NAME, 35, c.user_name, sizeof c.user_name);
    r.text(RA2_LOCATION, 25, c.user_location, sizeof c.user_location);
    r.text(RA2_HANDLE, 35, c.user_handle, sizeof c.user_handle);
    c.user_security = r.word(RA2_SECURITY);
    c.user_attribute = r.byte(RA2_ATTRIBUTE);
    c.user_attrib2 = r.byte(RA2_ATTRIB2);
    c.user_time_used = r.word(RA2_TIME_USED);
    c.user_timelimit = static_cast<int16_t>(r.word(RA2_TIMELIMIT));
    c.user_wantchat = r.byte(RA2_WANTCHAT);
    c.sysop_next = r.byte(RA2_SYSOP_NEXT);
    uint8_t sex = r.byte(RA2_SEX);
    c.user_sex = sex == 1 ? 'M' : sex == 2 ? 'F' : static_cast<char>(sex);
    c.user_rip = r.byte(RA2_RIP);
}

void store_ra2(const DropFile &c, ExitinfoRecord &rec) {
    Record r{rec.ra2.data(), rec.ra2.size()};
    r.set_word(RA2_TIMELIMIT, static_cast<uint16_t>(c.user_timelimit));
    r.set_word(RA2_TIME_USED, c.user_time_used);
    r.set_word(RA2_SECURITY, c.user_security);
    r.set_byte(RA2_WANTCHAT, c.user_wantchat);
    r.set_byte(RA2_SYSOP_NEXT, c.sysop_next);
}

// The file as it is on disk, up to a bound far beyond any record layout.
bool read_whole_file(const char *path, std::string &out) {
    int fd = regular_open(path, O_RDONLY);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && st.st_size <= (1 << 20);
    char chunk[4096];
    while (ok && out.size() < (1u << 20)) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        out.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

long regular_file_size(FILE *f) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long>(st.st_size);
}

// Opens dir's EXITINFO.BBS, its name in any case, as every drop file's.
FILE *open_exitinfo(const char *dir, const std::vector<std::string> &entries, ExitinfoRecord &rec) {
    for (const std::string &name : any_case_matches(entries, "EXITINFO.BBS")) {
        const char *path = makepath(dir, name.c_str());
        if (path == nullptr) continue;
        // Opened without blocking: a FIFO under the name would hang the
        // opening for good. Anything but a regular file is no EXITINFO.BBS.
        FILE *f = regular_fopen_read(path);
        if (f == nullptr) continue;
        copy_field(rec.path, path);
        return f;
    }
    return nullptr;
}

bool read_layout(FILE *f, long size, DropFile &c, ExitinfoRecord &rec) {
    if (size >= MIN_SIZE_RA2) {
        new_buffer(rec.ra2, EXITINFO_RA2_SIZE);
        if (std::fread(rec.ra2.data(), 1, EXITINFO_RA2_SIZE, f) != EXITINFO_RA2_SIZE) {
            release(rec.ra2);
            return false;
        }
        take_ra2(c, rec);
        rec.layout = ExitinfoLayout::ra2;
    } else if (size >= MIN_SIZE_EXTENDED) {
        if (!read_exitinfo_primitive(f, EXITINFO_BASE_RECORD, c, rec)) return false;
        new_buffer(rec.ext, EXITINFO_EXT_SIZE);
        if (std::fread(rec.ext.data(), 1, EXITINFO_EXT_SIZE, f) != EXITINFO_EXT_SIZE) {
            // The base record's fields stay; the record is not kept.
            exitinfo_free(rec);
            return false;
        }
        Record ext{rec.ext.data(), rec.ext.size()};
        ext.text(EXT_HANDLE, 35, c.user_handle, sizeof c.user_handle);
        c.sysop_next = ext.byte(EXT_SYSOP_NEXT);
        rec.layout = ExitinfoLayout::extended;
    } else if (size >= MIN_SIZE_644) {
        size_t want = static_cast<size_t>(size) < EXITINFO_BASE_SIZE ? static_cast<size_t>(size)
                                                                     : EXITINFO_BASE_SIZE;
        if (!read_exitinfo_primitive(f, want, c, rec)) return false;
        rec.layout = ExitinfoLayout::base_644;
    } else if (size >= MIN_SIZE_BASE) {
        if (!read_exitinfo_primitive(f, static_cast<size_t>(size), c, rec)) return false;
        rec.layout = ExitinfoLayout::base;
    } else {
        return false;
    }
    derive_terminal(c);
    return true;
}

}  // namespace

int read_exitinfo_primitive(FILE *file, size_t size, DropFile &d, ExitinfoRecord &rec) {
    release(rec.base);
    if (file == nullptr) return 0;
    if (size > EXITINFO_BASE_SIZE) size = EXITINFO_BASE_SIZE;
    new_buffer(rec.base, EXITINFO_BASE_SIZE);
    if (std::fread(rec.base.data(), 1, size, file) != size) {
        release(rec.base);
        return 0;
    }
    take_base(size, d, rec);
    return 1;
}

int write_exitinfo_primitive(FILE *file, size_t size, const DropFile &d, ExitinfoRecord &rec) {
    if (rec.base.empty()) return 0;
    if (size > EXITINFO_BASE_SIZE) size = EXITINFO_BASE_SIZE;
    int ok = 0;
    if (file != nullptr) {
        store_base(size, d, rec);
        ok = std::fwrite(rec.base.data(), 1, size, file) == size ? 1 : 0;
    }
    release(rec.base);
    return ok;
}

void exitinfo_free(ExitinfoRecord &rec) {
    release(rec.base);
    release(rec.ext);
    release(rec.ra2);
    rec.layout = ExitinfoLayout::none;
}

void read_exitinfo(const char *dir, DropFile &d, ExitinfoRecord &rec) {
    std::vector<std::string> entries;
    list_directory(dir, entries);
    read_exitinfo(dir, entries, d, rec);
}

void read_exitinfo(const char *dir, const std::vector<std::string> &entries, DropFile &d, ExitinfoRecord &rec) {
    d.od_extended_info = 0;
    d.od_ra_info = 0;
    exitinfo_free(rec);
    rec.path[0] = '\0';

    FILE *f = open_exitinfo(dir, entries, rec);
    if (f == nullptr) return;
    long size = regular_file_size(f);
    bool ok = size >= MIN_SIZE_BASE && read_layout(f, size, d, rec);
    std::fclose(f);
    if (!ok) {
        exitinfo_free(rec);
        return;
    }
    d.od_info_type = static_cast<uint8_t>(rec.layout);
    d.od_extended_info = 1;
    d.od_ra_info = (rec.layout == ExitinfoLayout::extended || rec.layout == ExitinfoLayout::ra2) ? 1 : 0;
}

// The record goes back over the first bytes of the file as it is now; what
// lies beyond the record stays, and a file shorter than the record grows to
// its length. The whole file is then given back in one step (replace.h).
bool write_exitinfo(const DropFile &d, ExitinfoRecord &rec, ReplaceResult &result) {
    result = ReplaceResult{};
    if (rec.layout == ExitinfoLayout::none || rec.path[0] == '\0') {
        exitinfo_free(rec);
        return false;
    }
    std::string record;
    auto add = [&record](const std::vector<uint8_t> &bytes, size_t size) {
        record.append(reinterpret_cast<const char *>(bytes.data()), size < bytes.size() ? size : bytes.size());
    };
    switch (rec.layout) {
    case ExitinfoLayout::ra2:
        store_ra2(d, rec);
        add(rec.ra2, EXITINFO_RA2_SIZE);
        break;
    case ExitinfoLayout::extended:
        store_base(EXITINFO_BASE_RECORD, d, rec);
        add(rec.base, EXITINFO_BASE_RECORD);
        Record{rec.ext.data(), rec.ext.size()}.set_byte(EXT_SYSOP_NEXT, d.sysop_next);
        add(rec.ext, EXITINFO_EXT_SIZE);
        break;
    case ExitinfoLayout::base_644:
        store_base(EXITINFO_BASE_SIZE, d, rec);
        add(rec.base, EXITINFO_BASE_SIZE);
        break;
    case ExitinfoLayout::base:
        store_base(EXITINFO_BASE_RECORD, d, rec);
        add(rec.base, EXITINFO_BASE_RECORD);
        break;
    default:
        break;
    }
    exitinfo_free(rec);

    std::string file;
    if (!read_whole_file(rec.path, file)) {
        result = ReplaceResult{};
        copy_field(result.why, "it cannot be read back");
        return false;
    }
    if (file.size() < record.size()) file.resize(record.size());
    file.replace(0, record.size(), record);
    result = replace_file(rec.path, file.data(), file.size());
    return result.ok;
}
