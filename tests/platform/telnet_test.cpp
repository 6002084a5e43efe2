// The telnet codec as a pure module: what of a client's bytes is data and
// what a command, the answers its requests get, 255 doubled on the way out,
// the opening offer, and which descriptors are TCP sockets.
#include "platform/telnet.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/pty_session.h"

namespace {

// Feeds made-up client bytes to the telnet codec and compares the data it keeps, the bytes it
// takes as commands and the answers it wants sent. Most input goes through run, one byte at a
// time, with a TelnetState that remembers half-read commands and what was negotiated; passing the
// same state again continues the same connection. The later tests cover the buffer calls for
// filtering and escaping, and then real descriptors, to see which ones get telnet treatment.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

// What came of one input. commands counts bytes that were not data, not whole commands: a
// three-byte request adds 3.
struct Filtered {
    std::string data;
    int commands = 0;
    std::string replies;
};

// Continues from the given state, which a test can prepare with an offer or carry over from an
// earlier call.
Filtered run(TelnetState &state, const std::string &in) {
    Filtered f;
    for (char ch : in) {
        uint8_t reply[TELNET_REPLY_MAX];
        // The length starts at zero for each byte, so a byte that calls for no answer appends
        // nothing.
        size_t len = 0;
        if (telnet_input_byte(state, static_cast<uint8_t>(ch), reply, len) == TelnetByte::data)
            f.data += ch;
        else
            ++f.commands;
        f.replies.append(reinterpret_cast<const char *>(reply), len);
    }
    return f;
}

// Starts a fresh connection on which no offer was made.
Filtered run(const std::string &in) {
    TelnetState state;
    return run(state, in);
}

TEST(Telnet, SortsDataFromCommands) {
    struct Case {
        const char *what;
        std::string in;
        std::string data;
        int commands;
    };
    // The counts include each introducing 255. In the window size case the nine bytes from 255,
    // 250 to 255, 240 are all commands, though "N" and "L" among them are printable. For 255, 255
    // the first is counted and the second is data, hence 1. The first case gives its length, 7,
    // because it contains a NUL, which the codec passes on.
    const Case cases[] = {
        {"plain text, CR LF and CR NUL pass", std::string("ab\r\n\r\0c", 7), std::string("ab\r\n\r\0c", 7), 0},
        {"option offers and answers", bytes({'a', 255, 251, 1, 255, 252, 3, 255, 253, 24, 255, 254, 31, 'b'}), "ab",
         12},
        {"two-byte commands", bytes({255, 241, 'x', 255, 249, 255, 246}), "x", 6},
        {"window size with printable bytes", bytes({255, 250, 31, 0, 'N', 0, 'L', 255, 240, 'y'}), "y", 9},
        {"IAC IAC is one 255", bytes({'a', 255, 255, 'b'}), bytes({'a', 255, 'b'}), 1},
        {"escaped 255 inside a subnegotiation", bytes({255, 250, 24, 255, 255, 'Y', 255, 240, 'n'}), "n", 8},
        {"a command ends an unfinished subnegotiation", bytes({255, 250, 31, 'A', 255, 241, 'k'}), "k", 6},
        {"255 before a plain byte: the byte stays", bytes({255, 'L'}), "L", 1},
        {"a command inside a key sequence leaves the sequence whole", bytes({27, '[', 255, 241, 'A'}), "\x1b[A", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Filtered f = run(c.in);
        EXPECT_EQ(f.data, c.data);
        EXPECT_EQ(f.commands, c.commands);
    }
}

// A subnegotiation that never ends does not mute the caller.
TEST(Telnet, EndlessSubnegotiationsAreGivenUp) {
    Filtered f = run(bytes({255, 250, 24}) + std::string(4000, 'x') + "typed");
    // The size is checked first, since with fewer than five bytes the subtraction below would wrap
    // around and substr would throw.
    ASSERT_GE(f.data.size(), 5u);
    EXPECT_EQ(f.data.substr(f.data.size() - 5), "typed");
    EXPECT_LT(f.data.size(), 4000u - 500u) << "most of the subnegotiation is still dropped";
}

// The state carries over between calls, as between reads of the line.
TEST(Telnet, ACommandSplitAcrossReadsIsTakenWhole) {
    TelnetState state;
    std::string data;
    // The cuts fall at the awkward places: after a lone 255, inside the window size, between the
    // closing 255 and 240, and between a request and its option. A state lost at one of them would
    // let command bytes through or swallow "o" or "k".
    for (const std::string &part : {bytes({255}), bytes({250, 31, 0}), bytes({'P', 0, 25, 255}), bytes({240}),
                                    bytes({'o', 255}), bytes({253}), bytes({1, 'k'})})
        data += run(state, part).data;
    EXPECT_EQ(data, "ok");
}

// Each case: whether the offer went first, what the client sends, and the
// answer it gets. Agreement is never repeated, so no two sides can loop.
TEST(Telnet, AnswersRequestsSensibly) {
    const int IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, O_ECHO = 1, O_SGA = 3, O_TTYPE = 24, O_NAWS = 31;
    struct Case {
        const char *what;
        bool offered;
        std::string in;
        std::string replies;
    };
    // Answers depend on what is already agreed. In the withdrawal case DO accepts the offer
    // silently, the first DONT turns echo off and gets one WONT, and the second finds it off and
    // gets nothing. For the client's go-aheads the first WILL gets DO, the repeat nothing, and
    // WONT gets DONT.
    const Case cases[] = {
        {"the client takes the offer: nothing more to say", true, bytes({IAC, DO, O_ECHO, IAC, DO, O_SGA}), ""},
        {"a repeated DO after agreement is not answered", true,
         bytes({IAC, DO, O_ECHO, IAC, DO, O_ECHO, IAC, DO, O_SGA, IAC, DO, O_SGA}), ""},
        {"the client refuses the offer: no answer", true, bytes({IAC, DONT, O_ECHO, IAC, DONT, O_SGA}), ""},
        {"asked without an offer, echo and O_SGA are given", false, bytes({IAC, DO, O_ECHO, IAC, DO, O_SGA}),
         bytes({IAC, WILL, O_ECHO, IAC, WILL, O_SGA})},
        {"withdrawn after agreement: acknowledged once", true,
         bytes({IAC, DO, O_ECHO, IAC, DONT, O_ECHO, IAC, DONT, O_ECHO}), bytes({IAC, WONT, O_ECHO})},
        {"other options are refused", true, bytes({IAC, DO, O_NAWS, IAC, DO, O_TTYPE}),
         bytes({IAC, WONT, O_NAWS, IAC, WONT, O_TTYPE})},
        {"the client's own offers are refused", true, bytes({IAC, WILL, O_TTYPE, IAC, WILL, O_NAWS, IAC, WILL, O_ECHO}),
         bytes({IAC, DONT, O_TTYPE, IAC, DONT, O_NAWS, IAC, DONT, O_ECHO})},
        {"the client may suppress its go-aheads", true, bytes({IAC, WILL, O_SGA, IAC, WILL, O_SGA, IAC, WONT, O_SGA}),
         bytes({IAC, DO, O_SGA, IAC, DONT, O_SGA})},
        {"refusals of what is off need no answer", false,
         bytes({IAC, DONT, O_NAWS, IAC, WONT, O_TTYPE, IAC, WONT, O_SGA, IAC, DONT, O_ECHO}), ""},
        {"data between requests stays data", true, bytes({'h', IAC, DO, O_NAWS, 'i'}), bytes({IAC, WONT, O_NAWS})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new state for each case, or agreements from the previous one would silence answers
        // expected here.
        TelnetState state;
        if (c.offered) {
            uint8_t offer[TELNET_OFFER_SIZE];
            // The offer's own bytes go into a separate buffer and are not part of the replies
            // compared below. Making it changes the state, so a later DO counts as acceptance and
            // not as a new request.
            ASSERT_EQ(telnet_offer(state, offer, sizeof offer), TELNET_OFFER_SIZE);
        }
        EXPECT_EQ(run(state, c.in).replies, c.replies);
    }
}

TEST(Telnet, TheOfferIsWillEchoAndWillSuppressGoAhead) {
    TelnetState state;
    uint8_t out[16];
    ASSERT_EQ(telnet_offer(state, out, sizeof out), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 6), bytes({255, 251, 1, 255, 251, 3}));
    // An offer is only pending until the client answers; it does not count as agreed yet.
    EXPECT_EQ(state.echo, TelnetOption::offered);
    EXPECT_EQ(state.suppress_ga, TelnetOption::offered);
    // The offer needs six bytes, so with room for five nothing is written.
    EXPECT_EQ(telnet_offer(state, out, 5), 0u) << "no room, no partial offer";
}

TEST(Telnet, FilteringInPlaceKeepsDataAndQueuesAnswersThatFit) {
    TelnetState state;
    // The input is "a", DO 31, "b", an escaped 255, DO 24 and "c". The kept bytes move to the
    // front of the same buffer, and only the first kept of them mean anything afterwards.
    std::string in = bytes({'a', 255, 253, 31, 'b', 255, 255, 255, 253, 24, 'c'});
    std::vector<uint8_t> buf(in.begin(), in.end());
    // Each refusal takes three bytes: the first fits in five, the second would need six.
    uint8_t reply[5];
    size_t reply_len = 0;
    size_t kept = telnet_filter(state, buf.data(), buf.size(), reply, sizeof reply, reply_len);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(kept)), bytes({'a', 'b', 255, 'c'}));
    // Room for one answer: the second is dropped whole, never cut.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(reply), reply_len), bytes({255, 252, 31}));
}

