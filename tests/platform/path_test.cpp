// The one joiner of paths, and the whole-or-nothing copy into a fixed field.
#include <gtest/gtest.h>

#include <string>

#include "platform/path.h"

// Checks the joiner against a table of directory and name pairs, then the fixed-field copy at the
// exact edge of an eight-byte buffer.
TEST(Path, JoinsWithOneSlash) {
    struct Case { const char *dir, *name, *want; } cases[] = {
        {"/bbs/node1", "DOOR.SYS", "/bbs/node1/DOOR.SYS"},
        {"/bbs/node1/", "DOOR.SYS", "/bbs/node1/DOOR.SYS"},
        {"", "LQUIP.DAT", "LQUIP.DAT"},
        {"/", "LQUIP.DAT", "/LQUIP.DAT"},
        {"data", "", "data/"},
    };
    for (const Case &c : cases) EXPECT_EQ(path_join(c.dir, c.name), c.want) << c.dir << " + " << c.name;
}

TEST(Path, CopiesWholeOrNotAtAll) {
    char field[8] = "old";
    // Seven characters and the terminator fill all eight bytes, so this is the longest path that
    // still fits.
    EXPECT_TRUE(path_copy(field, sizeof field, "1234567"));
    EXPECT_STREQ(field, "1234567");
    EXPECT_FALSE(path_copy(field, sizeof field, "12345678")) << "no room for the terminator";
    EXPECT_STREQ(field, "") << "a path that does not fit is not cut";
    EXPECT_FALSE(path_copy(field, 0, "x"));
}
