// The DISPLAY session: what most callers come for. The wall is read whole
// under its shared flock (no lock file: that is the writers') and only then
// printed, so a caller on a slow modem never keeps a writer waiting while
// the text trickles out.
//
// A wall that cannot be read (a writer at work past the wait's bound, a
// file that is not what it should be) shows as an empty one, and the log
// says why.
//
// The screen leaves in three writes at most, each where the caller would
// otherwise wait for it: the heading once it is gathered (before the wall is
// read), the wall and the prompt before the key is waited for (with a key
// typed ahead, nothing waits: they leave with the rest), and the last line
// with the ending's colour reset when the line closes. A flush hands bytes to the
// kernel and waits only while the line is full, so a slow line gets its
// bytes sooner and no later than before, and no flush happens while the
// wall's lock is held.
//
// Records are shown as stored. A field that another tool filled to its last
// byte has no terminator; it is shown at its full width and no further, from
// a terminated copy, never by reading on into the next field.
#include "door/display.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/log.h"
#include "door/names.h"
#include "door/viewer.h"
#include "platform/line.h"
#include "session/control.h"
#include "session/input.h"
#include "session/output.h"
#include "wall/wall.h"

namespace {

// A text at least width bytes wide, padded with blanks on the left (right)
// or on the right (left), as printf's %*s and %-*s pad.
void append_padded(std::string &line, const char *text, size_t width, bool left) {
    const size_t len = std::strlen(text);
    const size_t pad = len < width ? width - len : 0;
    if (!left) line.append(pad, ' ');
    line.append(text, len);
    if (left) line.append(pad, ' ');
}

// The colours a record is shown in, and whether the texts it is built from
// can be shown from their attributes. A stored comment's codes are turned
// into attributes here, not into descriptions for od_printf to read back
// (most of a wall's cost); what reaches the caller is the same, block for
// block. A text holding a byte that would act inside od_printf's text (the
// delimiter, the attribute escape) goes the described way, so it acts as
// it always has.
struct RecordColours {
    uint8_t cyan = 0, green = 0;
    char acting[3] = {};
    bool direct = false;
    bool usual_words = true;  // the colour words are the defaults: a code's attribute is known
    int16_t code_attr[128];

    explicit RecordColours(const Viewer &viewer) {
        for (int16_t &a : code_attr) a = -1;
        const char delimiter = od_control.od_colour_delimiter;
        const char escape = od_control.od_colour_char;
        // The stored codes are backticks: with another delimiter their
        // descriptions are only text.
        if (delimiter != '`') return;
        size_t kinds = 0;
        acting[kinds++] = delimiter;
        if (escape != 0 && escape != delimiter) acting[kinds++] = escape;
        for (std::string_view macro : {viewer.name, viewer.handle, viewer.system_name})
            if (macro.find_first_of(acting) != std::string_view::npos) return;
        for (int i = 0; i < 12; ++i)
            if (std::strcmp(od_control.od_colour_names[i], od_default_colour_names[i]) != 0) usual_words = false;
        cyan = ColouredText::described("bright cyan");
        green = ColouredText::described("bright green");
        direct = true;
    }
    bool plain(const char *text) const { return std::strpbrk(text, acting) == nullptr; }
    // A stored comment's backticks are its codes, turned into attributes
    // before anything could read them as delimiters.
    bool plain_comment(const char *text) const {
        return acting[1] == '\0' || std::strchr(text, acting[1]) == nullptr;
    }
};

// A comment's pieces straight into the text being shown.
class CommentSink final : public CodeSink {
public:
    CommentSink(ColouredText &shown, RecordColours &colours) : shown_(shown), colours_(colours) {}
    void text(std::string_view piece) override { shown_.text(piece.data(), piece.size()); }
    void colour(char code, std::string_view sequence, uint8_t attribute) override {
        int16_t &attr = colours_.code_attr[static_cast<unsigned char>(code) & 0x7F];
        if (attr < 0) attr = colours_.usual_words ? attribute : ColouredText::described(sequence.data() + 1);
        shown_.colour(static_cast<uint8_t>(attr));
    }

private:
    ColouredText &shown_;
    RecordColours &colours_;
};

constexpr char SEPARATOR[] = "                                -=-=-=-=-=-\n\r";

// A record's three lines, built in line (kept from record to record, so
// the wall costs one allocation) and shown as od_printf shows its text.
void show_record(const LQUIPDATA &record, const Viewer &viewer, RecordColours &colours, std::string &line,
                 std::string &run) {
    auto name = field_cstr(record.name);
    auto location = field_cstr(record.location);
    auto comment = field_cstr(record.buffer);
    line.clear();
    append_padded(line, name.data(), 36, true);
    line += ' ';
    append_padded(line, location.data(), 42, false);
    line += "\n\r";
    if (colours.direct && colours.plain(line.c_str())) {
        ColouredText shown(run, colours.cyan);
        shown.text(line.data(), line.size());
        shown.end();
    } else {
        line.insert(0, "`bright cyan`");
        output_print(line.c_str());
    }
    if (colours.direct && colours.plain_comment(comment.data())) {
        ColouredText shown(run, colours.green);
        CommentSink sink(shown, colours);
        color_walk(comment.data(), viewer, sink);
        shown.text("\n\r", 2);
        shown.end();
    } else {
        line.assign("`bright green`");
        line += color_convert(comment.data(), viewer);
        line += "\n\r";
        output_print(line.c_str());
    }
    if (colours.direct && colours.plain(SEPARATOR)) {
        ColouredText shown(run, colours.green);
        shown.text(SEPARATOR, sizeof SEPARATOR - 1);
        shown.end();
    } else {
        od_printf("`bright green`                                -=-=-=-=-=-\n\r");
    }
}

}  // namespace

void display_heading() {
    od_printf("`bright yellow`The last few callers to `bright red`%s`bright yellow` had this to say...\n\r",
              shown_system_name().c_str());
    // The heading goes out now: the caller has it while the wall is read
    // and shown, and nothing gathered waits behind the wall's lock.
    line_flush();
}

void display_wall() {
    StoreResult read;
    std::vector<LQUIPDATA> wall = wall_read(&read);
    if (!read.ok()) {
        std::string entry = "Wall not read: " + read.reason;
        od_log_write(entry.c_str());
    }
    // The viewer is the session's caller, the same for every record.
    const SessionViewer shown_viewer = session_viewer();
    const Viewer viewer = shown_viewer;
    RecordColours colours(viewer);
    std::string line, run;
    line.reserve(256);
    run.reserve(256);
    for (const LQUIPDATA &record : wall) {
        wall_state().current = record;
        show_record(record, viewer, colours, line, run);
    }

    od_log_write("Display mode");
    press_any_key();
}

void display() {
    display_heading();
    display_wall();
}

void press_any_key() {
    od_printf("<Press any key>");
    // The wall is on its way before the key is waited for: what follows
    // (the ending's files and log) is no reason for the caller to wait for
    // it. A key typed ahead waits for nothing: the wall leaves with the
    // session's last line, in one write the fewer.
    if (input_queue_empty()) line_flush();
    od_get_key(1);
    od_printf("\n\r");
}
