// The names a BBS wrote, as the door keeps them once Charset is set: UTF-8
// becomes CP437, other bytes stay, and a character that a drop file's
// fixed width cut in two at the end is left out rather than taking the
// whole name for CP437.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "session/charset.h"
#include "session/control.h"

namespace {

TEST(NameFromBbs, Utf8BecomesCp437AndACutLastCharacterIsLeftOut) {
    struct Case {
        const char *what;
        CallerCharset charset;
        std::string in;
        std::string out;
    };
    // 35 bytes, as DOOR.SYS's name field keeps them: the last character's
    // first byte is all that is left of it.
    const std::string cut2 = "Zo\xC3\xAB M\xC3\xBCller-L\xC3\xBC" "denscheidt von \xC3\x91" "a\xC3";
    const std::string cut3 = "Ren\xC3\xA9 \xE2\x82";
    const Case cases[] = {
        {"whole UTF-8", CHARSET_UTF8, "Zo\xC3\xAB M\xC3\xBCller", "Zo\x89 M\x81ller"},
        {"a two-byte character cut", CHARSET_UTF8, cut2, "Zo\x89 M\x81ller-L\x81" "denscheidt von \xA5" "a"},
        {"a three-byte character cut", CHARSET_CP437, cut3, "Ren\x82 "},
        {"CP437 that ends in a box piece", CHARSET_UTF8, "Joe \xC3", "Joe \xC3"},
        {"CP437 letters and a box piece", CHARSET_UTF8, "Zo\x89 \xC3", "Zo\x89 \xC3"},
        {"no Charset: the bytes as written", CHARSET_AS_IS, cut2, cut2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        od_control = OD_CONTROL{};
        od_control.od_caller_charset = c.charset;
        char field[36];
        std::memset(field, 'X', sizeof field);
        copy_field(field, c.in.c_str());
        name_from_bbs(field, sizeof field);
        EXPECT_EQ(std::string(field), c.out);
        if (c.out != c.in) {
            for (size_t i = c.out.size(); i < sizeof field; ++i) EXPECT_EQ(field[i], '\0') << "byte " << i;
        }
    }
    od_control = OD_CONTROL{};
}

}  // namespace
