// The local screen: what the cells hold after output, as tables of cases.
#include "platform/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives the text screen through its output, cursor, window and scrolling calls, then reads back
// the cells, attributes and cursor. The screen is one shared state behind free functions, so each
// test starts from a reset, and the table tests reset again for each case. Rows are compared as
// full-width strings: expected text is filled with blanks to the screen width, so stray characters
// to the right of it fail too. Where a test needs known content, it labels the rows before it sets
// the window and cursor.
std::string padded(const std::string &s) {
    std::string row = s.substr(0, SCREEN_COLS);
    row.resize(SCREEN_COLS, ' ');
    return row;
}

// Row r holds "r" followed by its number, so that scrolling shows which row
// went where.
void label_rows(int first, int last) {
    for (int r = first; r <= last; ++r) {
        std::string label = "row" + std::to_string(r);
        // Columns count from 1, hence i + 1. Cells are written directly because that leaves the
        // cursor alone, so labelling cannot upset a cursor position under test.
        for (size_t i = 0; i < label.size(); ++i) screen_put_cell(static_cast<int>(i) + 1, r, static_cast<uint8_t>(label[i]), 0x07);
    }
}

// The bell hook is cleared before and after each test, so a counter installed by one test is not
// still called in the next.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen_set_bell_hook(nullptr);
        // Later tests rely on this to undo a hidden cursor, a narrowed window or scrolling
        // switched off by an earlier one.
        screen_reset();
    }
    void TearDown() override { screen_set_bell_hook(nullptr); }
};

TEST_F(ScreenTest, StartsBlankInGreyOnBlack) {
    EXPECT_EQ(screen_attrib(), 0x07);
    EXPECT_EQ(screen_col(), 1);
    EXPECT_EQ(screen_row(), 1);
    ScreenWindow w = screen_window();
    EXPECT_EQ(w.left, 1);
    EXPECT_EQ(w.top, 1);
    EXPECT_EQ(w.right, 80);
    EXPECT_EQ(w.bottom, 25);
    EXPECT_TRUE(screen_cursor_visible());
    for (int r = 1; r <= SCREEN_ROWS; ++r)
        for (int c = 1; c <= SCREEN_COLS; ++c) {
            ScreenCell cell = screen_cell(c, r);
            // ASSERT stops at the first wrong cell; with EXPECT a bad reset could report all 2000.
            ASSERT_EQ(cell.ch, ' ') << c << "," << r;
            ASSERT_EQ(cell.attr, 0x07) << c << "," << r;
        }
}

// Window, cursor and row numbers are 1-based screen coordinates. Only the rows listed in the last
// field are compared, and an empty string there means a wholly blank row.
struct OutputCase {
    const char *name;
    ScreenWindow window;
    int col, row;                 // cursor before the output
    bool scrolling;
    bool label;                   // label rows 1..25 first
    std::string bytes;
    int want_col, want_row;
    std::vector<std::pair<int, std::string>> rows;  // whole rows expected
};

