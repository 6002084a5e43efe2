// The INPUT session: the caller leaves a comment of their own, has one picked
// from the ready-made remarks, or declines; the session then ends itself.
#pragma once

// The whole session, ended with od_exit(0, FALSE); it returns only when the
// session end itself returns to its caller.
void input();

// The one-line editor with its preview; an empty line becomes a picked
// remark. Returns once the comment has been signed, logged and stored, or
// the caller has been told why it was not.
void get_input();
