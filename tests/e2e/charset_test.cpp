// Callers on UTF-8 and on CP437 terminals, with the terminal played by a
// real emulator (pyte, tests/support/pyte_terminal.py) on a socket pair, a
// pseudo-terminal and TCP with telnet. The emulator answers the door's
// cursor-position request as a UTF-8 or a CP437 terminal would, or never
// (a CP437 terminal that cannot be asked): in every case the caller must
// read the wall's letters, box drawing and shades where they belong, and
// what they type must be stored as CP437.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/door_run.h"

using namespace door_e2e;

namespace {

const std::string kScript = std::string(LQUIP_FIXTURES) + "/../support/pyte_terminal.py";

// The wall as stored: CP437.
const std::string kName = "Zo\x89 M\x81ller";                         // Zoë Müller
const std::string kPlace = "K\x94ln";                                 // Köln
// 255, the no-break space, is doubled on a telnet line as CP437 and is two
// other bytes in UTF-8.
const std::string kText = "Gr\x81\xE1" "e aus K\x94ln\xFF\xAB \xB0\xB1\xB2 \xDA\xC4\xBF\xB3\xC0\xD9";
// What a caller reads of it, in UTF-8.
const std::string kNameShown = "Zoë Müller";
const std::string kPlaceShown = "Köln";
const std::string kTextShown = "Grüße aus Köln\u00A0½ ░▒▓ ┌─┐│└┘";

// DORINFO1.DEF of a BBS that writes UTF-8: Zoë Müller of Köln, ANSI.
const std::string kDorinfo = "QUIP STATION\r\nSAM\r\nSYSOP\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\n"
                             "ZO\xC3\xAB\r\nM\xC3\xBCLLER\r\nK\xC3\xB6ln\r\n1\r\n50\r\n60\r\n";

enum class Answer { utf8, cp437, never };

const char *answer_name(Answer a) {
    switch (a) {
    case Answer::utf8: return "UTF-8 terminal";
    case Answer::cp437: return "CP437 terminal";
    case Answer::never: return "CP437 terminal that never answers";
    }
    return "?";
}

struct Screen {
    std::vector<std::string> rows;
    bool open = false;
};

struct TermRun {
    std::map<std::string, Screen> screens;  // "END" and every snap
    int asked = -1;
    std::string raw;                        // every byte received, telnet taken out
    std::string transcript;
    ExitStatus exit;
    std::string stderr_text;
};

std::string unhex(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TermRun parse(const std::string &text) {
    TermRun run;
    run.transcript = text;
    Screen *current = nullptr;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line == "END" || line.rfind("SNAP ", 0) == 0) {
            current = &run.screens[line == "END" ? "END" : line.substr(5)];
            *current = Screen{};
        } else if (line.rfind("ROW ", 0) == 0 && current) {
            current->rows.push_back(line.substr(4));
        } else if (line.rfind("OPEN ", 0) == 0 && current) {
            current->open = line == "OPEN 1";
        } else if (line.rfind("ASKED ", 0) == 0) {
            run.asked = std::stoi(line.substr(6));
        } else if (line.rfind("RAW ", 0) == 0) {
            run.raw = unhex(line.substr(4));
        }
    }
    return run;
}

// The door on link, the emulator at the caller's end taking the steps.
TermRun run_terminal(const DoorSite &site, CallerLink link, const std::string &mode, Answer answer,
                     const std::vector<std::string> &steps) {
    int caller = -1;
    auto door = PtySession::spawn_linked_to(link, {LQUIP_BINARY, site.node_dir(), site.data_dir(), mode},
                                            {"TASK=", "RA=", "QUICK=", "PCB=", "BBS="}, site.dir().path(), caller);
    std::vector<std::string> args{"/usr/bin/python3", kScript, "--fd", "3", "--charset",
                                  answer == Answer::utf8 ? "utf8" : "cp437"};
    if (answer == Answer::never) args.push_back("--silent");
    if (link == CallerLink::tcp) args.push_back("--telnet");
    for (const std::string &s : steps) args.push_back(s);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        // Moved out of the way first: either descriptor may be 3 itself.
        int line = fcntl(caller, F_DUPFD_CLOEXEC, 100);
        int result = fcntl(out[1], F_DUPFD_CLOEXEC, 100);
        dup2(result, 1);
        dup2(line, 3);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    TermRun run = parse(text);
    // The connection stays up until the door has ended on its own.
    run.exit = door->wait_exit(15000);
    close(caller);
    run.stderr_text = door->stderr_text();
    return run;
}