// In the wrap case, ABC fills columns 78 to 80 and DE lands in columns 1 and 2 of the next row,
// leaving the cursor at 3. In the 1..23 wrap case, "a" is drawn at column 80 of row 23 and the
// scroll then carries it to row 22, so "b" starts the new row 23. In the last case LF keeps column
// 3 on row 25, so "q" replaces the "w" of the label and gives "roq25".
const std::vector<OutputCase> output_cases = {
    {"plain text", {1, 1, 80, 25}, 1, 1, true, false, "Hello", 6, 1, {{1, "Hello"}}},
    {"wraps at column 80", {1, 1, 80, 25}, 78, 1, true, false, "ABCDE", 3, 2, {{1, std::string(77, ' ') + "ABC"}, {2, "DE"}}},
    {"writing column 80 moves the cursor to the next line", {1, 1, 80, 25}, 80, 3, true, false, "X", 1, 4,
     {{3, std::string(79, ' ') + "X"}, {4, ""}}},
    {"LF moves down and keeps the column", {1, 1, 80, 25}, 1, 1, true, false, "ab\ncd", 5, 2, {{1, "ab"}, {2, "  cd"}}},
    {"CR goes to the window's first column", {5, 1, 80, 25}, 5, 1, true, false, "abc\rX", 6, 1, {{1, "    Xbc"}}},
    {"text ends its lines with LF CR", {1, 1, 80, 25}, 1, 1, true, false, "one\n\rtwo\n\r", 1, 3, {{1, "one"}, {2, "two"}}},
    {"BS moves back one column", {1, 1, 80, 25}, 1, 1, true, false, "abc\b\bX", 3, 1, {{1, "aXc"}}},
    {"BS stops at the screen's left edge", {1, 1, 80, 25}, 1, 2, true, false, "\b\bX", 2, 2, {{2, "X"}}},
    {"BS stops at the window's left edge", {10, 1, 70, 25}, 11, 1, true, false, "\b\b\bX", 11, 1, {{1, std::string(9, ' ') + "X"}}},
    {"BEL draws nothing", {1, 1, 80, 25}, 1, 1, true, false, "a\ab", 3, 1, {{1, "ab"}}},
    {"control bytes other than BEL BS LF CR are glyphs", {1, 1, 80, 25}, 1, 1, true, false,
     std::string("\x01\x1b[0m\x0c\x00", 7), 8, 1, {{1, std::string("\x01\x1b[0m\x0c\x00", 7)}}},
    {"wraps at the window's right edge", {1, 1, 40, 25}, 39, 1, true, false, "abcd", 3, 2,
     {{1, std::string(38, ' ') + "ab"}, {2, "cd"}}},
    {"a run wraps at every edge of a narrow window, controls and all", {11, 1, 20, 25}, 11, 1, true, false,
     "abcdefghijKLMNOPQRST12\n\rxy", 13, 4,
     {{1, std::string(10, ' ') + "abcdefghij"}, {2, std::string(10, ' ') + "KLMNOPQRST"}, {3, std::string(10, ' ') + "12"},
      {4, std::string(10, ' ') + "xy"}}},
    {"a cursor right of the window writes on and wraps at the screen's edge", {1, 1, 40, 25}, 78, 1, true, false, "abcd", 2,
     2, {{1, std::string(77, ' ') + "abc"}, {2, "d"}}},
    {"LF at the bottom of a 1..23 window scrolls it and leaves rows 24 and 25", {1, 1, 80, 23}, 1, 23, true, true, "\nZ", 2, 23,
     {{1, "row2"}, {22, "row23"}, {23, "Z"}, {24, "row24"}, {25, "row25"}}},
    {"wrap at the bottom right of a 1..23 window scrolls inside it", {1, 1, 80, 23}, 80, 23, true, true, "ab", 2, 23,
     {{1, "row2"}, {22, std::string("row23") + std::string(74, ' ') + "a"}, {23, "b"}, {24, "row24"}}},
    {"scrolling off: writing the bottom right cell does not scroll", {1, 1, 80, 25}, 1, 25, false, true, std::string(80, '-'), 1, 25,
     {{1, "row1"}, {24, "row24"}, {25, std::string(80, '-')}}},
    {"scrolling off: LF at the bottom stays on the bottom row", {1, 1, 80, 25}, 3, 25, false, true, "\nq", 4, 25,
     {{1, "row1"}, {25, "roq25"}}},
};

TEST_F(ScreenTest, OutputTable) {
    for (const auto &tc : output_cases) {
        SCOPED_TRACE(tc.name);
        screen_reset();
        if (tc.label) label_rows(1, 25);
        // The window comes before the cursor because setting a window can move the cursor into it,
        // while the case for a cursor right of the window needs it to stay outside.
        phys_window(tc.window.left, tc.window.top, tc.window.right, tc.window.bottom);
        screen_gotoxy(tc.col, tc.row);
        // Set for every case, so that a case with scrolling off does not decide how the next one
        // behaves.
        screen_set_scrolling(tc.scrolling);
        // The length is passed explicitly because one case contains a zero byte that must be drawn
        // as a glyph rather than end the text.
        screen_write(tc.bytes.data(), tc.bytes.size());
        EXPECT_EQ(screen_col(), tc.want_col);
        EXPECT_EQ(screen_row(), tc.want_row);
        for (const auto &[row, text] : tc.rows) EXPECT_EQ(screen_row_text(row), padded(text)) << "row " << row;
    }
}

TEST_F(ScreenTest, PutchAndCputsDrawTheSameAsWrite) {
    phys_putch('a');
    phys_putch('\n');
    // LF left the cursor in column 2, so "bc" fills columns 2 and 3; CR then returns to column 1
    // and "d" completes "dbc".
    phys_cputs("bc\rd");
    EXPECT_EQ(screen_row_text(1), padded("a"));
    EXPECT_EQ(screen_row_text(2), padded("dbc"));
    // Null text draws nothing, even when a length of 5 comes with it, so the cursor stays in
    // column 2.
    phys_cputs(nullptr);
    screen_write(nullptr, 5);
    EXPECT_EQ(screen_col(), 2);
}

TEST_F(ScreenTest, TextTakesTheCurrentAttribute) {
    phys_cputs("a");
    phys_setattrib(0x1F);
    phys_cputs("b");
    // This value has its top bit set and must come back whole, both from the cell and as the
    // current attribute.
    phys_setattrib(0x8C);
    phys_cputs("c");
    EXPECT_EQ(screen_cell(1, 1).attr, 0x07);
    EXPECT_EQ(screen_cell(2, 1).attr, 0x1F);
    EXPECT_EQ(screen_cell(3, 1).attr, 0x8C);
    EXPECT_EQ(screen_attrib(), 0x8C);
}

