// UTF-8 beside code page 437: the incremental decoder, every CP437 byte's
// form and the way back, and the names a BBS writes in UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/utf8.h"

namespace {

// The characters decoded from bytes fed one at a time; an invalid sequence
// shows as '!'.
std::u32string decode(const std::string &bytes) {
    Utf8Decoder d;
    std::u32string out;
    for (char ch : bytes) {
        Utf8Result r = utf8_step(d, static_cast<uint8_t>(ch));
        if (r.step == Utf8Step::character) out.push_back(r.cp);
        if (r.step == Utf8Step::invalid) out.push_back(U'!');
    }
    return out;
}

TEST(Utf8, DecodesWholeCharactersAndRefusesTheRest) {
    struct Case {
        const char *what;
        std::string in;
        std::u32string out;
    };
    const Case cases[] = {
        {"ASCII", "ab", U"ab"},
        {"two, three and four bytes", "\xC3\xBC\xE2\x96\x91\xF0\x9F\x98\x80", U"\u00FC\u2591\U0001F600"},
        {"the smallest and largest of each length", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         U"\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF"},
        {"overlong forms", "\xC0\xAF\xC1\xBF\xE0\x80\xAF\xF0\x80\x80\xAF", U"!!!!!!"},
        {"surrogates", "\xED\xA0\x80\xED\xBF\xBF", U"!!"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80\xF5\xF8\xFF", U"!!!!"},
        {"stray continuation bytes", "\x80\xBF" "a", U"!!a"},
        {"a sequence broken off is given up, the byte after it counts", "\xE2\x96" "a\xC3\xC3\xA4", U"a\u00E4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(c.in), c.out);
    }
}

// Every CP437 byte of 128 and more has a form that decodes back to it, and
// bytes below 128 stand for themselves, control bytes included.
TEST(Utf8, EveryCp437ByteHasAFormThatComesBack) {
    for (int ch = 0; ch < 256; ++ch) {
        SCOPED_TRACE(ch);
        const Utf8Form &f = cp437_utf8_form(static_cast<uint8_t>(ch));
        std::string form(f.bytes, f.length);
        if (ch < 0x80) {
            EXPECT_EQ(form, std::string(1, static_cast<char>(ch)));
            continue;
        }
        std::u32string back = decode(form);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(cp437_from_unicode(back[0]), ch);
        EXPECT_GE(f.length, 2);
    }
}

TEST(Utf8, TranslatesTextAndStopsBeforeACharacterThatDoesNotFit) {
    const std::string text = "\x1b[1;33mK\x94ln \xB0\xB1\xB2";
    char out[64];
    size_t taken = 0;
    size_t n = cp437_to_utf8(text.data(), text.size(), out, sizeof out, &taken);
    EXPECT_EQ(std::string(out, n), "\x1b[1;33mKöln ░▒▓");
    EXPECT_EQ(taken, text.size());
    // Room for "\x1b[1;33mK" and one byte of ö: the ö waits for the next piece.
    n = cp437_to_utf8(text.data(), text.size(), out, 9, &taken);
    EXPECT_EQ(std::string(out, n), "\x1b[1;33mK");
    EXPECT_EQ(taken, 8u);
}

TEST(Utf8, NamesInUtf8BecomeCp437AndOthersStay) {
    struct Case {
        const char *what;
        std::string in;
        std::string out;
        bool translated;
    };
    const Case cases[] = {
        {"UTF-8 beyond ASCII", "Zo\xC3\xAB M\xC3\xBCller", "Zo\x89 M\x81ller", true},
        {"a character CP437 lacks", "Ren\xC3\xA9 \xE2\x82\xAC", "Ren\x82 ?", true},
        {"ASCII alone", "Ann Lee", "Ann Lee", false},
        {"CP437 bytes already", "Zo\x89 M\x81ller", "Zo\x89 M\x81ller", false},
        {"a sequence cut short at the end", "M\xC3\xBCller \xC3", "M\xC3\xBCller \xC3", false},
        {"Latin-1, not UTF-8", "K\xF6ln", "K\xF6ln", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> field(c.in.begin(), c.in.end());
        field.push_back('\0');
        EXPECT_EQ(utf8_text_to_cp437(field.data()), c.translated);
        EXPECT_EQ(std::string(field.data()), c.out);
    }
}

}  // namespace