std::string rstrip(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The row above the last one that begins with prefix.
std::string row_before_last(const Screen &screen, const std::string &prefix, int back = 1) {
    for (size_t i = screen.rows.size(); i-- > 0;) {
        if (screen.rows[i].rfind(prefix, 0) == 0) return i >= static_cast<size_t>(back) ? screen.rows[i - back] : "";
    }
    return "<no row begins with " + prefix + ">";
}

const std::vector<CallerLink> kLinks{CallerLink::socket_pair, CallerLink::pty, CallerLink::tcp};
const std::vector<Answer> kAnswers{Answer::utf8, Answer::cp437, Answer::never};

std::string config_for(Answer answer) {
    // The terminal that never answers costs the wait: a short one keeps the
    // table quick, and the default is taken by the UTF-8 and CP437 rows.
    return answer == Answer::never ? "Charset Auto\nCharsetWait 200\n" : "Charset Auto\n";
}

TEST(Charset, TheWallReadsTheSameOnEveryTerminal) {
    for (CallerLink link : kLinks) {
        for (Answer answer : kAnswers) {
            SCOPED_TRACE(std::string(caller_link_name(link)) + ", " + answer_name(answer));
            DoorSite site;
            site.drop_file("DORINFO1.DEF", kDorinfo);
            site.config(config_for(answer));
            site.wall({{kName, kPlace, kText}, {"Ann Lee", "Portland, OR", "plain words"}});
            TermRun run = run_terminal(site, link, "DISPLAY", answer, {"wait=<Press any key>", "type=x"});
            const Screen &end = run.screens["END"];
            ASSERT_FALSE(end.rows.empty()) << run.transcript;
            // The first row holds what the probe left: nothing.
            EXPECT_EQ(rstrip(end.rows[0]), "The last few callers to QUIP STATION had this to say...")
                << run.transcript;
            // The location ends in the 79th column, as it does for a name of
            // ASCII letters.
            std::string name_row = kNameShown + std::string(36 - 10, ' ') + " " + std::string(42 - 4, ' ') + kPlaceShown;
            EXPECT_EQ(end.rows[1], name_row) << run.transcript;
            EXPECT_EQ(end.rows[2], kTextShown) << run.transcript;
            EXPECT_EQ(end.rows[4], "Ann Lee" + std::string(29, ' ') + " " + std::string(30, ' ') + "Portland, OR")
                << run.transcript;
            EXPECT_EQ(run.asked, 2) << "the probe asks twice, and only the probe";
            EXPECT_TRUE(run.exit.exited && run.exit.code == 0) << run.stderr_text;
            std::vector<std::string> log = last_log_block(site.log());
            std::string found = answer == Answer::utf8   ? "Charset: UTF-8 (the terminal answered in "
                                : answer == Answer::cp437 ? "Charset: CP437 (the terminal answered in "
                                                          : "Charset: CP437 (no answer from the terminal in 200 ms)";
            bool logged = false;
            for (const std::string &e : log) logged = logged || e.rfind(found, 0) == 0;
            EXPECT_TRUE(logged) << site.log();
        }
    }
}

// One INPUT session tries five lines, each shown back before it is
// refused, and stores the sixth.
TEST(Charset, WhatIsTypedIsStoredAsCp437) {
    const std::string word = "Grüße aus Köln";
    for (CallerLink link : kLinks) {
        for (Answer answer : kAnswers) {
            SCOPED_TRACE(std::string(caller_link_name(link)) + ", " + answer_name(answer));
            DoorSite site;
            site.drop_file("DORINFO1.DEF", kDorinfo);
            site.config(config_for(answer));
            // Last: bytes that are not letters. UTF-8: an overlong slash, a
            // sequence broken off by an ASCII letter, a stray continuation
            // byte, a surrogate, a code point beyond Unicode, the euro (no
            // CP437 form) and a smiley (a control position in CP437) are
            // all dropped whole. CP437: é and 255 are taken (255 doubled on
            // a telnet line), the colour escape 0x80 and the control byte
            // 0x01 are not.
            std::string oddities = answer == Answer::utf8 ? "hex=61c0afe2826280eda080f4908080e282ace298ba63"
                                                          : "hex=436166828001ff21";
            std::string stored = answer == Answer::utf8 ? "abc" : "Caf\x82\xFF!";
            std::string shown = answer == Answer::utf8 ? "abc" : "Café\u00A0!";
            TermRun run = run_terminal(
                site, link, "INPUT", answer,
                {"wait=outta here!", "type=L", "wait=one line", "type=" + word, "hex=0d", "wait=(Y/N)",
                 "snap=whole", "type=N", "wait=>", "split=" + word, "hex=0d", "wait=(Y/N)", "snap=split",
                 "type=N", "wait=>", "type=Kölnö", "hex=08", "snap=erased", "hex=0d", "wait=(Y/N)",
                 "snap=backspace", "type=N", "wait=>", "report=12;40", "sleep=100", "type=ok", "hex=0d",
                 "wait=(Y/N)", "snap=report", "type=N", "wait=>", oddities, "hex=0d", "wait=(Y/N)", "snap=odd",
                 "type=Y", "wait=Thanks!"});
            const char *const takes[] = {"whole", "split"};
            for (const char *take : takes) {
                SCOPED_TRACE(take);
                const Screen &s = run.screens[take];
                EXPECT_EQ(row_before_last(s, "Does this look OK?", 2), ">" + word) << run.transcript;
                EXPECT_EQ(row_before_last(s, "Does this look OK?", 1), word) << run.transcript;
            }
            // One Backspace took the whole ö off the screen and the line.
            const Screen &erased = run.screens["erased"];
            ASSERT_FALSE(erased.rows.empty()) << run.transcript;
            EXPECT_EQ(rstrip(row_before_last(erased, ">", 0)), ">Köln") << run.transcript;
            EXPECT_EQ(rstrip(row_before_last(erased, ">", 0)).size(), std::string(">Köln").size());
            EXPECT_EQ(row_before_last(run.screens["backspace"], "Does this look OK?", 1), "Köln") << run.transcript;
            // A report nobody asked for types nothing, not even its Esc.
            EXPECT_EQ(row_before_last(run.screens["report"], "Does this look OK?", 1), "ok") << run.transcript;
            EXPECT_EQ(row_before_last(run.screens["odd"], "Does this look OK?", 1), shown) << run.transcript;
            EXPECT_TRUE(run.exit.exited && run.exit.code == 0) << run.stderr_text << run.transcript;
            std::vector<Comment> wall = site.wall();
            ASSERT_EQ(wall.size(), 1u) << run.transcript;
            EXPECT_EQ(wall[0], (Comment{kName, kPlace, stored}));
        }
    }
}

// The viewer's macro gives the name the BBS wrote in UTF-8 as the door
// keeps it, so the line translates it once, as it does the wall's own
// letters.
TEST(Charset, TheViewersNameInAMacroReadsAsTheWallDoes) {
    for (Answer answer : {Answer::utf8, Answer::cp437}) {
        SCOPED_TRACE(answer_name(answer));
        DoorSite site;
        site.drop_file("DORINFO1.DEF", kDorinfo);
        site.config(config_for(answer));
        site.wall({{"Ann Lee", "Portland, OR", "Hi `+, from `*!"}});
        TermRun run = run_terminal(site, CallerLink::socket_pair, "DISPLAY", answer, {"wait=<Press any key>", "type=x"});
        const Screen &end = run.screens["END"];
        ASSERT_GT(end.rows.size(), 2u) << run.transcript;
        EXPECT_EQ(rstrip(end.rows[2]), "Hi " + kNameShown + ", from QUIP STATION!") << run.transcript;
    }
}

TEST(Charset, ALateReportIsNoKey) {
    // "Press any key" ends the session at the first key: an Esc left by a
    // report would end it.
    DoorSite site;
    site.drop_file("DORINFO1.DEF", kDorinfo);
    site.config("Charset Auto\n");
    TermRun run = run_terminal(site, CallerLink::socket_pair, "DISPLAY", Answer::utf8,
                               {"wait=<Press any key>", "report=5;17", "sleep=300", "snap=after"});
    EXPECT_TRUE(run.screens["after"].open) << run.transcript;
    EXPECT_EQ(rstrip(row_before_last(run.screens["after"], "<Press", 0)), "<Press any key>") << run.transcript;
}

// Without Charset, and with Charset CP437, the door sends exactly what it
// always sent: CP437 bytes and no question. Typed, only ASCII is taken, as
// always, and the names are the BBS's bytes.
TEST(Charset, WithoutTheKeywordEveryByteIsAsBefore) {
    std::string without, with_cp437;
    for (const char *config : {"", "Charset CP437\n"}) {
        SCOPED_TRACE(config);
        DoorSite site;
        site.drop_file("DORINFO1.DEF", kDorinfo);
        site.config(config);
        site.wall({{kName, kPlace, kText}});
        TermRun run = run_terminal(site, CallerLink::socket_pair, "DISPLAY", Answer::cp437,
                                   {"wait=<Press any key>", "type=x"});
        EXPECT_EQ(run.asked, 0);
        EXPECT_EQ(run.raw.find("\x1b[6n"), std::string::npos);
        EXPECT_NE(run.raw.find(kName + std::string(26, ' ') + " " + std::string(38, ' ') + kPlace), std::string::npos);
        EXPECT_NE(run.raw.find(kText), std::string::npos);
        for (const std::string &e : last_log_block(site.log())) EXPECT_EQ(e.find("Charset"), std::string::npos) << e;
        (config[0] == '\0' ? without : with_cp437) = run.raw;
    }
    EXPECT_EQ(without, with_cp437);

    DoorSite site;
    site.drop_file("DORINFO1.DEF", kDorinfo);
    site.config("");
    TermRun run = run_terminal(site, CallerLink::socket_pair, "INPUT", Answer::cp437,
                               {"wait=outta here!", "type=L", "wait=one line", "hex=43616682c3a921", "hex=0d",
                                "wait=(Y/N)", "type=Y", "wait=Thanks!"});
    std::vector<Comment> wall = site.wall();
    ASSERT_EQ(wall.size(), 1u) << run.transcript;
    EXPECT_EQ(wall[0], (Comment{"Zo\xC3\xAB M\xC3\xBCller", "K\xC3\xB6ln", "Caf!"}));
}

}  // namespace
