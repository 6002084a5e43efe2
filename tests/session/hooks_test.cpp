// The session layer's way up: the public operations open the session
// through the open hook, the endings go through the end hook with their
// reason's code, the chat and shell entries through the log hook; without
// hooks nothing opens and nothing ends the program.
#include <gtest/gtest.h>

#include <vector>

#include "bbs/opening.h"
#include "session/control.h"
#include "session/hooks.h"
#include "session/input.h"
#include "session/output.h"

namespace {

int opened;
std::vector<std::pair<int, bool>> ended;
std::vector<int> logged;

void record_open() {
    ++opened;
    session_state().inited = true;
}
void record_end(int16_t code, bool hang_up) { ended.emplace_back(code, hang_up); }
void record_log(LogEntry entry) { logged.push_back(entry); }

class SessionHooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        opened = 0;
        ended.clear();
        logged.clear();
        session_state().inited = false;
        session_state()._exitreason = 0;
        output_fill_colour_names();
    }
    void TearDown() override {
        session_state().inited = false;
        session_state()._exitreason = 0;
        bbs_install_session_hooks();
    }
};

TEST_F(SessionHooksTest, TheFirstOperationOpensTheSessionOnce) {
    session_install_hooks(SessionHooks{record_open, record_end, record_log});
    EXPECT_EQ(od_colour_config("bright red"), 0x0C);
    EXPECT_EQ(opened, 1);
    od_colour_config("blue");
    session_open();
    EXPECT_EQ(opened, 1) << "an open session is not opened again";
}

TEST_F(SessionHooksTest, EndingsCarryTheirReasonAsTheExitCode) {
    session_install_hooks(SessionHooks{record_open, record_end, record_log});
    struct Case { ExitReason reason; bool hang_up; int code; } cases[] = {
        {EXIT_CARRIER_LOST, false, 1}, {EXIT_SYSOP_HANGUP, true, 2}, {EXIT_TIME_UP, false, 3},
        {EXIT_INACTIVITY, true, 4},    {EXIT_SYSOP_RETURN, false, 5},
    };
    for (const Case &c : cases) {
        ended.clear();
        session_end(c.reason, c.hang_up);
        EXPECT_EQ(session_state()._exitreason, c.code);
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0], std::make_pair(c.code, c.hang_up));
    }
    session_log(LOG_CHAT_START);
    session_log(LOG_SHELL_END);
    EXPECT_EQ(logged, (std::vector<int>{9, 7}));
}

// A program that links the session layer without the opening's hooks: the
// operations neither open a session nor end the program.
TEST_F(SessionHooksTest, WithoutHooksNothingOpensOrEnds) {
    session_install_hooks(SessionHooks{});
    EXPECT_EQ(od_colour_config("green"), 0x02);
    EXPECT_FALSE(session_state().inited);
    session_end(EXIT_TIME_UP, false);
    EXPECT_EQ(session_state()._exitreason, EXIT_TIME_UP);
    session_log(LOG_CHAT_END);
}

}  // namespace
