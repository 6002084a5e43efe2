// Formatted output with colour sequences and the attribute escape, attribute
// changes for ANSI, AVATAR and plain terminals, and the send operations.
#pragma once
#include <cstdint>
#include <cstddef>
#include <string>

void od_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A text shown as od_printf shows what it formats: its colour sequences and
// attribute escapes act, and a '%' is only a character. For a text built
// up by the caller, which must not change while it is shown.
void output_print(const char *text);
uint8_t od_colour_config(const char *text);

// One text whose colours are known already, shown exactly as output_print
// shows the same text written with colour descriptions (its first one at
// its very start), block for block and pass for pass, without the
// descriptions being written out and read back. The text gathers in run
// (the caller's, kept from text to text) and a run goes at each colour and
// at end(). The pieces must hold neither the delimiter nor the attribute
// escape: those would have acted. Any of these calls may end the session
// (a pass runs with every block); a text left without end() that way sends
// nothing more.
class ColouredText {
public:
    ColouredText(std::string &run, uint8_t first);
    ~ColouredText();
    void end();
    ColouredText(const ColouredText &) = delete;
    ColouredText &operator=(const ColouredText &) = delete;

    void colour(uint8_t attribute);
    void text(const char *piece, size_t size) { run_.append(piece, size); }
    // The attribute a description sets, as od_printf reads it inside a text.
    static uint8_t described(const char *description);

private:
    std::string &run_;
    bool outermost_;
    bool ended_ = false;
    char saved_check_;
};
void od_set_attrib(int16_t attribute);
void od_disp(const char *buffer, uint16_t size, uint8_t local_echo);
void od_disp_str(const char *text);
void od_putch(char character);
void od_clr_scr();

extern const char *const od_default_colour_names[12];
// Fills every empty entry of od_colour_names with its default word; the
// opening calls it.
void output_fill_colour_names();

// Where a colour description stops besides its end (the delimiter while
// od_printf is at work, 0 otherwise) is session_state().colour_check_char.
// Where the last description parsed by od_colour_config stopped: its closing
// delimiter or the terminating zero.
extern const char *colour_end_pos;