TEST(Telnet, EscapingDoublesEvery255AndNeverSplitsAPair) {
    struct Case {
        std::string in;
        size_t room;
        std::string out;
        size_t used;
    };
    // used tells the caller where to resume. With room for 2, "a" goes out and one byte is left,
    // too little for a doubled 255, so used is 1 and the 255 waits for the next call. With room
    // for 3 the pair fits and used is 2.
    const Case cases[] = {
        {"plain", 16, "plain", 5},
        {bytes({'a', 255, 'b'}), 16, bytes({'a', 255, 255, 'b'}), 3},
        {bytes({255, 255}), 16, bytes({255, 255, 255, 255}), 2},
        {bytes({'a', 255, 'b'}), 2, "a", 1},
        {bytes({'a', 255, 'b'}), 3, bytes({'a', 255, 255}), 2},
        {"", 4, "", 0},
    };
    for (const Case &c : cases) {
        // The buffer is longer than the room it is said to have, and the filler 0xAA is in none of
        // the expected outputs, so an overrun shows.
        std::vector<uint8_t> out(c.room + 4, 0xAA);
        size_t used = 0;
        size_t n = telnet_escape(reinterpret_cast<const uint8_t *>(c.in.data()), c.in.size(), out.data(), c.room,
                                 used);
        EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(n)), c.out);
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(out[c.room], 0xAA) << "nothing written past the room";
    }
}

