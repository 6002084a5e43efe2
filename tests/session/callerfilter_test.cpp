// The filter of the caller's bytes, byte by byte: which bytes are keys and
// which the tail of a key sequence or the end of an Enter, what arrives
// together, and that it finds its way back to plain keys after whatever a
// line may carry. Telnet commands never reach it (the line takes them out;
// see tests/platform/telnet_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "session/callerfilter.h"

namespace {

struct Judged {
    std::string keys;
    int sequence = 0;
};

// Pieces of bytes, each arriving gap_ms after the piece before it; the
// bytes of one piece arrive together.
using Pieces = std::vector<std::pair<std::string, uint64_t>>;

Judged judge_pieces(const Pieces &pieces, bool utf8 = false) {
    CallerFilter filter;
    filter.utf8 = utf8;
    Judged j;
    uint64_t now = 1000;
    for (const auto &[bytes, gap_ms] : pieces) {
        now += gap_ms;
        for (char ch : bytes) {
            CallerJudged r = caller_filter_byte(filter, static_cast<uint8_t>(ch), now);
            if (r.kind == CallerByte::key)
                j.keys += static_cast<char>(r.key);
            else
                ++j.sequence;
        }
    }
    return j;
}

Judged judge(const std::string &bytes, bool utf8 = false) { return judge_pieces({{bytes, 0}}, utf8); }

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

TEST(CallerFilter, SortsKeysFromSequencesAndTheEndsOfEnter) {
    struct Case {
        const char *what;
        std::string in;
        std::string keys;
        int sequence;
    };
    const Case cases[] = {
        {"plain text passes, CR LF and CR NUL are one CR each", std::string("ab\r\n\r\0c", 7), "ab\r\rc", 2},
        {"a lone LF is Enter", "ab\ncd\n", "ab\rcd\r", 0},
        {"LF CR is two Enters, CR CR too", "\n\r\r", "\r\r\r", 0},
        {"a NUL not after CR is a key", std::string("a\0b", 3), std::string("a\0b", 3), 0},
        {"a byte 255 is a key like any other", bytes({'a', 255, 251, 1, 'b'}), bytes({'a', 255, 251, 1, 'b'}), 0},
        {"arrows keep their Esc", "\x1b[A\x1b[Bz", "\x1b\x1bz", 4},
        {"parameters and intermediates", "\x1b[3~\x1b[1;5C\x1b[ q.", "\x1b\x1b\x1b.", 3 + 5 + 3},
        {"single shift", "\x1bOPq", "\x1bq", 2},
        {"a lone Esc before a letter", "\x1bxy", "\x1bxy", 0},
        {"a sequence cut by a control byte", "\x1b[1\r\n", "\x1b\r", 3},
        {"a sequence cut by a 255", bytes({27, '[', 255, 'm'}), bytes({27, 255, 'm'}), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Judged j = judge(c.in);
        EXPECT_EQ(j.keys, c.keys);
        EXPECT_EQ(j.sequence, c.sequence);
    }
}

// What follows an Esc is a sequence only when it came with the Esc; the end
// of an Enter is no key however late it comes.
TEST(CallerFilter, WhatArrivesTogetherDecides) {
    struct Case {
        const char *what;
        Pieces in;
        std::string keys;
    };
    const Case cases[] = {
        {"Esc, then Ok typed slowly", {{"\x1b", 0}, {"O", 300}, {"k", 300}}, "\x1bOk"},
        {"Esc, then [A typed slowly", {{"\x1b", 0}, {"[", 300}, {"A", 300}}, "\x1b[A"},
        {"an arrow sent whole", {{"x\x1b[Dy", 0}}, "x\x1by"},
        {"an arrow split within the bound", {{"x\x1b", 0}, {"[", 10}, {"D", 10}, {"y", 10}}, "x\x1by"},
        {"a sequence once begun ends whatever the pause", {{"\x1b[", 0}, {"A", 500}, {"k", 500}}, "\x1bk"},
        {"a single shift split within the bound", {{"\x1b", 0}, {"OP", 20}}, "\x1b"},
        {"CR then LF a second later", {{"ok\r", 0}, {"\n", 1000}, {"x", 10}}, "ok\rx"},
        {"CR then NUL a second later", {{"ok\r", 0}, {std::string("\0", 1), 1000}}, "ok\r"},
        {"CR, a pause, another CR", {{"\r", 0}, {"\r", 1000}}, "\r\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(judge_pieces(c.in).keys, c.keys);
    }
}

TEST(CallerFilter, TellsWhichBytesCameTogether) {
    CallerFilter f;
    EXPECT_FALSE(caller_filter_byte(f, 'L', 5000).together) << "the first byte follows nothing";
    EXPECT_TRUE(caller_filter_byte(f, '\r', 5000).together);
    EXPECT_TRUE(caller_filter_byte(f, '\n', 5000 + CALLER_TOGETHER_MS).together);
    EXPECT_FALSE(caller_filter_byte(f, 'x', 5000 + 2 * CALLER_TOGETHER_MS + 1).together);
    EXPECT_EQ(caller_filter_quiet_ms(f, 5000 + 2 * CALLER_TOGETHER_MS + 31), 30u);
    EXPECT_GT(caller_filter_quiet_ms(CallerFilter{}, 0), 1000000u) << "nothing has arrived yet";
}

// A sequence that never ends does not mute the caller.
TEST(CallerFilter, EndlessSequencesAreGivenUp) {
    Judged s = judge("\x1b[" + std::string(200, '1') + "ok");
    ASSERT_GE(s.keys.size(), 3u);
    EXPECT_EQ(s.keys.substr(s.keys.size() - 2), "ok");
}

// The state carries over between calls, as between passes.
TEST(CallerFilter, ASequenceSplitAcrossReadsIsKeptTogether) {
    CallerFilter filter;
    std::string keys;
    for (const std::string &part : {std::string("\x1b"), std::string("["), std::string("Dk\r"), std::string("\n")}) {
        for (char ch : part) {
            CallerJudged r = caller_filter_byte(filter, static_cast<uint8_t>(ch), 7000);
            if (r.kind == CallerByte::key) keys += static_cast<char>(r.key);
        }
    }
    EXPECT_EQ(keys, "\x1bk\r");
}

// A UTF-8 caller's letters arrive as their CP437 bytes, whole or not at
// all; the bytes before a character's last one are no key.
TEST(CallerFilter, Utf8LettersBecomeCp437Bytes) {
    struct Case {
        const char *what;
        std::string in;
        std::string keys;
    };
    const Case cases[] = {
        {"letters of two bytes", "K\xC3\xB6ln \xC3\x9F", "K\x94ln \xE1"},
        {"box drawing and shades, three bytes", "\xE2\x94\x8C\xE2\x96\x91", "\xDA\xB0"},
        {"the no-break space is 255", "\xC2\xA0", "\xFF"},
        {"the euro has no CP437 form", "a\xE2\x82\xAC" "b", "ab"},
        {"a smiley is a control position, no letter", "a\xE2\x98\xBA\xE2\x99\xA5" "b", "ab"},
        {"four bytes, beyond code page 437", "a\xF0\x9F\x98\x80" "b", "ab"},
        {"an overlong slash", "a\xC0\xAF\xE0\x80\xAF" "b", "ab"},
        {"a surrogate", "a\xED\xA0\x80" "b", "ab"},
        {"beyond U+10FFFF", "a\xF4\x90\x80\x80\xF5\x80" "b", "ab"},
        {"a stray continuation byte", "a\x80\xBF" "b", "ab"},
        {"broken off by a letter, which counts", "\xC3x\xE2\x94y", "xy"},
        {"broken off by a new lead byte", "\xE2\xC3\xA9", "\x82"},
        {"an Enter after half a letter", "\xC3\r\n", "\r"},
        {"an arrow among letters", "\xC3\xA4\x1b[D\xC3\xA4", "\x84\x1b\x84"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(judge(c.in, true).keys, c.keys);
    }
    // Without UTF-8 every byte is a key of its own, as before.
    EXPECT_EQ(judge("K\xC3\xB6ln").keys, "K\xC3\xB6ln");
}

TEST(CallerFilter, ALetterIsTogetherWhenItsFirstByteIs) {
    CallerFilter f;
    f.utf8 = true;
    caller_filter_byte(f, 'a', 1000);
    caller_filter_byte(f, 0xC3, 2000);
    CallerJudged late = caller_filter_byte(f, 0xBC, 2000);
    EXPECT_EQ(late.key, 0x81);
    EXPECT_FALSE(late.together) << "typed a second after the letter before";
    caller_filter_byte(f, 0xC3, 2000);
    CallerJudged sent = caller_filter_byte(f, 0xBC, 2000);
    EXPECT_TRUE(sent.together) << "sent with the letter before";
}

TEST(CallerFilter, ALetterSplitAcrossReadsIsKeptTogether) {
    // Each byte a read of its own, a second apart.
    Judged j = judge_pieces({{"\xE2", 0}, {"\x96", 1000}, {"\x92", 1000}, {"\xC3", 1000}, {"\xBC", 1000}}, true);
    EXPECT_EQ(j.keys, "\xB1\x81");
    EXPECT_EQ(j.sequence, 3);
}

// The answer to the cursor-position request, and only that, is a report;
// the filter keeps the last two positions.
TEST(CallerFilter, CursorPositionReportsAreReports) {
    CallerFilter f;
    int reports = 0;
    std::string keys;
    for (char ch : std::string("\x1b[12;40Rx\x1b[3;7R\x1b[1;5R\x1b[1;2;3R\x1b[?5;1R\x1b[5Rq")) {
        CallerJudged r = caller_filter_byte(f, static_cast<uint8_t>(ch), 9000);
        if (r.kind == CallerByte::report) ++reports;
        if (r.kind == CallerByte::key) keys += static_cast<char>(r.key);
    }
    EXPECT_EQ(reports, 3);
    EXPECT_EQ(f.reports, 3u);
    EXPECT_EQ(f.report_row[0], 3);
    EXPECT_EQ(f.report_column[0], 7);
    EXPECT_EQ(f.report_row[1], 1);
    EXPECT_EQ(f.report_column[1], 5);
    // Each Esc is still judged a key when it arrives; the pass takes the
    // report's back. Three parameters, a private marker or one number make
    // no report.
    EXPECT_EQ(keys, "\x1bx\x1b\x1b\x1b\x1b\x1bq");
    // Typed slowly, it is no report but the caller's keys.
    Judged slow = judge_pieces({{"\x1b", 0}, {"[1;1R", 300}});
    EXPECT_EQ(slow.keys, "\x1b[1;1R");
}

}  // namespace
