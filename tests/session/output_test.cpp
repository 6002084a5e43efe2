// Colour descriptions, attribute changes and the send operations, checked by
// what a caller really receives: each case runs in a child whose standard
// input and output are a pseudo-terminal, opens the caller's line there as a
// BBS would hand it over, prints, and reports back what the local screen
// shows. The parent reads the master side byte for byte.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "session/charset.h"
#include "session/control.h"
#include "session/input.h"
#include "session/kernel.h"
#include "session/output.h"
#include "session_test_support.h"
#include "support/pty_session.h"

using namespace session_test;

namespace {

// Picks the two terminal flags a session opens with, as open_test_session below maps them; plain
// is the case with neither.
enum class Term { plain, ansi, avatar };

constexpr char ESC = '\x1b';
// What a BBS session looks like once it is open, without reading a drop
// file: the door's state as the opening leaves it, supervision kept quiet.
void open_test_session(Term term, uint32_t baud) {
    // The two comparisons make at most one flag true, so plain passes false for both. A baud of 0
    // gives a local session, for which LocalSessionSendsNothingButColoursTheScreen expects an
    // empty line.
    session_test::open_test_session(baud, term == Term::ansi, term == Term::avatar);
}

// Characters and attributes of the first cells of a screen row.
std::string screen_cells(int row, int count) {
    // A cell takes four characters here: the character, two hex digits and a blank, so a bright
    // red H reads "H0C ". ScreenClear cuts its report at 8 because it asks for two cells.
    std::string out;
    for (int col = 1; col <= count; ++col) {
        char cell[8];
        // The column comes first and both coordinates count from 1, the reverse of this function's
        // own order of row and count.
        ScreenCell c = screen_cell(col, row);
        // A space stays a space, so a blank cell reads " 07 " and can be told from an unprintable
        // character, which becomes a dot. With the terminator this needs five bytes of the eight.
        std::snprintf(cell, sizeof cell, "%c%02X ", c.ch >= 32 && c.ch < 127 ? c.ch : '.', c.attr);
        out += cell;
    }
    return out;
}

// What the parent knows after a child has ended. status is filled in whatever happened; line and
// report stay empty when the child's output holds no report.
struct ChildRun {
    std::string line;    // what the caller received
    std::string report;  // what the child reported
    ExitStatus status;
};

// Runs body in a child on a pseudo-terminal with the line open at 38400 bps
// (the session itself says whether it uses it). body returns its report.
ChildRun run_on_line(const std::function<std::string()> &body) {
    // The lambda refers to body instead of copying it, which holds because await_report is called
    // before this function returns.
    auto session = fork_on_line([&body](int) { return body(); });
    ChildRun run;
    ChildReport r = await_report(*session);
    run.status = r.status;
    // Without a report, line is left empty as well, so a case that expects nothing on the line
    // must also compare a report that is not empty, or a dead child would pass for a silent one.
    if (r.open == std::string::npos) return run;
    // The child's report follows the session's own output on the same stream; r.open is where it
    // begins, so the bytes before it are what the caller received.
    run.line = r.output.substr(0, r.open);
    run.report = r.report;
    return run;
}

std::string sgr(const std::string &params) { return std::string(1, ESC) + "[" + params + "m"; }
// The attribute is appended as a single char after the two lead bytes, so even an attribute of 0
// would be kept and not end the string.
std::string avt(uint8_t attr) { return std::string("\x16\x01") + static_cast<char>(attr); }

// --- colour descriptions --------------------------------------------------

class ColourDescription : public ::testing::Test {
protected:
    // With baud 0 these cases need no pseudo-terminal and run in the test process itself, where
    // they can look at colour_end_pos directly.
    void SetUp() override { open_test_session(Term::ansi, 0); }
    void TearDown() override { close_test_session(); }
};

TEST_F(ColourDescription, WordsGiveTheirAttribute) {
    struct Case {
        const char *text;
        uint8_t attr;
    };
    const std::string forty(40, 'X');
    const std::string blue_forty = "blue " + forty + " red";
    const Case cases[] = {
        {"BLUE", 0x01},
        {"Blue", 0x01},
        {"blue", 0x01},
        {"on blue", 0x01},
        {"red green blue", 0x14},
        {"yellow", 0x06},
        {"brown", 0x06},
        {"bright yellow", 0x0E},
        {"grey", 0x07},
        {"white", 0x07},
        {"black", 0x00},
        {"bright black", 0x08},
        {"flashing", 0x87},
        {"purple", 0x07},
        {"bright purple", 0x0F},
        {"bright white on blue", 0x1F},
        {"blue bright", 0x09},
        {"flashing bright white on white", 0xFF},
        {"  \tcyan\t on   red  ", 0x43},
        {"", 0x07},
        {forty.c_str(), 0x07},
        {blue_forty.c_str(), 0x41},
        // an overlong word is cut before it is compared, and matches nothing
        {"GREENGREENGREENGREENGREENGREENGREENGREENGREEN", 0x07},
    };
    for (const Case &c : cases) {
        session_state().colour_check_char = 0;
        EXPECT_EQ(od_colour_config(c.text), c.attr) << "description \"" << c.text << "\"";
        ASSERT_NE(colour_end_pos, nullptr);
        EXPECT_EQ(*colour_end_pos, '\0') << c.text;
    }
}

TEST_F(ColourDescription, StopsAtTheCheckCharacter) {
    session_state().colour_check_char = '`';
    const char *text = "bright red`rest blue";
    EXPECT_EQ(od_colour_config(text), 0x0C);
    EXPECT_EQ(colour_end_pos, text + 10);
    const char *glued = "green`";
    EXPECT_EQ(od_colour_config(glued), 0x02);
    EXPECT_EQ(colour_end_pos, glued + 5);
    session_state().colour_check_char = 0;
    EXPECT_EQ(od_colour_config("bright red`rest blue"), 0x09)
        << "without a check character the backtick belongs to the word red`rest";
}

// A word matches a stored one whole: not a stored word it begins or ends
// with, not one stored in small letters, and a stored word that fills its
// field to the last byte (no terminator) matches at that full width.
TEST_F(ColourDescription, ConfiguredWordsMatchWhole) {
    const std::string full(sizeof od_control.od_colour_names[1], 'Q');
    std::memcpy(od_control.od_colour_names[1], full.data(), full.size());
    copy_field(od_control.od_colour_names[2], "gras");
    copy_field(od_control.od_colour_names[3], "CYANIC");
    struct Case {
        std::string text;
        uint8_t attr;
    } cases[] = {
        {full, 0x01},
        {std::string(full.size() - 1, 'q'), 0x07},
        {full + "q", 0x07},
        {"gras", 0x07},
        {"GRAS", 0x07},
        {"cyan", 0x07},
        {"cyanic", 0x03},
        {"cyanicx", 0x07},
        {"bl", 0x07},
        {"bright cyanic on " + full, 0x1B},
    };
    for (const Case &c : cases) {
        session_state().colour_check_char = 0;
        EXPECT_EQ(od_colour_config(c.text.c_str()), c.attr) << "description \"" << c.text << "\"";
    }
    for (int i : {1, 2, 3}) od_control.od_colour_names[i][0] = '\0';
    output_fill_colour_names();
}

TEST_F(ColourDescription, ConfiguredWordsReplaceTheDefaults) {
    // The index into od_colour_names is the colour number, so whatever word stands in entry 4
    // gives 0x04. The default word then means nothing, and "red" falls back to 0x07.
    copy_field(od_control.od_colour_names[4], "ROUGE");
    EXPECT_EQ(od_colour_config("rouge"), 0x04);
    EXPECT_EQ(od_colour_config("red"), 0x07);
    // An empty entry is one that output_fill_colour_names must fill with its default; the entry is
    // emptied first because "ROUGE" would count as configured.
    od_control.od_colour_names[4][0] = '\0';
    output_fill_colour_names();
    EXPECT_STREQ(od_control.od_colour_names[4], "RED");
    EXPECT_STREQ(od_control.od_colour_names[11], "FLASHING");
}

// --- attribute changes as the caller receives them -----------------------

struct Step {
    const char *printed;
    uint8_t attr;
    // What this step sends after the steps before it, not what it would send alone; moving or
    // removing a step changes what its successors must expect.
    std::string ansi;
    std::string avatar;
};

const std::vector<Step> &example_steps() {
    // The list runs from an unknown attribute, so the first step needs the full form. 0x0E to 0x0B
    // changes the foreground alone and sends "36"; 0x0B to 0x02 loses bright, which can't be
    // switched off singly, so the form starting with 0 returns. 0x1F to 0x8C gains flashing and
    // keeps bright, hence "5;31;40" with no 1. The repeated step sends nothing.
    static const std::vector<Step> steps = {
        {"`bright yellow`", 0x0E, sgr("0;1;33;40"), avt(0x0E)},
        {"`bright cyan`", 0x0B, sgr("36"), avt(0x0B)},
        {"`green`", 0x02, sgr("0;32;40"), avt(0x02)},
        {"`bright white on blue`", 0x1F, sgr("1;37;44"), avt(0x1F)},
        {"`flashing bright red`", 0x8C, sgr("5;31;40"), avt(0x8C)},
        {"`flashing bright red`", 0x8C, "", ""},
        {"`bright red`", 0x0C, sgr("0;1;31;40"), ""},
    };
    return steps;
}

TEST(AttributeOutput, ExamplesReachAnAnsiCallerByteForByte) {
    ChildRun run = run_on_line([] {
        open_test_session(Term::ansi, 38400);
        std::string attrs;
        for (const Step &s : example_steps()) {
            od_printf("%s", s.printed);
            char buf[8];
            // Cut to a byte so that it prints as the same two hex digits the parent builds below
            // from s.attr.
            std::snprintf(buf, sizeof buf, "%02X ", static_cast<uint8_t>(od_control.od_cur_attrib));
            attrs += buf;
        }
        return attrs;
    });
    std::string expected, attrs;
    for (const Step &s : example_steps()) {
        expected += s.ansi;
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02X ", s.attr);
        attrs += buf;
    }
    EXPECT_EQ(run.line, expected);
    EXPECT_EQ(run.report, attrs);
}

TEST(AttributeOutput, ExamplesReachAnAvatarCallerOnlyWhenChanged) {
    ChildRun run = run_on_line([] {
        open_test_session(Term::avatar, 38400);
        for (const Step &s : example_steps()) od_printf("%s", s.printed);
        return std::string();
    });
    // The expectation is worked out from the attributes: a step counts when it differs from the
    // one before it. The seven steps hold 0x8C twice in a row, so six sequences of three bytes
    // remain.
    std::string expected;
    uint8_t last = 0;
    // Makes the first step count whatever last starts with, since the caller's attribute is not
    // known at that point.
    bool any = false;
    for (const Step &s : example_steps()) {
        if (!any || s.attr != last) expected += avt(s.attr);
        last = s.attr;
        any = true;
    }
    EXPECT_EQ(run.line, expected);
}

TEST(AttributeOutput, FormsOfTheAnsiSequence) {
    struct Case {
        // A from of -1 means the caller's attribute is not known, which calls for the full form; a
        // to of -1 asks for no change, so nothing is sent and the attribute stays.
        int16_t from;
        int16_t to;
        std::string sent;
        int16_t after;
    };
    // The short form names just what changed, in the order flashing, bright, foreground,
    // background; the full form starts with 0 and names both colours. Colour numbers are not the
    // ANSI digits, since red and blue trade places: the background 1 of 0x17 is sent as 44, and
    // the foreground 4 of 0x8C as 31.
    const Case cases[] = {
        {-1, 0x07, sgr("0;37;40"), 0x07},
        {-1, 0xFF, sgr("0;5;1;37;47"), 0xFF},
        {0x07, 0x07, "", 0x07},
        {0x07, 0x87, sgr("5"), 0x87},
        {0x87, 0x07, sgr("0;37;40"), 0x07},  // losing flashing needs the full form
        {0x0F, 0x07, sgr("0;37;40"), 0x07},  // so does losing bright
        {0x07, 0x0F, sgr("1"), 0x0F},
        {0x07, 0x70, sgr("30;47"), 0x70},
        {0x07, 0x17, sgr("44"), 0x17},
        {0x01, 0x8F, sgr("5;1;37"), 0x8F},
        {0x1F, -1, "", 0x1F},
        // a byte of 0x80 or more widened with its sign still names its attribute
        {-1, static_cast<int16_t>(static_cast<int8_t>(0x8C)), sgr("0;5;1;31;40"), 0x8C},
        {0x8C, static_cast<int16_t>(static_cast<int8_t>(0x8C)), "", 0x8C},
        {-1, static_cast<int16_t>(static_cast<int8_t>(0xFE)), sgr("0;5;1;33;47"), 0xFE},
    };
    for (const Case &c : cases) {
        ChildRun run = run_on_line([&c] {
            open_test_session(Term::ansi, 38400);
            // Written directly, so that nothing is sent for it and the line holds the output of
            // od_set_attrib alone.
            od_control.od_cur_attrib = c.from;
            od_set_attrib(c.to);
            char buf[16];
            // Printed in decimal with its sign, so a widened 0x8C that was stored as it came would
            // show as -116 where 140 is expected.
            std::snprintf(buf, sizeof buf, "%d", od_control.od_cur_attrib);
            return std::string(buf);
        });
        EXPECT_EQ(run.line, c.sent) << "from " << c.from << " to " << c.to;
        EXPECT_EQ(run.report, std::to_string(c.after)) << "from " << c.from << " to " << c.to;
    }
}

TEST(AttributeOutput, PlainCallerGetsTextOnlyAndTheScreenKeepsOneColour) {
    ChildRun run = run_on_line([] {
        open_test_session(Term::plain, 38400);
        od_control.od_colour_char = static_cast<char>(0x80);
        // The descriptions and the escape with its attribute byte must vanish from a plain
        // caller's text and not merely lose their effect.
        od_printf("`bright red`Hi `green on blue`there\x80\x1e!");
        od_set_attrib(0x4E);
        od_printf("x");
        return screen_cells(1, 10) + "cur=" + std::to_string(od_control.od_cur_attrib);
    });
    EXPECT_EQ(run.line, "Hi there!x");
    // The ten cells stay 07 and od_cur_attrib stays -1: for a plain caller neither od_printf nor
    // od_set_attrib records an attribute.
    EXPECT_EQ(run.report, "H07 i07  07 t07 h07 e07 r07 e07 !07 x07 cur=-1");
}

TEST(AttributeOutput, LocalSessionSendsNothingButColoursTheScreen) {
    for (Term term : {Term::ansi, Term::avatar}) {
        ChildRun run = run_on_line([term] {
            open_test_session(term, 0);
            // The last sequence sets 0x12, and the two calls after it name no colour, so their
            // characters must show in 12 as well.
            od_printf("`bright red`Hi`green on blue`yo");
            od_disp_str("!");
            od_putch('?');
            return screen_cells(1, 6);
        });
        EXPECT_EQ(run.line, "") << "terminal " << static_cast<int>(term);
        EXPECT_EQ(run.report, "H0C i0C y12 o12 !12 ?12 ") << "terminal " << static_cast<int>(term);
    }
}

// --- od_printf ------------------------------------------------------------

TEST(FormattedOutput, SequencesAndEscapes) {
    struct Case {
        const char *name;
        char delimiter;
        char escape;
        std::string text;
        std::string sent;
    };
    const std::string grey = sgr("0;37;40");
    const Case cases[] = {
        {"plain text", '`', static_cast<char>(0x80), "Hello, world.\n\r", "Hello, world.\n\r"},
        {"lone trailing delimiter", '`', 0, "Hello`", "Hello"},
        {"unclosed sequence", '`', 0, "Hello `bright red world", "Hello " + sgr("0;1;31;40")},
        {"empty sequence", '`', 0, "``x", grey + "x"},
        {"two sequences in a row", '`', 0, "`red``blue`x", sgr("0;31;40") + sgr("34") + "x"},
        {"sequence ends the text", '`', 0, "a`red`", "a" + sgr("0;31;40")},
        {"tilde delimiter", '~', 0, "~bright cyan~For example...~bright white~`2This is `4way `9cool! ",
         sgr("0;1;36;40") + "For example..." + sgr("37") + "`2This is `4way `9cool! "},
        {"escape 0x80 0x1E", '`', static_cast<char>(0x80), "\x80\x1eHi", sgr("0;1;33;44") + "Hi"},
        {"escape at the end", '`', static_cast<char>(0x80), "Hi\x80", "Hi"},
        {"escaped byte at the end", '`', static_cast<char>(0x80), "Hi\x80\x1e", "Hi" + sgr("0;1;33;44")},
        {"escaped 0x8C is flashing bright red", '`', static_cast<char>(0x80), "\x80\x8cX", sgr("0;5;1;31;40") + "X"},
        {"escaped 0xFF sets 0xFF", '`', static_cast<char>(0x80), "\x80\xffX", sgr("0;5;1;37;47") + "X"},
        {"at sign prints with escape 0x80", '`', static_cast<char>(0x80), "a@b", "a@b"},
        {"at sign escapes when it is the escape", '`', '@', "a@\x0c" "b", "a" + sgr("0;1;31;40") + "b"},
        {"both off", 0, 0, "`red`\x80", "`red`\x80"},
        {"escape only", 0, static_cast<char>(0x80), "`red`\x80\x02", "`red`" + sgr("0;32;40")},
    };
    for (const Case &c : cases) {
        ChildRun run = run_on_line([&c] {
            open_test_session(Term::ansi, 38400);
            od_control.od_colour_delimiter = c.delimiter;
            od_control.od_colour_char = c.escape;
            od_printf("%s", c.text.c_str());
            return std::string(1, session_state().colour_check_char == 0 ? '0' : 'x');
        });
        EXPECT_EQ(run.line, c.sent) << c.name;
        EXPECT_EQ(run.report, "0") << c.name << ": colour_check_char left set";
    }
}

TEST(FormattedOutput, ColourInsideInsertedTextIsApplied) {
    ChildRun run = run_on_line([] {
        open_test_session(Term::ansi, 38400);
        od_control.od_colour_char = static_cast<char>(0x80);
        // The sequence is part of the inserted string when the width is applied: "`green`Al" has
        // nine characters, more than the six asked for, so no padding follows and the caller sees
        // "Al|".
        od_printf("%-6s|%d|%s", "`green`Al", 42, "J\x80\x1eo");
        return std::string();
    });
    // The escaped 0x1E follows 0x02, so bright, foreground and background all change, but nothing
    // is lost and the short form will do.
    EXPECT_EQ(run.line, sgr("0;32;40") + "Al|42|J" + sgr("1;33;44") + "o");
}

TEST(FormattedOutput, RunBetweenSequencesGoesOutInOneWrite) {
    const std::string run_text(300, 'r');
    ChildRun run = run_on_line([&run_text] {
        open_test_session(Term::ansi, 38400);
        // Counters are compared as differences, since opening the session may already have written
        // to the line.
        const LineStats before = line_stats();
        od_printf("`red`%s`blue`", run_text.c_str());
        const LineStats printed = line_stats();
        // Read before the flush, while the output still waits to be written.
        const size_t gathered = line_gathered();
        line_flush();
        const LineStats after = line_stats();
        return std::to_string(printed.write_calls - before.write_calls) + " " + std::to_string(gathered) + " " +
               std::to_string(after.write_calls - printed.write_calls) + " " +
               std::to_string(after.bytes - before.bytes);
    });
    const std::string expected = sgr("0;31;40") + run_text + sgr("34");
    EXPECT_EQ(run.line, expected);
    // gathered whole while printing, then one write for the sequences and the run
    const std::string size = std::to_string(expected.size());
    // The sequences take 10 and 5 bytes around the run of 300, so the report reads "0 315 1 315":
    // no write while printing, 315 bytes gathered, one write, 315 bytes sent.
    EXPECT_EQ(run.report, "0 " + size + " 1 " + size);
}

TEST(FormattedOutput, LongTextIsSentWholeAndUnchanged) {
    std::string text;
    // The line numbers make each part of the text differ, so a piece lost, repeated or out of
    // place shows; the resize then cuts it to exactly 2000 bytes. Printed twice, it makes one
    // formatted text of over 4000.
    for (int i = 0; text.size() < 2000; ++i) text += "line " + std::to_string(i) + " of a long text\n\r";
    text.resize(2000);
    for (bool with_colour : {false, true}) {
        ChildRun run = run_on_line([&text, with_colour] {
            open_test_session(Term::ansi, 38400);
            if (with_colour)
                od_printf("`green`%s`red`%s", text.c_str(), text.c_str());
            else
                od_printf("%s%s", text.c_str(), text.c_str());
            // the grown buffer serves shorter texts afterwards
            od_printf("%s", "end");
            return std::string();
        });
        const std::string expected = with_colour ? sgr("0;32;40") + text + sgr("31") + text + "end"
                                                 : text + text + "end";
        EXPECT_EQ(run.line.size(), expected.size()) << "colour " << with_colour;
        // Compared through EXPECT_TRUE so that a mismatch doesn't print both long texts.
        EXPECT_TRUE(run.line == expected) << "colour " << with_colour;
    }
}

// A text whose colours are known shows as the same text written with its
// descriptions: the same bytes to every kind of caller (the attribute
// forms, the runs, the changes left out where nothing changed), the same
// cells on the local screen, and the check character put back.
TEST(FormattedOutput, KnownColoursShowAsTheirDescriptions) {
    struct Piece {
        const char *description;  // nullptr: text joined to the run before
        const char *text;
    };
    struct Case {
        const char *name;
        std::vector<Piece> pieces;
    };
    const Case cases[] = {
        {"one colour", {{"bright cyan", "Caller Number 1   Somewhere\n\r"}}},
        {"pieces joined into one run", {{"bright green", "Hi "}, {nullptr, "Sam"}, {nullptr, " of QUIP"}}},
        {"bright to dim takes the full form", {{"bright red", "a"}, {"red", "b"}, {"blue", "c"}}},
        {"the same colour twice sends nothing", {{"green", "x"}, {"green", "y"}, {"flashing yellow", "z"}}},
        {"empty runs between colours", {{"grey", ""}, {"bright white", ""}, {"magenta", "end\n\r"}}},
        {"nothing after the last colour", {{"cyan", "text"}, {"bright blue", ""}}},
    };
    for (Term term : {Term::plain, Term::ansi, Term::avatar}) {
        for (const Case &c : cases) {
            const auto shown = [&c, term](bool known) {
                return run_on_line([&c, term, known] {
                    open_test_session(term, 38400);
                    od_control.od_colour_char = static_cast<char>(0x80);
                    if (known) {
                        std::string run;
                        ColouredText text(run, ColouredText::described(c.pieces[0].description));
                        for (size_t i = 0; i < c.pieces.size(); ++i) {
                            if (i > 0 && c.pieces[i].description != nullptr)
                                text.colour(ColouredText::described(c.pieces[i].description));
                            text.text(c.pieces[i].text, std::strlen(c.pieces[i].text));
                        }
                        text.end();
                    } else {
                        std::string described;
                        for (const Piece &p : c.pieces) {
                            if (p.description != nullptr) described += std::string("`") + p.description + "`";
                            described += p.text;
                        }
                        output_print(described.c_str());
                    }
                    line_flush();
                    return screen_cells(1, 12) + "|" + screen_cells(2, 4) + "|" +
                           std::to_string(screen_attrib()) +
                           (session_state().colour_check_char == 0 ? "" : " check left set");
                });
            };
            const ChildRun described = shown(false);
            const ChildRun known = shown(true);
            const std::string where = std::string(c.name) + ", terminal " + std::to_string(static_cast<int>(term));
            EXPECT_FALSE(described.line.empty()) << where;
            EXPECT_EQ(known.line, described.line) << where;
            EXPECT_EQ(known.report, described.report) << where;
        }
    }
}

// --- send operations ------------------------------------------------------

TEST(SendOperations, BytesPassUnchangedAndEchoAsAsked) {
    ChildRun run = run_on_line([] {
        open_test_session(Term::ansi, 38400);
        const LineStats before = line_stats();
        // The length is given, so the zero byte inside the block is data and must reach the
        // caller.
        od_disp("ab\0c", 4, 0);  // not shown locally
        od_disp("\r\nXY", 4, 1);
        od_disp_str("\n\rZ");
        const LineStats blocks = line_stats();
        od_putch('!');
        od_putch('\x07');
        line_flush();
        const LineStats after = line_stats();
        return screen_cells(1, 3) + "|" + screen_cells(2, 3) + "|" + screen_cells(3, 3) + "|" +
               std::to_string(blocks.write_calls - before.write_calls) + "|" +
               std::to_string(after.write_calls - blocks.write_calls);
    });
    // The count of 13 (4 + 4 + 3 + 1 + 1) is needed because the literal holds a zero byte, at
    // which a string built without a length would end.
    EXPECT_EQ(run.line, std::string("ab\0c\r\nXY\n\rZ!\x07", 13));
    // the local screen shows each block at once; the caller gets them all
    // in the one write of the flush
    EXPECT_EQ(run.report, " 07  07  07 |X07 Y07  07 |Z07 !07  07 |0|1");
}

// A caller who takes UTF-8 gets each CP437 character of the text as its
// UTF-8 form, by every send operation; the attribute commands among the text
// go as they are (AVATAR's binary attribute byte included), and the local
// screen keeps the CP437 bytes.
TEST(SendOperations, AUtf8CallerGetsTheFormsOfTheText) {
    const Term terms[] = {Term::ansi, Term::avatar};
    for (Term term : terms) {
        SCOPED_TRACE(term == Term::ansi ? "ANSI" : "AVATAR");
        ChildRun run = run_on_line([term] {
            open_test_session(term, 38400);
            charset_use(CHARSET_UTF8);
            od_control.od_colour_char = static_cast<char>(0x80);
            od_printf("K\x94ln \x80\x9F\xB0\xB1\xB2|");
            od_disp("\xDA\xC4", 2, 1);
            od_disp_str("\xBF");
            od_putch('\xFF');
            line_flush();
            return screen_cells(1, 6);
        });
        const std::string attr = term == Term::ansi ? sgr("0;5;1;37;44") : avt(0x9F);
        EXPECT_EQ(run.line, "Köln " + attr + "░▒▓|┌─┐\u00A0");
        EXPECT_EQ(run.report, "K07 .07 l07 n07  07 .9F ");
    }
}

uint32_t fake_now;
int clock_reads;
uint32_t read_fake_now() {
    ++clock_reads;
    return fake_now;
}

// A character is no block of its own: od_putch reads no clock and runs a
// pass only when one is due (the line handed bytes over, news of the
// caller, a signal), never for the time since the last one; the next output
// operation runs its pass as usual. Every pass reads the wall clock.
TEST(SendOperations, PutchRunsNoPassAndReadsNoClockOfItsOwn) {
    open_test_session(Term::ansi, 0);
    fake_now = static_cast<uint32_t>(time(nullptr));
    clock_set_source(read_fake_now);
    od_kernel();
    ASSERT_GT(clock_reads, 0) << "a pass read no clock, so this test cannot see passes";
    fake_now += 2;  // long after the last pass
    clock_reads = 0;
    for (int i = 0; i < 200; ++i) od_putch('x');
    EXPECT_EQ(clock_reads, 0) << "a pass ran or the clock was read for a character";
    od_printf("y");
    EXPECT_GT(clock_reads, 0) << "an output operation ran no pass";
    clock_set_source(nullptr);
    EXPECT_EQ(screen_row_text(1).substr(0, 2), "xx");
    close_test_session();
}

// --- screen clear ---------------------------------------------------------

TEST(ScreenClear, PreferenceTerminalAndAttribute) {
    struct Case {
        const char *name;
        Term term;
        uint8_t user_attribute;
        uint8_t extended_info;
        uint8_t info_type;
        uint8_t rip;
        // The attribute in force before the clear. A clear sends it again in full even though it
        // hasn't changed, and a -1 has nothing to send.
        int16_t cur_attrib;
        std::string sent;  // empty: nothing happens
    };
    // The clear is held back when user_attribute lacks 0x02 and the preference is known, which
    // takes od_extended_info set or od_info_type 9. With neither, the lack of the bit is not
    // trusted and the screen is cleared. For a RIPscrip caller the reset strings go out before the
    // form feed, on a plain terminal too.
    const Case cases[] = {
        {"preference off, from EXITINFO", Term::ansi, 0, 1, 0, 0, 0x1F, ""},
        {"preference off, custom drop file", Term::ansi, 4, 0, 9, 0, 0x1F, ""},
        {"preference off but not known", Term::ansi, 0, 0, 0, 0, 0x1F, "\x0c" + sgr("0;1;37;44")},
        {"preference on", Term::ansi, 2, 1, 9, 0, 0x1F, "\x0c" + sgr("0;1;37;44")},
        {"attribute not known yet", Term::ansi, 2, 0, 0, 0, -1, "\x0c"},
        {"RIPscrip", Term::ansi, 2, 0, 0, 1, 0x07, "!|*!|w0000270M12\x0c" + sgr("0;37;40")},
        {"AVATAR resends the same attribute", Term::avatar, 2, 0, 0, 0, 0x1F, "\x0c" + avt(0x1F)},
        {"plain", Term::plain, 2, 0, 0, 0, -1, "\x0c"},
        {"plain RIPscrip", Term::plain, 2, 0, 0, 1, -1, "!|*!|w0000270M12\x0c"},
    };
    for (const Case &c : cases) {
        ChildRun run = run_on_line([&c] {
            open_test_session(c.term, 38400);
            // Puts something on the screen for the clear to remove; being sent as well, it heads
            // the expected line.
            od_disp("Hi", 2, 1);
            od_control.user_attribute = c.user_attribute;
            od_control.od_extended_info = c.extended_info;
            od_control.od_info_type = c.info_type;
            od_control.user_rip = c.rip;
            // Set last and directly, so that the "Hi" before it is shown in 07 and no sequence
            // goes out ahead of od_clr_scr.
            od_control.od_cur_attrib = c.cur_attrib;
            od_clr_scr();
            return screen_cells(1, 2) + std::to_string(od_control.od_cur_attrib);
        });
        EXPECT_EQ(run.line, "Hi" + c.sent) << c.name;
        const bool cleared = !c.sent.empty();
        EXPECT_EQ(run.report.substr(0, 8), cleared ? " 07  07 " : "H07 i07 ") << c.name;
        // The rest of the report is the attribute in decimal, 31 for 0x1F. It must be the case's
        // own value whether or not the screen was cleared.
        EXPECT_EQ(run.report.substr(8), std::to_string(c.cur_attrib)) << c.name;
    }
}

}  // namespace
