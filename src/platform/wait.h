// The yield: one poll on the line's and the console's input.
#pragma once

// Sleeps until input arrives on the line or the console, max_ms passes, or
// the next whole second of the wall clock begins, whichever comes first.
void wait_for_input(int max_ms);
