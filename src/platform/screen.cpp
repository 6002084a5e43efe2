// The local screen as plain memory: 25 rows of 80 cells, the way the PC's
// text buffer held them. Everything the sysop sees is decided here; the
// console only copies these cells onto a real terminal, and tests read them
// back directly, so no terminal is needed to know what the screen shows.
//
// Every change bumps a generation counter, which is how the console knows,
// with one comparison, that nothing needs redrawing. Writing a character
// touches one cell and a few integers; nothing is allocated.
//
// The cursor and the window are always kept inside the screen, so whatever a
// caller asks for, no cell outside the 80 x 25 array is ever addressed.
#include "platform/screen.h"

#include <bit>
#include <cstring>

namespace {

constexpr uint8_t BLANK_ATTR = 0x07;

struct Screen {
    ScreenCell cells[SCREEN_ROWS][SCREEN_COLS];
    ScreenWindow window;
    int col, row;
    uint8_t attr;
    bool scrolling;
    bool cursor_visible;
    uint32_t generation;
    void (*bell)();

    constexpr Screen()
        : cells{}, window{1, 1, SCREEN_COLS, SCREEN_ROWS}, col(1), row(1), attr(BLANK_ATTR),
          scrolling(true), cursor_visible(true), generation(1), bell(nullptr) {
        for (auto &line : cells)
            for (auto &cell : line) cell = ScreenCell{' ', BLANK_ATTR};
    }
};

constinit Screen s;

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void changed() { ++s.generation; }

// One row's part is filled and copied down to the others.
void fill_rect(int left, int top, int right, int bottom, uint8_t attr) {
    if (left > right || top > bottom) return;
    ScreenCell *first = &s.cells[top - 1][left - 1];
    const size_t width = static_cast<size_t>(right - left + 1);
    for (size_t c = 0; c < width; ++c) first[c] = ScreenCell{' ', attr};
    for (int r = top + 1; r <= bottom; ++r) std::memcpy(&s.cells[r - 1][left - 1], first, width * sizeof(ScreenCell));
}

// Scrolls the window's rectangle up by one row, as the PC's BIOS scroll did:
// columns outside the window stay as they are.
void scroll_window() {
    const ScreenWindow &w = s.window;
    size_t width = static_cast<size_t>(w.right - w.left + 1) * sizeof(ScreenCell);
    for (int r = w.top; r < w.bottom; ++r)
        std::memmove(&s.cells[r - 1][w.left - 1], &s.cells[r][w.left - 1], width);
    fill_rect(w.left, w.bottom, w.right, w.bottom, s.attr);
}

void line_feed() {
    if (s.row < s.window.bottom) {
        ++s.row;
    } else if (s.row == s.window.bottom) {
        if (s.scrolling) scroll_window();
    } else if (s.row < SCREEN_ROWS) {
        // A cursor placed below the window keeps moving down the screen.
        ++s.row;
    }
}

void put_glyph(uint8_t ch) {
    s.cells[s.row - 1][s.col - 1] = ScreenCell{ch, s.attr};
    // A cursor placed right of the window (only gotoxy can put it there)
    // wraps at the screen's edge instead.
    int right = s.col <= s.window.right ? s.window.right : SCREEN_COLS;
    ++s.col;
    if (s.col > right) {
        s.col = s.window.left;
        line_feed();
    }
}

void put_byte(uint8_t ch) {
    switch (ch) {
    case 7:
        if (s.bell) s.bell();
        return;
    case 8:
        if (s.col > s.window.left) --s.col;
        break;
    case 10:
        line_feed();
        break;
    case 13:
        s.col = s.window.left;
        break;
    default:
        put_glyph(ch);
        break;
    }
}

// BEL, BS, LF and CR: the bytes that do something other than show.
constexpr bool is_control(uint8_t ch) { return ch < 14 && ((1u << ch) & 0x2580u) != 0; }
static_assert(is_control(7) && is_control(8) && is_control(10) && is_control(13) && !is_control(9) &&
              !is_control(0) && !is_control(12) && !is_control(14));

// How many of the first n bytes come before a control byte. Eight at a
// time while none of them is below 14 (a test on the word, exact, with no
// byte looked at alone): text is nearly all glyphs.
size_t glyphs(const uint8_t *p, size_t n) {
    constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t x;
        std::memcpy(&x, p + k, sizeof x);
        if (((x - ones * 14) & ~x & highs) != 0) break;
    }
    while (k < n && !is_control(p[k])) ++k;
    return k;
}

// n glyphs into cells in one attribute. Four at a time where a cell's two
// bytes lie in memory as a little-endian word's would: the glyphs spread to
// every other byte, the attribute in between, one store for four cells.
void fill_cells(ScreenCell *cells, const uint8_t *p, size_t n, uint8_t attr) {
    size_t j = 0;
    if constexpr (std::endian::native == std::endian::little && sizeof(ScreenCell) == 2) {
        const uint64_t attrs = 0x0100010001000100ULL * attr;
        for (; j + 4 <= n; j += 4) {
            uint32_t four;
            std::memcpy(&four, p + j, sizeof four);
            uint64_t v = four;
            v = (v | (v << 16)) & 0x0000FFFF0000FFFFULL;
            v = (v | (v << 8)) & 0x00FF00FF00FF00FFULL;
            v |= attrs;
            std::memcpy(cells + j, &v, sizeof v);
        }
    }
    for (; j < n; ++j) {
        cells[j].ch = p[j];
        cells[j].attr = attr;
    }
}

