// The DISPLAY session: the wall of the last seven comments, shown to the
// caller with each author's name and location, then a wait for one key.
#pragma once

void display();
void press_any_key();
