// The fuzz targets' shared pieces; see harness.h.
#include "support/harness.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bbs/config.h"
#include "bbs/dropfile_record.h"
#include "bbs/opening_state.h"
#include "bbsfiles/dropfiles/dropfiles.h"
#include "bbsfiles/settings.h"
#include "platform/screen.h"
#include "session/control.h"
#include "session/output.h"

namespace fuzz {

// Does not return: the abort is what libFuzzer records as a crash, with the input kept. The checks
// below therefore carry on after a call without handling failure themselves.
void finding(const char *format, ...) {
    std::fputs("\nfinding: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputs("\n", stderr);
    std::abort();
}

// Cuts the input at its first NUL, or takes all of it if there is none: the five bytes "ab\0cd"
// give "ab". strnlen stops at size, since the fuzzer's data carries no terminator.
std::string c_text(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    return std::string(text, strnlen(text, size));
}

// Keeps NULs, unlike c_text(), and copies nothing, so the view is good only while data is.
std::string_view bytes(const uint8_t *data, size_t size) {
    return std::string_view(reinterpret_cast<const char *>(data), size);
}

// 32-bit FNV-1a. The multiplication wraps modulo 2^32 by design, and an empty input gives the
// starting value.
uint32_t input_hash(const uint8_t *data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

// Made on the first call and shared by the whole run, so each input finds the files that earlier
// ones left and must overwrite or remove them.
const TempDir &scratch() {
    static const TempDir dir;
    return dir;
}

// Names joined by single blanks. A directory that cannot be opened gives the same empty string as
// an empty one.
std::string list_dir(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order; sorting makes two listings comparable.
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string &n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

// Errs on the side of matching: a slash on either side of the word is enough, so "/device" and
// "mydev/" both count, while a plain "sys" does not. Case matters.
bool names_system_directory(std::string_view input) {
    for (std::string_view dir : {"dev", "proc", "sys"}) {
        for (size_t at = input.find(dir); at != std::string_view::npos; at = input.find(dir, at + 1)) {
            bool slash_before = at > 0 && input[at - 1] == '/';
            bool slash_after = at + dir.size() < input.size() && input[at + dir.size()] == '/';
            if (slash_before || slash_after) return true;
        }
    }
    return false;
}

void fresh_record() {
    od_control = OD_CONTROL{};
    if (opening_state().storestr == nullptr) opening_state().storestr = static_cast<char (*)[81]>(std::calloc(25, 81));
    std::memset(opening_state().storestr, 0, 25 * 81);
}

namespace {

// N comes from the array's own type, so the search cannot run past the field, and passing a plain
// pointer does not compile.
template <size_t N>
void check_text(const char (&field)[N], const char *name) {
    if (std::memchr(field, '\0', N) == nullptr) finding("%s has no terminator", name);
}

}  // namespace

void check_record_texts() {
    const OD_CONTROL &c = od_control;
#define TEXT(f) check_text(c.f, #f)
    TEXT(info_path); TEXT(system_name); TEXT(sysop_name); TEXT(user_name); TEXT(user_handle);
    TEXT(user_location); TEXT(user_reasonforchat); TEXT(user_callsign); TEXT(user_lastdate);
    TEXT(user_password); TEXT(user_logintime); TEXT(user_homephone); TEXT(user_dataphone);
    TEXT(user_subdate); TEXT(user_birthday); TEXT(event_starttime); TEXT(user_lasttime);
    TEXT(user_comment); TEXT(od_serial_device); TEXT(od_console_device);
    TEXT(od_logfile_name); TEXT(od_prog_name);
#undef TEXT
    for (const auto &t : c.od_colour_names) check_text(t, "od_colour_names");
    if (opening_state().storestr != nullptr)
        for (int i = 0; i < 25; ++i) check_text(opening_state().storestr[i], "a kept line");
}

void screen_session() {
    static bool open = false;
    if (open) return;
    open = true;
    od_control = OD_CONTROL{};
    session_state().inited = true;
    // No pass of supervision: nothing here is a caller's line, a console or
    // a clock to watch, and a pass must not end the run.
    session_state().kernal_active = true;
    od_control.baud = 0;
    od_control.user_ansi = 1;
    od_control.user_timelimit = 60;
    od_control.od_colour_delimiter = '`';
    od_control.od_colour_char = static_cast<char>(0x80);
    od_control.od_cur_attrib = -1;
    output_fill_colour_names();
    screen_reset();
}

void check_screen() {
    int col = screen_col(), row = screen_row();
    if (col < 1 || col > SCREEN_COLS || row < 1 || row > SCREEN_ROWS)
        finding("the cursor left the screen: column %d, row %d", col, row);
}

namespace {

// As the opening reads: into the fields and, from them, the record.
bool read_path(bool (*reader)(FILE *, DropFile &), const std::string &path) {
    const DropFileKind *kind = nullptr;
    for (const DropFileKind &k : dropfile_kinds())
        if (k.read == reader) kind = &k;
    require(kind != nullptr, "a reader the kinds table does not hold");
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return false;
    bool ok = dropfile_read_record(*kind, f);
    std::fclose(f);
    return ok;
}

// The write-back's lines end as the file's did: CR LF every one, the last
// too, or LF alone (lf: as the reader found the first line). A bare CR
// inside a line is the BBS's own content, kept as it came; in an LF file
// such a CR may stand before a line end, so there the reading back judges.
void check_line_ends(const std::string &text, bool lf) {
    if (text.empty() || text.back() != '\n') finding("the write-back's last line has no end");
    if (lf) return;
    if (text.size() < 2 || text[text.size() - 2] != '\r') finding("the write-back does not end in CR LF");
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) finding("the write-back has a bare LF at %zu", i);
}

}  // namespace

int text_dropfile(const uint8_t *data, size_t size, bool (*reader)(FILE *, DropFile &)) {
    static const std::string in = scratch().file("DROPFILE"), out = scratch().file("REWRITTEN");
    scratch().write("DROPFILE", bytes(data, size));
    fresh_record();
    bool ok = read_path(reader, in);
    check_record_texts();
    if (!ok) return 0;

    const uint8_t kind = od_control.od_info_type;
    unlink(out.c_str());
    require(write_dropfile_back(out.c_str()), "the write-back of a file that was read failed");
    check_record_texts();
    std::string text = read_file(out);
    if (text.empty()) return 0;   // a kind that is not written back
    check_line_ends(text, opened_dropfile().lf_ends);

    fresh_record();
    require(read_path(reader, out), "the write-back does not read again");
    if (od_control.od_info_type != kind)
        finding("a file read as kind %d was written back as kind %d", kind, od_control.od_info_type);
    return 0;
}

void read_settings(std::string_view settings, std::string_view custom, void (*hook)(char *, char *)) {
    static const std::string node = scratch().file("node"), door = scratch().file("door");
    static const std::string cfg = door + "/LQUIP.CFG";
    scratch().write("door/LQUIP.CFG", settings);
    scratch().write("node/CUSTOM.TXT", custom);
    static const bool entered = [] {
        // The custom drop file's search must stay in our own directories.
        for (const char *var : {"RA", "QUICK", "PCB", "BBS"}) unsetenv(var);
        return chdir(door.c_str()) == 0;
    }();
    require(entered, "cannot enter the scratch directory");
    // A drop-file directory cut to fit would send the search elsewhere and
    // leave the custom drop file unread.
    require(node.size() < sizeof od_control.info_path, "the scratch directory's path is too long");

    reset_opening_state();
    od_control.od_config_function = hook;
    od_control.od_config_filename = cfg.c_str();
    copy_field(od_control.info_path, node.c_str());
    ConfigSettings read;
    DropFile custom_fields;
    dropfile_from_record(od_control, custom_fields);
    require(settings_read(cfg.c_str(), od_control.info_path, read, custom_fields), "LQUIP.CFG did not open");
    check_text(read.door_dir, "the door directory");
    check_text(read.bbs_dir, "BBSDir");
    check_text(read.sysop_name, "SysopName");
    check_text(read.system_name, "SystemName");
    check_text(read.serial_device, "SerialDevice");
    check_text(read.console_device, "ConsoleDevice");
    check_text(custom_fields.user_name, "the custom file's user_name");
    session_state()._is_callback = true;   // as while the opening reads: no session opens
    config_apply_settings(read, custom_fields);
    session_state()._is_callback = false;

    check_record_texts();
    check_text(config_state().forced_sysop_name, "forced_sysop_name");
    check_text(config_state().forced_system_name, "forced_system_name");
}

}  // namespace fuzz
