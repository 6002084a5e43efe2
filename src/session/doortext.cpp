/*
 * Copies the local screen's window, attribute and cursor into a single shared slot and sets them
 * again from it; pairs cannot nest, since a second store overwrites the first.
 */
#include "session/doortext.h"

#include "platform/screen.h"


void store_cursor() {
    ScreenWindow w = screen_window();
    doortext_state().user_text.left = w.left;
    doortext_state().user_text.top = w.top;
    doortext_state().user_text.right = w.right;
    doortext_state().user_text.bottom = w.bottom;
    doortext_state().user_text.attribute = screen_attrib();
    doortext_state().user_text.col = screen_col();
    doortext_state().user_text.row = screen_row();
}

// Needs an earlier store_cursor(): until one has run the slot is all zeros, and those would become
// the window, attribute and cursor.
void restore_cursor() {
    phys_window(doortext_state().user_text.left, doortext_state().user_text.top, doortext_state().user_text.right, doortext_state().user_text.bottom);
    phys_setattrib(doortext_state().user_text.attribute);
    screen_gotoxy(doortext_state().user_text.col, doortext_state().user_text.row);
}
