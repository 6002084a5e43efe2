// The node's log as a sysop follows it (tail -f) while a caller is in the
// door: each entry is in the file as soon as it is written, and a door
// killed outright (a hung node the sysop clears with kill -9) still leaves
// what it did.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "e2e/door_run.h"

using namespace door_e2e;

namespace {

TEST(LiveLog, EntriesAreInTheFileWhileTheDoorRunsAndSurviveAKill) {
    DoorSite site;
    seat_caller(site, Terminal::plain);
    auto door = site.run("DISPLAY");
    ASSERT_TRUE(door->wait_for("<Press any key>")) << door->output() << door->stderr_text();

    // The door waits for the key: the header, the entering entry and
    // "Display mode" are already there.
    std::vector<std::string> while_waiting = last_log_block(site.log());
    EXPECT_EQ(while_waiting, (std::vector<std::string>{"Pat Roe entering door", "Display mode"}));
    EXPECT_NE(site.log().find("----------  "), std::string::npos) << site.log();

    door->kill(SIGKILL);
    ExitStatus st = door->wait_exit();
    EXPECT_EQ(st.signal, SIGKILL);
    EXPECT_EQ(last_log_block(site.log()), while_waiting);
}

}  // namespace