TEST_F(ScreenTest, ScrollingBlanksTheNewLineInTheCurrentAttribute) {
    phys_window(1, 1, 80, 23);
    screen_gotoxy(1, 23);
    phys_setattrib(0x1E);
    phys_putch('\n');
    EXPECT_EQ(screen_cell(1, 23).ch, ' ');
    EXPECT_EQ(screen_cell(1, 23).attr, 0x1E);
    // Row 24 lies below the window, so it keeps the grey it got from the reset.
    EXPECT_EQ(screen_cell(1, 24).attr, 0x07);
}

TEST_F(ScreenTest, ScrollInsideANarrowWindowKeepsTheColumnsOutsideIt) {
    label_rows(1, 25);
    screen_put_cell(20, 1, 'K', 0x07);
    screen_put_cell(20, 2, 'L', 0x07);
    phys_window(1, 1, 10, 25);
    screen_gotoxy(1, 25);
    phys_putch('\n');
    // Only columns 1 to 10 move. The label "row2" rises into row 1, while K in column 20 stays
    // where it was: four letters and fifteen blanks put it there.
    EXPECT_EQ(screen_row_text(1), padded(std::string("row2") + std::string(15, ' ') + "K"));
    EXPECT_EQ(screen_row_text(2), padded(std::string("row3") + std::string(15, ' ') + "L"));
    EXPECT_EQ(screen_row_text(25), padded(""));
}

// The hook takes no arguments, so the count has to live outside the test; the test zeroes it
// before use.
int bells;
void count_bell() { ++bells; }

TEST_F(ScreenTest, BelCallsTheBellHook) {
    bells = 0;
    screen_set_bell_hook(count_bell);
    phys_cputs("\a\a");
    phys_putch(7);
    EXPECT_EQ(bells, 3);
    // Three bells have sounded, two from the string and one from the single character, and none of
    // them moved the cursor.
    EXPECT_EQ(screen_col(), 1);
    screen_set_bell_hook(nullptr);
    phys_putch(7);  // no hook: nothing happens, nothing breaks
    EXPECT_EQ(bells, 3);
}

TEST_F(ScreenTest, DirectCellWritesLeaveTheCursor) {
    screen_gotoxy(5, 5);
    screen_put_cell(80, 25, 'Z', 0x70);
    screen_put_cell(1, 24, 'S', 0xF0);
    // Written as ordinary output with scrolling on, a character in this corner would wrap and
    // scroll up a row; the direct write must leave it in row 25.
    EXPECT_EQ(screen_cell(80, 25).ch, 'Z');
    EXPECT_EQ(screen_cell(80, 25).attr, 0x70);
    EXPECT_EQ(screen_cell(1, 24).attr, 0xF0);
    EXPECT_EQ(screen_col(), 5);
    EXPECT_EQ(screen_row(), 5);
}

TEST_F(ScreenTest, OutOfRangeCoordinatesTouchNothing) {
    uint32_t g = screen_generation();
    for (auto [c, r] : std::vector<std::pair<int, int>>{{0, 1}, {81, 1}, {1, 0}, {1, 26}, {-5, -5}, {1000, 1000}}) {
        screen_put_cell(c, r, 'X', 0x4F);
        // Reading outside the screen yields a blank cell. The unchanged generation below shows
        // that the writes had no effect elsewhere either.
        EXPECT_EQ(screen_cell(c, r).ch, ' ');
    }
    EXPECT_EQ(screen_generation(), g);
    // A row off the screen gives an empty string, not a row of 80 blanks.
    EXPECT_EQ(screen_row_text(0), "");
    EXPECT_EQ(screen_row_text(26), "");

    // The cursor and the window are kept on the screen whatever is asked.
    screen_gotoxy(200, -3);
    // Each axis is limited on its own: 200 becomes column 80 and -3 becomes row 1.
    EXPECT_EQ(screen_col(), 80);
    EXPECT_EQ(screen_row(), 1);
    phys_window(-10, 0, 500, 99);
    ScreenWindow w = screen_window();
    EXPECT_EQ(w.left, 1);
    EXPECT_EQ(w.top, 1);
    EXPECT_EQ(w.right, 80);
    EXPECT_EQ(w.bottom, 25);
    phys_window(50, 10, 20, 5);  // inverted: ignored
    w = screen_window();
    EXPECT_EQ(w.left, 1);
    EXPECT_EQ(w.right, 80);
}

TEST_F(ScreenTest, WindowKeepsTheCursorInside) {
    screen_gotoxy(10, 24);
    phys_window(1, 1, 80, 23);
    EXPECT_EQ(screen_col(), 10);
    EXPECT_EQ(screen_row(), 23);
    // A cursor already inside the new window must stay put; setting a window does not send it to
    // the top left corner.
    screen_gotoxy(10, 12);
    phys_window(1, 1, 80, 23);
    EXPECT_EQ(screen_row(), 12);
}

