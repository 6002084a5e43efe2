// The filter of the caller's bytes, byte by byte: which bytes are keys,
// which the tail of a key sequence, which telnet, and that it finds its way
// back to plain keys after whatever a line may carry.
#include <gtest/gtest.h>

#include <string>

#include "session/callerfilter.h"

namespace {

struct Judged {
    std::string keys;
    int sequence = 0;
    int telnet = 0;
};

Judged judge(const std::string &bytes) {
    CallerFilter filter;
    Judged j;
    for (char ch : bytes) {
        switch (caller_filter_byte(filter, static_cast<uint8_t>(ch))) {
        case CallerByte::key: j.keys += ch; break;
        case CallerByte::sequence: ++j.sequence; break;
        case CallerByte::telnet: ++j.telnet; break;
        }
    }
    return j;
}

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

TEST(CallerFilter, SortsKeysFromSequencesAndTelnet) {
    struct Case {
        const char *what;
        std::string in;
        std::string keys;
        int sequence, telnet;
    };
    const Case cases[] = {
        {"plain text, CR LF and CR NUL pass", std::string("ab\r\n\r\0c", 7), std::string("ab\r\n\r\0c", 7), 0, 0},
        {"option offers and answers", bytes({'a', 255, 251, 1, 255, 252, 3, 255, 253, 24, 255, 254, 31, 'b'}), "ab",
         0, 12},
        {"two-byte commands", bytes({255, 241, 'x', 255, 249, 255, 246}), "x", 0, 6},
        {"window size with printable bytes", bytes({255, 250, 31, 0, 'N', 0, 'L', 255, 240, 'y'}), "y", 0, 9},
        {"IAC IAC is one 255", bytes({'a', 255, 255, 'b'}), bytes({'a', 255, 'b'}), 0, 1},
        {"escaped 255 inside a subnegotiation", bytes({255, 250, 24, 255, 255, 'Y', 255, 240, 'n'}), "n", 0, 8},
        {"a command ends an unfinished subnegotiation", bytes({255, 250, 31, 'A', 255, 241, 'k'}), "k", 0, 6},
        {"255 before a plain byte: the byte stays", bytes({255, 'L'}), "L", 0, 1},
        {"arrows keep their Esc", "\x1b[A\x1b[Bz", "\x1b\x1bz", 4, 0},
        {"parameters and intermediates", "\x1b[3~\x1b[1;5C\x1b[ q.", "\x1b\x1b\x1b.", 3 + 5 + 3, 0},
        {"single shift", "\x1bOPq", "\x1bq", 2, 0},
        {"a lone Esc before a letter", "\x1bxy", "\x1bxy", 0, 0},
        {"a sequence cut by a control byte", "\x1b[1\r", "\x1b\r", 2, 0},
        {"a sequence cut by IAC", bytes({27, '[', 255, 241, 'm'}), "\x1bm", 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Judged j = judge(c.in);
        EXPECT_EQ(j.keys, c.keys);
        EXPECT_EQ(j.sequence, c.sequence);
        EXPECT_EQ(j.telnet, c.telnet);
    }
}

// A subnegotiation or sequence that never ends does not mute the caller.
TEST(CallerFilter, EndlessCommandsAreGivenUp) {
    std::string sub = bytes({255, 250, 24}) + std::string(4000, 'x') + "typed";
    Judged j = judge(sub);
    ASSERT_GE(j.keys.size(), 5u);
    EXPECT_EQ(j.keys.substr(j.keys.size() - 5), "typed");
    EXPECT_LT(j.keys.size(), 4000u - 500u) << "most of the subnegotiation is still dropped";

    Judged s = judge("\x1b[" + std::string(200, '1') + "ok");
    ASSERT_GE(s.keys.size(), 3u);
    EXPECT_EQ(s.keys.substr(s.keys.size() - 2), "ok");
}

// The state carries over between calls, as between passes.
TEST(CallerFilter, ASequenceSplitAcrossReadsIsKeptTogether) {
    CallerFilter filter;
    std::string keys;
    for (const std::string &part : {bytes({255}), bytes({250, 31, 0}), bytes({'P', 0, 25, 255}), bytes({240}),
                                    std::string("\x1b"), std::string("["), std::string("Dk")}) {
        for (char ch : part)
            if (caller_filter_byte(filter, static_cast<uint8_t>(ch)) == CallerByte::key) keys += ch;
    }
    EXPECT_EQ(keys, "\x1bk");
}

}  // namespace
