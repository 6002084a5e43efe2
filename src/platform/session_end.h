// The one exception that crosses the layers: the end of the session, on its
// way out to the program's main with the exit code the BBS will read.
//
// Every ending throws it once everything the BBS reads is on disk: the door
// calling od_exit, supervision giving up on the caller (inside any wait,
// the lock wait included), a bad command line, a failed opening. What it
// passes on the way (a lock, a file, the terminal's modes) is released by
// its owner's destructor. It lives at the bottom so that every layer, and
// every test that runs a session in a child of its own, may catch it; only
// the program's main (lquip_main) and such a child do.
//
// A forked child that is to run another program never throws: it _exits.
#pragma once

struct SessionEnd {
    int code;   // the exit code
};