// Random client bytes, from fixed seeds: data never grows, answers are
// always whole three-byte commands within their room, and a client that
// goes quiet after a burst of noise is heard again.
TEST(Telnet, RandomClientBytes) {
    std::mt19937 rng(1143);
    for (int round = 0; round < 2000; ++round) {
        TelnetState state;
        if (rng() % 2) {
            uint8_t offer[TELNET_OFFER_SIZE];
            telnet_offer(state, offer, sizeof offer);
        }
        std::vector<uint8_t> buf(rng() % 300);
        // A quarter of the bytes are drawn from 240 to 255, the range of telnet commands; with
        // evenly spread bytes, whole commands would be rare.
        for (uint8_t &b : buf) b = static_cast<uint8_t>(rng() % 4 == 0 ? 240 + rng() % 16 : rng() % 256);
        std::vector<uint8_t> reply(64, 0xAA);
        // The room is 0 to 39 out of 64 bytes, so at least 25 filler bytes stand behind it, and
        // rooms that are not a multiple of three show that an answer is never cut.
        size_t room = rng() % 40, reply_len = 0;
        size_t kept = telnet_filter(state, buf.data(), buf.size(), reply.data(), room, reply_len);
        ASSERT_LE(kept, buf.size());
        ASSERT_LE(reply_len, room);
        ASSERT_EQ(reply_len % 3, 0u);
        for (size_t i = 0; i < reply_len; i += 3) {
            ASSERT_EQ(reply[i], 255);
            // From 251 up are WILL, WONT, DO and DONT; an answer is one of these with its option.
            ASSERT_GE(reply[i + 1], 251);
        }
        for (size_t i = room; i < reply.size(); ++i) ASSERT_EQ(reply[i], 0xAA);
        // One byte ends an option, IAC SE a subnegotiation; after them text
        // is text again, whatever the noise left unfinished.
        Filtered after = run(state, bytes({'x', 255, 240, 255, 241}) + "hello");
        ASSERT_TRUE(after.data == "hello" || after.data == "xhello") << "round " << round << ": " << after.data;
    }
}

