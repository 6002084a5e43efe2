// The DISPLAY session: the wall of the last seven comments, shown to the
// caller with each author's name and location, then a wait for one key.
#pragma once

// Shows the wall, logs "Display mode" and waits for a key; changes no file
// but the log. Start-up returns from the program afterwards.
void display();

// display() in its two steps: the heading (handed to the line at once), and
// the wall after it with "Display mode" logged and the key. Start-up shows
// the heading before the log is opened when nothing else must come first.
void display_heading();
void display_wall();

// "<Press any key>", one key from the caller or the local keyboard, a new line.
void press_any_key();
