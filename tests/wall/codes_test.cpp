// The conversion of stored codes and macros, case by case: each row names a
// viewer (handle, name, sex, system) and what a stored text must become for
// them. The long rows catch a result that is cut or written past its buffer
// (run them in the sanitizer build).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "wall/codes.h"

namespace {

struct Who {
    const char *handle;
    const char *name;
    char sex;
    const char *system;
};

const Who zed{"Zed", "Zachary Doe", 'M', "Quip Station"};
const Who ann{"", "Ann Lee", 'F', "Quip Station"};
const Who nobody{"", "Pat Roe", 0, "Quip Station"};

// The viewer the conversions below are made for.
Viewer viewer;

void become(const Who &v) { viewer = Viewer{v.name, v.handle, v.sex, v.system}; }

const char *color_convert(const char *in) { return ::color_convert(in, viewer); }

std::string repeat(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

struct Case {
    const char *what;
    Who viewer;
    std::string in;
    std::string out;
};

const std::string system39(39, 'Q');

const Case cases[] = {
    {"sample of the INPUT screen", zed, "`2This is `4way `9cool!",
     "`green`This is `red`way `bright blue`cool!"},
    {"every colour code", zed, "`1`2`3`4`5`6`7`8`9`0`!`@`#`$`%",
     "`blue``green``cyan``red``magenta``yellow``white``grey``bright blue``bright green`"
     "`bright cyan``bright red``bright magenta``bright yellow``bright white`"},
    {"handle macro with a handle", zed, "Hi `+!", "Hi Zed!"},
    {"handle macro falls back to the name", ann, "Hi `+!", "Hi Ann Lee!"},
    {"S for a woman", ann, "`S", "girl"},
    {"S for a man", zed, "`S", "guy"},
    {"S when the sex is unknown", nobody, "`S", "person"},
    {"P for a woman", ann, "`P", "her"},
    {"P for a man", zed, "`P", "his"},
    {"P when unknown", nobody, "`P", "his"},
    {"T for a woman", ann, "`T", "she"},
    {"T for a man", zed, "`T", "he"},
    {"T when unknown", nobody, "`T", "he"},
    {"system name", zed, "Welcome to `*.", "Welcome to Quip Station."},
    {"lower-case s is no macro", ann, "a`sb", "ab"},
    {"lower-case p and t are no macros", ann, "`p`t.", "."},
    {"upper-case A is no code", zed, "x`Ay", "xy"},
    {"z is no code", zed, "x`zy", "xy"},
    {"tilde is no code", zed, "x`~y", "xy"},
    {"two backticks vanish together", zed, "a``b", "ab"},
    {"a blank after a backtick vanishes with it", zed, "a` b", "ab"},
    {"trailing backtick dropped", zed, "cool`", "cool"},
    {"trailing backtick after a code", zed, "`2go`", "`green`go"},
    {"lone backtick", zed, "`", ""},
    {"empty input", zed, "", ""},
    {"plain text unchanged, percent included", zed, "100% sure ~tilde~ @home",
     "100% sure ~tilde~ @home"},
    {"forty system names of 39 characters, shown whole", {"Zed", "Z", 'M', system39.c_str()},
     repeat("`*", 40), repeat(system39, 40)},
    {"forty bright white codes pass 511 characters", zed, repeat("`%", 40),
     repeat("`bright white`", 40)},
    {"forty handle macros of 35 characters", {"HHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHHH", "N", 'F', "S"},
     repeat("`+", 40), repeat(std::string(35, 'H'), 40)},
};

TEST(ColorConvert, TableOfCases) {
    for (const Case &c : cases) {
        become(c.viewer);
        EXPECT_EQ(std::string(color_convert(c.in.c_str())), c.out) << c.what;
    }
}

TEST(ColorConvert, NullInputGivesEmptyText) {
    become(zed);
    ASSERT_NE(color_convert(nullptr), nullptr);
    EXPECT_STREQ(color_convert(nullptr), "");
}

// The same stored text reads differently for each viewer: the result follows
// the viewer at the time of the call, not at the time of storing.
TEST(ColorConvert, SameTextDiffersByViewer) {
    const char *stored = "`+ is a fine `S";
    become(zed);
    EXPECT_STREQ(color_convert(stored), "Zed is a fine guy");
    become(ann);
    EXPECT_STREQ(color_convert(stored), "Ann Lee is a fine girl");
}

// Each call reuses the one buffer; a short result after a long one must not
// keep the tail of the long one.
TEST(ColorConvert, ShortResultAfterLongOne) {
    become(zed);
    std::string longer = color_convert(repeat("`%", 40).c_str());
    ASSERT_GT(longer.size(), 511u);
    EXPECT_STREQ(color_convert("`2ok"), "`green`ok");
}

}  // namespace
