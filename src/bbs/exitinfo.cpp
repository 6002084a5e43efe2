// EXITINFO.BBS: read after the text drop file, kept byte for byte, and
// written back at the end with the session's values at their offsets.
//
// The layout is told by the file's size, so the record is handled as bytes
// at offsets rather than as structs: four layouts share their first fields
// and differ beyond, and whatever the door does not understand must go back
// exactly as it came. Every access is checked against the buffer it reads,
// and a text whose length byte claims more than its field reads as empty.
#include "bbs/exitinfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bbs/paths.h"
#include "bbs/replace.h"
#include "platform/regular.h"
#include "session/control.h"


namespace {

// Which layout was read; none when no record is kept.
ExitinfoLayout exitinfo_layout;
ReplaceResult last_write;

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

uint8_t *new_buffer(size_t size) {
    return static_cast<uint8_t *>(std::calloc(size, 1));
}

void release(uint8_t *&buffer) {
    std::free(buffer);
    buffer = nullptr;
}

size_t base_wantchat_offset(size_t record_size) {
    return record_size > EXITINFO_BASE_RECORD ? BASE_WANTCHAT_644 : BASE_WANTCHAT;
}

void derive_terminal() {
    od_control.user_ansi = od_control.user_attribute & 8;
    od_control.user_avatar = od_control.user_attrib2 & 2;
}

void take_base(size_t record_size) {
    Record r{exitinfo_state().exitinfo, EXITINFO_BASE_SIZE};
    OD_CONTROL &c = od_control;
    c.baud = r.word(BASE_BAUD);
    r.text(BASE_NAME, 35, c.user_name, sizeof c.user_name);
    r.text(BASE_LOCATION, 25, c.user_location, sizeof c.user_location);
    c.user_security = r.word(BASE_SECURITY);
    c.user_attribute = r.byte(BASE_ATTRIBUTE);
    c.user_attrib2 = r.byte(BASE_ATTRIB2);
    c.user_time_used = r.word(BASE_TIME_USED);
    c.user_wantchat = r.byte(base_wantchat_offset(record_size));
}

void store_base(size_t record_size) {
    Record r{exitinfo_state().exitinfo, EXITINFO_BASE_SIZE};
    const OD_CONTROL &c = od_control;
    r.set_word(BASE_TIMELIMIT, static_cast<uint16_t>(c.user_timelimit));
    r.set_word(BASE_TIME_USED, c.user_time_used);
    r.set_word(BASE_SECURITY, c.user_security);
    r.set_byte(base_wantchat_offset(record_size), c.user_wantchat);
}

void take_ra2() {
    Record r{exitinfo_state().ra2exitinfo, EXITINFO_RA2_SIZE};
    OD_CONTROL &c = od_control;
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

void store_ra2() {
    Record r{exitinfo_state().ra2exitinfo, EXITINFO_RA2_SIZE};
    const OD_CONTROL &c = od_control;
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
FILE *open_exitinfo(const char *dir) {
    std::vector<std::string> entries;
    if (!list_directory(dir, entries)) return nullptr;
    for (const std::string &name : any_case_matches(entries, "EXITINFO.BBS")) {
        const char *path = makepath(dir, name.c_str());
        if (path == nullptr) continue;
        // Opened without blocking: a FIFO under the name would hang the
        // opening for good. Anything but a regular file is no EXITINFO.BBS.
        FILE *f = regular_fopen_read(path);
        if (f == nullptr) continue;
        copy_field(exitinfo_state().exitinfo_path, sizeof exitinfo_state().exitinfo_path, path);
        return f;
    }
    return nullptr;
}

bool read_layout(FILE *f, long size) {
    OD_CONTROL &c = od_control;
    if (size >= MIN_SIZE_RA2) {
        exitinfo_state().ra2exitinfo = new_buffer(EXITINFO_RA2_SIZE);
        if (exitinfo_state().ra2exitinfo == nullptr) return false;
        if (std::fread(exitinfo_state().ra2exitinfo, 1, EXITINFO_RA2_SIZE, f) != EXITINFO_RA2_SIZE) {
            release(exitinfo_state().ra2exitinfo);
            return false;
        }
        take_ra2();
        exitinfo_layout = ExitinfoLayout::ra2;
    } else if (size >= MIN_SIZE_EXTENDED) {
        if (!read_exitinfo_primitive(f, EXITINFO_BASE_RECORD)) return false;
        exitinfo_state().ext_exitinfo = new_buffer(EXITINFO_EXT_SIZE);
        if (exitinfo_state().ext_exitinfo == nullptr ||
            std::fread(exitinfo_state().ext_exitinfo, 1, EXITINFO_EXT_SIZE, f) != EXITINFO_EXT_SIZE) {
            // The base record's fields stay; the record is not kept.
            exitinfo_free();
            return false;
        }
        Record ext{exitinfo_state().ext_exitinfo, EXITINFO_EXT_SIZE};
        ext.text(EXT_HANDLE, 35, c.user_handle, sizeof c.user_handle);
        c.sysop_next = ext.byte(EXT_SYSOP_NEXT);
        exitinfo_layout = ExitinfoLayout::extended;
    } else if (size >= MIN_SIZE_644) {
        size_t want = static_cast<size_t>(size) < EXITINFO_BASE_SIZE ? static_cast<size_t>(size)
                                                                     : EXITINFO_BASE_SIZE;
        if (!read_exitinfo_primitive(f, want)) return false;
        exitinfo_layout = ExitinfoLayout::base_644;
    } else if (size >= MIN_SIZE_BASE) {
        if (!read_exitinfo_primitive(f, static_cast<size_t>(size))) return false;
        exitinfo_layout = ExitinfoLayout::base;
    } else {
        return false;
    }
    derive_terminal();
    return true;
}

}  // namespace

int read_exitinfo_primitive(FILE *file, size_t size) {
    release(exitinfo_state().exitinfo);
    if (file == nullptr) return 0;
    if (size > EXITINFO_BASE_SIZE) size = EXITINFO_BASE_SIZE;
    exitinfo_state().exitinfo = new_buffer(EXITINFO_BASE_SIZE);
    if (exitinfo_state().exitinfo == nullptr) return 0;
    if (std::fread(exitinfo_state().exitinfo, 1, size, file) != size) {
        release(exitinfo_state().exitinfo);
        return 0;
    }
    take_base(size);
    return 1;
}

int write_exitinfo_primitive(FILE *file, size_t size) {
    if (exitinfo_state().exitinfo == nullptr) return 0;
    if (size > EXITINFO_BASE_SIZE) size = EXITINFO_BASE_SIZE;
    int ok = 0;
    if (file != nullptr) {
        store_base(size);
        ok = std::fwrite(exitinfo_state().exitinfo, 1, size, file) == size ? 1 : 0;
    }
    release(exitinfo_state().exitinfo);
    return ok;
}

void exitinfo_free() {
    release(exitinfo_state().exitinfo);
    release(exitinfo_state().ext_exitinfo);
    release(exitinfo_state().ra2exitinfo);
    exitinfo_layout = ExitinfoLayout::none;
}

void read_exitinfo(const char *dir) {
    od_control.od_extended_info = 0;
    od_control.od_ra_info = 0;
    exitinfo_free();
    exitinfo_state().exitinfo_path[0] = '\0';

    FILE *f = open_exitinfo(dir);
    if (f == nullptr) return;
    long size = regular_file_size(f);
    bool ok = size >= MIN_SIZE_BASE && read_layout(f, size);
    std::fclose(f);
    if (!ok) {
        exitinfo_free();
        return;
    }
    od_control.od_info_type = static_cast<uint8_t>(exitinfo_layout);
    od_control.od_extended_info = 1;
    od_control.od_ra_info =
        (exitinfo_layout == ExitinfoLayout::extended || exitinfo_layout == ExitinfoLayout::ra2) ? 1 : 0;
}

// The record goes back over the first bytes of the file as it is now; what
// lies beyond the record stays, and a file shorter than the record grows to
// its length. The whole file is then given back in one step (bbs/replace.h).
const ReplaceResult &exitinfo_last_write() { return last_write; }

bool write_exitinfo() {
    last_write = ReplaceResult{};
    if (exitinfo_layout == ExitinfoLayout::none || exitinfo_state().exitinfo_path[0] == '\0') {
        exitinfo_free();
        return false;
    }
    std::string record;
    auto add = [&record](const uint8_t *bytes, size_t size) {
        record.append(reinterpret_cast<const char *>(bytes), size);
    };
    switch (exitinfo_layout) {
    case ExitinfoLayout::ra2:
        store_ra2();
        add(exitinfo_state().ra2exitinfo, EXITINFO_RA2_SIZE);
        break;
    case ExitinfoLayout::extended:
        store_base(EXITINFO_BASE_RECORD);
        add(exitinfo_state().exitinfo, EXITINFO_BASE_RECORD);
        Record{exitinfo_state().ext_exitinfo, EXITINFO_EXT_SIZE}.set_byte(EXT_SYSOP_NEXT, od_control.sysop_next);
        add(exitinfo_state().ext_exitinfo, EXITINFO_EXT_SIZE);
        break;
    case ExitinfoLayout::base_644:
        store_base(EXITINFO_BASE_SIZE);
        add(exitinfo_state().exitinfo, EXITINFO_BASE_SIZE);
        break;
    case ExitinfoLayout::base:
        store_base(EXITINFO_BASE_RECORD);
        add(exitinfo_state().exitinfo, EXITINFO_BASE_RECORD);
        break;
    default:
        break;
    }
    exitinfo_free();

    std::string file;
    if (!read_whole_file(exitinfo_state().exitinfo_path, file)) {
        last_write = ReplaceResult{};
        copy_field(last_write.why, "it cannot be read back");
        return false;
    }
    if (file.size() < record.size()) file.resize(record.size());
    file.replace(0, record.size(), record);
    last_write = replace_file(exitinfo_state().exitinfo_path, file.data(), file.size());
    return last_write.ok;
}