// --- which descriptors speak telnet --------------------------------------

struct Fds {
    std::vector<int> fds;
    // Closes everything on every way out, including a failed ASSERT. A copy would close the same
    // descriptors twice, so the object is passed by reference.
    ~Fds() {
        for (int fd : fds) close(fd);
    }
    // Hands the descriptor back so that it can wrap the call that opens it. A -1 may be stored
    // too; closing that merely fails.
    int keep(int fd) {
        fds.push_back(fd);
        return fd;
    }
};

// A connected TCP socket on loopback, or -1 where the family is missing.
int tcp_socket(Fds &fds, int family) {
    int client = -1, server = -1;
    if (!tcp_loopback_pair(family, client, server)) return -1;
    // The client end is kept as well, though only the server end is returned, so the connection
    // stays up while it is examined.
    fds.keep(client);
    return fds.keep(server);
}

TEST(Telnet, OnlyATcpSocketIsTelnetByDefault) {
    Fds fds;
    int v4 = tcp_socket(fds, AF_INET);
    ASSERT_GE(v4, 0);
    // No assertion here, because a machine may lack IPv6; the check at the end is skipped then.
    int v6 = tcp_socket(fds, AF_INET6);
    int unix_pair[2], pipe_fds[2], master = -1, slave = -1;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, unix_pair), 0);
    fds.keep(unix_pair[0]);
    fds.keep(unix_pair[1]);
    ASSERT_EQ(pipe(pipe_fds), 0);
    fds.keep(pipe_fds[0]);
    fds.keep(pipe_fds[1]);
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    fds.keep(master);
    fds.keep(slave);
    int udp = fds.keep(socket(AF_INET, SOCK_DGRAM, 0));
    int null = fds.keep(open("/dev/null", O_RDWR));

    struct Case {
        const char *what;
        int fd;
        bool tcp;
    };
    // Neither stream type nor address family is enough alone: the Unix-domain socket is a stream
    // too, and the UDP socket is IPv4 too.
    const Case cases[] = {
        {"TCP over IPv4", v4, true},  {"a Unix-domain socket", unix_pair[0], false},
        {"a pipe", pipe_fds[0], false}, {"a pseudo-terminal", slave, false},
        {"UDP", udp, false},           {"/dev/null", null, false},
        {"a closed descriptor", 1000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(telnet_fd_is_tcp(c.fd), c.tcp);
        // Only the automatic mode looks at the descriptor. On and off win whatever it is, even for
        // the closed one.
        EXPECT_EQ(telnet_applies(TelnetMode::automatic, c.fd), c.tcp);
        EXPECT_TRUE(telnet_applies(TelnetMode::on, c.fd));
        EXPECT_FALSE(telnet_applies(TelnetMode::off, c.fd));
    }
    if (v6 >= 0) {
        EXPECT_TRUE(telnet_fd_is_tcp(v6)) << "TCP over IPv6";
    }
}

}  // namespace
