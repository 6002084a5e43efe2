// The door's own window, colour and cursor on the local screen, kept aside
// while something else (the status line, the sysop's shell) draws there,
// and put back afterwards.
#pragma once

#include <cstdint>

struct USER_TEXT {
    int left, top, right, bottom;
    uint8_t attribute;
    int col, row;
};
struct DoorTextState {
    USER_TEXT user_text;
};
inline DoorTextState &doortext_state() {
    static DoorTextState state{};
    return state;
}

void store_cursor();
void restore_cursor();
