// The DISPLAY session: the wall of the last seven comments, shown to the
// caller with each author's name and location, then a wait for one key.
#pragma once

// Shows the wall, logs "Display mode" and waits for a key; changes no file
// but the log. Start-up returns from the program afterwards.
void display();

// "<Press any key>", one key from the caller or the local keyboard, a new line.
void press_any_key();
