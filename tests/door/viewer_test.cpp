// The viewer the door hands the wall's code conversion: the caller's name,
// handle, sex and the system's name, read from the session record within
// their fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "door/viewer.h"
#include "session/control.h"

namespace {

TEST(SessionViewer, MacrosFollowTheSessionRecord) {
    od_control = OD_CONTROL{};
    copy_field(od_control.user_name, "Ann Lee");
    od_control.user_sex = 'F';
    copy_field(od_control.system_name, "Quip Station");
    EXPECT_STREQ(color_convert("`+ is a fine `S at `*", session_viewer()), "Ann Lee is a fine girl at Quip Station");
    copy_field(od_control.user_handle, "Zed");
    od_control.user_sex = 'M';
    EXPECT_STREQ(color_convert("`+ is a fine `S", session_viewer()), "Zed is a fine guy");
    od_control = OD_CONTROL{};
}

// A handle field filled to its last byte without a terminator (a record
// written by some other tool) gives at most the field's width.
TEST(SessionViewer, UnterminatedHandleStaysInsideItsField) {
    od_control = OD_CONTROL{};
    copy_field(od_control.user_name, "Zachary Doe");
    std::memset(od_control.user_handle, 'X', sizeof od_control.user_handle);
    std::string got = color_convert("`+", session_viewer());
    EXPECT_EQ(got, std::string(sizeof od_control.user_handle, 'X'));
    od_control = OD_CONTROL{};
}

// A BBS that writes UTF-8 drop files: once Charset is set, the macros give
// the names in CP437 as the door's other texts are, so the caller's line
// translates them once; without it, the bytes as the BBS wrote them.
TEST(SessionViewer, UTF8NamesFromTheBBSFollowTheCharset) {
    struct Case {
        const char *what;
        CallerCharset charset;
        const char *expected;
    };
    const Case cases[] = {
        {"Charset UTF-8", CHARSET_UTF8, "Zo\x89 at \x9a" "bersee BBS"},
        {"Charset CP437", CHARSET_CP437, "Zo\x89 at \x9a" "bersee BBS"},
        {"no Charset", CHARSET_AS_IS, "Zo\xc3\xab at \xc3\x9c" "bersee BBS"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        od_control = OD_CONTROL{};
        od_control.od_caller_charset = c.charset;
        copy_field(od_control.user_name, "Zo\xc3\xab M\xc3\xbcller");
        copy_field(od_control.user_handle, "Zo\xc3\xab");
        copy_field(od_control.system_name, "\xc3\x9c" "bersee BBS");
        EXPECT_STREQ(color_convert("`+ at `*", session_viewer()), c.expected);
    }
    od_control = OD_CONTROL{};
}

}  // namespace
