// The in-memory PC text screen: 80 x 25 cells of character and attribute,
// a window that output stays in, a cursor and a current attribute. It is the
// one truth of what the sysop sees; the console draws it and tests read it.
// Coordinates are 1-based and absolute (column 1..80, row 1..25).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int SCREEN_COLS = 80;
constexpr int SCREEN_ROWS = 25;

struct ScreenCell {
    uint8_t ch;
    uint8_t attr;
};

struct ScreenWindow {
    int left, top, right, bottom;
};

void screen_reset();  // blanks in 0x07, whole-screen window, cursor 1,1, scrolling on

void phys_setattrib(uint8_t attr);
uint8_t screen_attrib();
void phys_putch(uint8_t ch);             // BEL, BS, LF, CR; wraps and scrolls in the window
void phys_cputs(const char *text);
void screen_write(const char *buf, size_t n);
void phys_clrscr();                      // clears the window, cursor to its top left

void phys_window(int left, int top, int right, int bottom);
ScreenWindow screen_window();
void screen_gotoxy(int col, int row);
int screen_col();
int screen_row();

void screen_put_cell(int col, int row, uint8_t ch, uint8_t attr);  // direct, cursor unmoved
// Cells from col on, up to max_len of them and never past column 80: a
// text's characters to its end. Direct, cursor unmoved.
void screen_put_text(int col, int row, const char *text, int max_len, uint8_t attr);
ScreenCell screen_cell(int col, int row);
std::string screen_row_text(int row);    // the 80 characters of a row, for tests and logs

void screen_set_scrolling(bool on);      // off: writing at the window's bottom never scrolls
void screen_set_cursor_visible(bool on);
bool screen_cursor_visible();
// Moves rows [top+lines, bottom] up to [top, bottom-lines] and blanks the rest in 0x07.
void screen_scroll_up(int top, int bottom, int lines);

void screen_save(ScreenCell (&cells)[SCREEN_ROWS][SCREEN_COLS]);
void screen_restore(const ScreenCell (&cells)[SCREEN_ROWS][SCREEN_COLS]);

uint32_t screen_generation();            // changes with every change, so drawers know when to redraw
void screen_set_bell_hook(void (*bell)());
