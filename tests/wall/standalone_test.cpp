// The wall library on its own: a program that links it and nothing above it
// lists a wall, and its symbol table shows that no session, drop-file or
// line code came with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "support/pty_session.h"
#include "support/symbols.h"

namespace {

std::string field(const std::string &text, size_t width) {
    std::string f = text.substr(0, width);
    f.resize(width, '\0');
    return f;
}

std::string record(const std::string &name, const std::string &location, const std::string &text) {
    return field(name, 36) + field(location, 26) + field(text, 81);
}

TEST(WallOnItsOwn, AProgramLinkingOnlyTheWallListsIt) {
    TempDir data;
    const std::string brim(36, 'N');   // a name filling its field, no terminator
    data.write("LQUIP.DAT", record("Ann Lee", "Springfield", "`2Hello `+!") +
                                record(brim, "Shelbyville", "second") + record("Zed", "", "") +
                                std::string(50, 'x'));   // a torn tail is no record

    auto run = PtySession::spawn({LQUIP_WALL_LISTER, data.path()});
    ExitStatus st = run->wait_exit();
    ASSERT_TRUE(st.exited && st.code == 0) << run->stderr_text();
    EXPECT_EQ(run->output(), "Ann Lee | Springfield | `2Hello `+!\n" + brim + " | Shelbyville | second\n" +
                                 "Zed |  | \n");
    EXPECT_FALSE(data.exists("LQUIP.DAX")) << "the lock is given back";

    TempDir empty;
    auto none = PtySession::spawn({LQUIP_WALL_LISTER, empty.path()});
    st = none->wait_exit();
    EXPECT_TRUE(st.exited && st.code == 0);
    EXPECT_EQ(none->output(), "");
}

TEST(WallOnItsOwn, ItsSymbolsHoldNoSessionLayer) {
    const std::set<std::string> lister = defined_symbols(LQUIP_WALL_LISTER);
    const std::set<std::string> door = defined_symbols(LQUIP_BINARY);
    // The wall's own code is there; so the listing is a real one.
    for (const char *wall : {"wall_read", "get_access_hard", "wall_set_paths"})
        EXPECT_EQ(lister.count(wall), 1u) << wall;
    // Nothing of the layers above: the session record, the session's
    // operations and supervision, the opening and the drop files, the line.
    const std::vector<std::string> above = {"od_control", "od_init", "od_printf", "od_kernel", "od_exit",
                                            "session_open", "search_for_infofile", "read_doorsys",
                                            "dropfile_kinds", "line_open", "console_open"};
    for (const std::string &name : above) {
        EXPECT_EQ(lister.count(name), 0u) << name << " is linked into the wall lister";
        EXPECT_EQ(door.count(name), 1u) << name << " is not in the door: the check would prove nothing";
    }
}

}  // namespace
