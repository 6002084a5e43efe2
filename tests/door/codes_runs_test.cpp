// The colour codes mean one colour everywhere: the attribute lqwall's
// terminal and the web page draw for a code is the attribute the session
// sets for the colour sequence the door prints for it.
#include <gtest/gtest.h>

#include <string>

#include "session/control.h"
#include "session/output.h"
#include "wall/codes.h"

namespace {

TEST(ColourCodes, RunsCarryTheAttributeTheSessionSetsForTheirSequence) {
    const bool was_open = session_state().inited;
    session_state().inited = true;  // parse only: no session is opened for it
    output_fill_colour_names();
    const Viewer viewer{"Ann", "", 0, "Quip"};
    for (char code : std::string("1234567890!@#$%")) {
        SCOPED_TRACE(std::string("`") + code);
        const std::string stored = std::string("`") + code + "x";
        std::string sequence = color_convert(stored.c_str(), viewer);
        ASSERT_GE(sequence.size(), 4u);
        ASSERT_EQ(sequence.front(), '`');
        sequence = sequence.substr(1, sequence.find('`', 1) - 1);
        const std::vector<ShownRun> runs = color_runs(stored.c_str(), viewer, 0x4F);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].attribute, od_colour_config(sequence.c_str()));
        EXPECT_EQ(runs[0].text, "x");
    }
    // The start attribute holds until a code, macros fill in, unknown codes vanish.
    const std::vector<ShownRun> runs = color_runs("Hi `+`z, `4red`", viewer, 0x0A);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].attribute, 0x0A);
    EXPECT_EQ(runs[0].text, "Hi Ann, ");
    EXPECT_EQ(runs[1].attribute, 0x04);
    EXPECT_EQ(runs[1].text, "red");
    EXPECT_EQ(color_plain("Hi `+`z, `4red`", viewer), "Hi Ann, red");
    session_state().inited = was_open;
}

}  // namespace