// Text comes in runs of glyphs: one that leaves the cursor short of the
// window's right edge only fills its cell and moves on. Everything else
// (a control byte, a wrap, a cursor right of the window) takes put_byte.
// The cursor is held in locals while a run fills its row: a cell is bytes,
// and a store through it would otherwise make every field be read again.
void put_run(const uint8_t *p, size_t n) {
    size_t i = 0;
    while (i < n) {
        ScreenCell *row = s.cells[s.row - 1];
        const uint8_t attr = s.attr;
        const int right = s.window.right;
        const int col = s.col;
        const size_t room = col < right ? static_cast<size_t>(right - col) : 0;
        const size_t most = n - i < room ? n - i : room;
        const size_t k = glyphs(p + i, most);
        fill_cells(row + (col - 1), p + i, k, attr);
        s.col = col + static_cast<int>(k);
        i += k;
        if (i < n) put_byte(p[i++]);
    }
}

}  // namespace

// As a new Screen, but in place (no second screen on the stack to copy
// from); the bell hook stays and the generation moves on.
void screen_reset() {
    s.window = ScreenWindow{1, 1, SCREEN_COLS, SCREEN_ROWS};
    fill_rect(1, 1, SCREEN_COLS, SCREEN_ROWS, BLANK_ATTR);
    s.col = s.row = 1;
    s.attr = BLANK_ATTR;
    s.scrolling = true;
    s.cursor_visible = true;
    changed();
}

void phys_setattrib(uint8_t attr) {
    if (s.attr == attr) return;
    s.attr = attr;
    changed();
}

uint8_t screen_attrib() { return s.attr; }

void phys_putch(uint8_t ch) {
    put_byte(ch);
    changed();
}

void phys_cputs(const char *text) {
    if (!text) return;
    put_run(reinterpret_cast<const uint8_t *>(text), std::strlen(text));
    changed();
}

void screen_write(const char *buf, size_t n) {
    if (!buf) return;
    put_run(reinterpret_cast<const uint8_t *>(buf), n);
    changed();
}

void phys_clrscr() {
    fill_rect(s.window.left, s.window.top, s.window.right, s.window.bottom, s.attr);
    s.col = s.window.left;
    s.row = s.window.top;
    changed();
}

void phys_window(int left, int top, int right, int bottom) {
    left = clamp(left, 1, SCREEN_COLS);
    right = clamp(right, 1, SCREEN_COLS);
    top = clamp(top, 1, SCREEN_ROWS);
    bottom = clamp(bottom, 1, SCREEN_ROWS);
    if (left > right || top > bottom) return;
    s.window = ScreenWindow{left, top, right, bottom};
    // The cursor stays where it is when it lies inside the new window, so
    // that saving and restoring around a drawing gives back the same place.
    s.col = clamp(s.col, left, right);
    s.row = clamp(s.row, top, bottom);
    changed();
}

ScreenWindow screen_window() { return s.window; }

void screen_gotoxy(int col, int row) {
    s.col = clamp(col, 1, SCREEN_COLS);
    s.row = clamp(row, 1, SCREEN_ROWS);
    changed();
}

int screen_col() { return s.col; }
int screen_row() { return s.row; }

void screen_put_cell(int col, int row, uint8_t ch, uint8_t attr) {
    if (col < 1 || col > SCREEN_COLS || row < 1 || row > SCREEN_ROWS) return;
    s.cells[row - 1][col - 1] = ScreenCell{ch, attr};
    changed();
}

void screen_put_text(int col, int row, const char *text, int max_len, uint8_t attr) {
    if (text == nullptr || row < 1 || row > SCREEN_ROWS || col < 1) return;
    if (max_len <= 0 || col > SCREEN_COLS) return;
    const size_t room = static_cast<size_t>(max_len < SCREEN_COLS - col + 1 ? max_len : SCREEN_COLS - col + 1);
    const size_t n = strnlen(text, room);
    fill_cells(s.cells[row - 1] + (col - 1), reinterpret_cast<const uint8_t *>(text), n, attr);
    if (n > 0) changed();
}

ScreenCell screen_cell(int col, int row) {
    if (col < 1 || col > SCREEN_COLS || row < 1 || row > SCREEN_ROWS) return ScreenCell{' ', BLANK_ATTR};
    return s.cells[row - 1][col - 1];
}

std::string screen_row_text(int row) {
    if (row < 1 || row > SCREEN_ROWS) return std::string();
    std::string text(SCREEN_COLS, ' ');
    for (int c = 0; c < SCREEN_COLS; ++c) text[c] = static_cast<char>(s.cells[row - 1][c].ch);
    return text;
}

void screen_set_scrolling(bool on) { s.scrolling = on; }

void screen_set_cursor_visible(bool on) {
    if (s.cursor_visible == on) return;
    s.cursor_visible = on;
    changed();
}

bool screen_cursor_visible() { return s.cursor_visible; }

void screen_scroll_up(int top, int bottom, int lines) {
    top = clamp(top, 1, SCREEN_ROWS);
    bottom = clamp(bottom, 1, SCREEN_ROWS);
    if (top > bottom || lines <= 0) return;
    int span = bottom - top + 1;
    if (lines > span) lines = span;
    if (lines < span)
        std::memmove(s.cells[top - 1], s.cells[top - 1 + lines],
                     static_cast<size_t>(span - lines) * sizeof s.cells[0]);
    fill_rect(1, bottom - lines + 1, SCREEN_COLS, bottom, BLANK_ATTR);
    changed();
}

void screen_save(ScreenCell (&cells)[SCREEN_ROWS][SCREEN_COLS]) {
    std::memcpy(cells, s.cells, sizeof s.cells);
}

void screen_restore(const ScreenCell (&cells)[SCREEN_ROWS][SCREEN_COLS]) {
    std::memcpy(s.cells, cells, sizeof s.cells);
    changed();
}

uint32_t screen_generation() { return s.generation; }

void screen_set_bell_hook(void (*bell)()) { s.bell = bell; }
