// The INPUT session: the caller leaves a comment of their own, has one picked
// from the ready-made remarks, or declines; the session then ends itself.
#pragma once

void input();
void get_input();
