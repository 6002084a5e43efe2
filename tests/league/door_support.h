// A caller at a league board: the built door run in INPUT mode over a
// pseudo-terminal, as the BBS runs it, with a DOOR.SYS in the board's node
// folder. The caller types one comment and confirms it; the times before
// the confirmation and after the thanks bound when it was stored.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "e2e/door_run.h"
#include "league_support.h"

namespace league_test {

// Seats a caller of location at the board: the door's DOOR.SYS fixture
// (Patty on a plain terminal) in BASE/node.
inline void seat_caller(const TestBoard &b, const std::string &location) {
    mkdir((b.base() + "/node").c_str(), 0777);
    TestBoard::write(b.base() + "/node/DOOR.SYS", door_e2e::with_line(door_e2e::fixture("DOOR.SYS"), 11, location));
}

struct Typed {
    std::unique_ptr<PtySession> door;
    int64_t before = 0;  // just before the caller said yes
};

// Starts the door and types text up to the question, without answering it.
inline Typed type_comment(const TestBoard &b, const std::string &text) {
    Typed t;
    t.door = PtySession::spawn({LQUIP_BINARY, b.base() + "/node", b.data(), "INPUT"},
                               {"TASK=", "RA=", "QUICK=", "PCB=", "BBS="}, b.base());
    EXPECT_TRUE(t.door->wait_for("Get me outta here!\n\r", 15000)) << t.door->output() << t.door->stderr_text();
    t.door->send("L");
    EXPECT_TRUE(t.door->wait_for(">"));
    t.door->send(text + "\r");
    EXPECT_TRUE(t.door->wait_for("(Y/N) "));
    return t;
}

// The second the door's league clock reads now. time() may read a coarser
// clock that lags a few milliseconds behind, which would put a comment
// stored at x.999 after a bound read a moment later.
inline int64_t realtime_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

// Each caller says yes, all at once; then each thanks is waited for and
// each door's end. The latest times the comments can have been stored at.
inline std::vector<int64_t> confirm(std::vector<Typed> &callers) {
    for (Typed &t : callers) {
        t.before = realtime_seconds();
        t.door->send("Y");
    }
    std::vector<int64_t> after;
    for (Typed &t : callers) {
        EXPECT_TRUE(t.door->wait_for("Thanks!", 30000)) << t.door->output();
        after.push_back(realtime_seconds());
    }
    for (Typed &t : callers) door_e2e::expect_clean_exit(*t.door, "the caller's INPUT session");
    return after;
}

inline int64_t confirm(Typed &t) {
    std::vector<Typed> one;
    one.push_back(std::move(t));
    int64_t after = confirm(one).front();
    t = std::move(one.front());
    return after;
}

}  // namespace league_test