TEST_F(ScreenTest, ClearScreenClearsTheWindowOnly) {
    label_rows(1, 25);
    phys_window(1, 1, 80, 23);
    phys_setattrib(0x17);
    screen_gotoxy(40, 12);
    phys_clrscr();
    EXPECT_EQ(screen_col(), 1);
    EXPECT_EQ(screen_row(), 1);
    for (int r = 1; r <= 23; ++r) {
        ASSERT_EQ(screen_row_text(r), padded("")) << r;
        // Column 80 is checked to show that the fill in the current attribute reaches the window's
        // right edge.
        ASSERT_EQ(screen_cell(80, r).attr, 0x17) << r;
    }
    EXPECT_EQ(screen_row_text(24), padded("row24"));
    EXPECT_EQ(screen_row_text(25), padded("row25"));
}

TEST_F(ScreenTest, ScrollUpMovesWholeRows) {
    struct Case {
        int top, bottom, lines;
        std::vector<std::pair<int, std::string>> rows;
    };
    // Scrolling 1..25 by 2 moves row 25 to row 23 and blanks the last two. Asking for 10 lines in
    // the six rows 5..10 blanks them all without touching rows 4 and 11, and 0 lines changes
    // nothing.
    const std::vector<Case> cases = {
        {1, 25, 2, {{1, "row3"}, {23, "row25"}, {24, ""}, {25, ""}}},
        {1, 24, 1, {{1, "row2"}, {23, "row24"}, {24, ""}, {25, "row25"}}},
        {5, 10, 10, {{4, "row4"}, {5, ""}, {10, ""}, {11, "row11"}}},
        {3, 3, 0, {{3, "row3"}}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.top << ".." << tc.bottom << " by " << tc.lines);
        screen_reset();
        label_rows(1, 25);
        screen_put_cell(1, 25, 'r', 0x4F);
        screen_scroll_up(tc.top, tc.bottom, tc.lines);
        for (const auto &[row, text] : tc.rows) EXPECT_EQ(screen_row_text(row), padded(text)) << "row " << row;
    }
    screen_reset();
    screen_put_cell(1, 25, 'x', 0x4F);
    screen_scroll_up(1, 25, 1);
    // The attribute travels with its character, and the row left empty takes the grey that is
    // current after the reset.
    EXPECT_EQ(screen_cell(1, 24).attr, 0x4F);
    EXPECT_EQ(screen_cell(1, 25).attr, 0x07);
}

TEST_F(ScreenTest, SaveAndRestoreGiveBackEveryCell) {
    label_rows(1, 25);
    // The last cell gets a character and an attribute above 0x7F, so the round trip covers the far
    // corner and full byte values.
    screen_put_cell(80, 25, 0xDB, 0x9E);
    static ScreenCell saved[SCREEN_ROWS][SCREEN_COLS];
    screen_save(saved);
    phys_clrscr();
    EXPECT_EQ(screen_row_text(1), padded(""));
    screen_restore(saved);
    EXPECT_EQ(screen_row_text(1), padded("row1"));
    EXPECT_EQ(screen_row_text(25), padded("row25").substr(0, 79) + "\xDB");
    EXPECT_EQ(screen_cell(80, 25).attr, 0x9E);
}

TEST_F(ScreenTest, GenerationChangesWithEveryVisibleChange) {
    struct Step {
        const char *name;
        void (*change)();
    };
    // The steps run in order on one screen without a reset between them. The scroll therefore
    // follows the clear and must count as a change even though no text is left to move.
    const std::vector<Step> steps = {
        {"character", [] { phys_putch('a'); }},
        {"cursor move", [] { screen_gotoxy(10, 10); }},
        {"attribute", [] { phys_setattrib(0x1F); }},
        {"cell", [] { screen_put_cell(3, 3, 'c', 0x07); }},
        {"clear", [] { phys_clrscr(); }},
        {"scroll", [] { screen_scroll_up(1, 25, 1); }},
        {"cursor hidden", [] { screen_set_cursor_visible(false); }},
        {"window", [] { phys_window(1, 1, 80, 23); }},
    };
    for (const auto &step : steps) {
        uint32_t before = screen_generation();
        step.change();
        // Only a difference is required, not an increase or a step of one.
        EXPECT_NE(screen_generation(), before) << step.name;
    }
    // Reads must leave the counter alone; otherwise looking at the screen would itself count as a
    // change.
    uint32_t before = screen_generation();
    (void)screen_cell(1, 1);
    (void)screen_row_text(1);
    (void)screen_col();
    EXPECT_EQ(screen_generation(), before);
}

}  // namespace
