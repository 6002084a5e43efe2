#include "session/doortext.h"

#include "platform/screen.h"

USER_TEXT user_text;

void store_cursor() {
    ScreenWindow w = screen_window();
    user_text.left = w.left;
    user_text.top = w.top;
    user_text.right = w.right;
    user_text.bottom = w.bottom;
    user_text.attribute = screen_attrib();
    user_text.col = screen_col();
    user_text.row = screen_row();
}

void restore_cursor() {
    phys_window(user_text.left, user_text.top, user_text.right, user_text.bottom);
    phys_setattrib(user_text.attribute);
    screen_gotoxy(user_text.col, user_text.row);
}
