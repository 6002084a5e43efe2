// The console on real terminals: a pseudo-terminal named as ConsoleDevice,
// the program's own terminal, and no terminal at all. Each runs in a forked
// child (curses and the locale are process-wide); the test watches the
// terminal's other side and steers the child through a command pipe.
#include "platform/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "platform/child.h"
#include "platform/screen.h"
#include "platform/wait.h"
#include "support/pty_session.h"

namespace {

// Each key becomes four hex digits and a blank, so 0x3B00 and 'x' give "3B00 0078 ". The blank
// after the last key stays, and the expected strings in the tests end with it.
std::string hex_keys(const std::vector<uint16_t> &keys) {
    std::string out;
    char buf[8];
    for (uint16_t k : keys) {
        snprintf(buf, sizeof buf, "%04X ", k);
        out += buf;
    }
    return out;
}

// Reads keys for up to two seconds, until a 'q' comes.
std::vector<uint16_t> read_keys_until_q() {
    std::vector<uint16_t> keys;
    for (int i = 0; i < 40; ++i) {
        // Takes everything already waiting before it sleeps, so a pushed key needs no terminal
        // input to be seen.
        while (console_key_waiting()) {
            uint16_t k = console_read_key();
            // The q only ends the list and is not part of it.
            if (k == 'q') return keys;
            keys.push_back(k);
        }
        wait_for_input(50);
    }
    // Without a q the keys so far are still returned, so the parent gets an answer to compare
    // instead of none.
    return keys;
}

// The child's side: one command byte from stdin, one answer line on stdout.
int console_child(const std::string &device, const char *locale, const char *term) {
    // Both must be in the environment before the console opens: curses picks its terminal
    // description by TERM, and the locale decides how characters are sent.
    setenv("TERM", term, 1);
    setenv("LC_ALL", locale, 1);
    screen_reset();
    char cmd;
    // The loop ends when the parent closes its end of the pipe; the child then leaves with 2,
    // which no test takes for success.
    while (read(0, &cmd, 1) == 1) {
        std::string answer = "ok";
        switch (cmd) {
        case 'o':
            answer = console_open(device.c_str()) ? "open" : "closed";
            // Overrides "open" when the console came up on something other than the named device,
            // so the tests' check for "open" covers both.
            if (console_active() && !console_is_device()) answer = "not-device";
            break;
        case 't':  // text in four colours
            // In a PC attribute the low four bits are the text colour, the next three the
            // background and the top bit flashes. So 0x1E is yellow on blue, and 0x8C is bright
            // red on black, flashing.
            phys_setattrib(0x07);
            phys_cputs("FIRST-TEXT ");
            phys_setattrib(0x1E);
            phys_cputs("YB");
            phys_setattrib(0x8C);
            phys_cputs("FL");
            phys_setattrib(0x70);
            phys_cputs("ST");
            console_refresh(true);
            break;
        case 'g':  // code page 437 glyphs
            // Four neighbouring cells, so that the glyphs reach the terminal as one run that a
            // test can search for.
            screen_put_cell(1, 5, 0xC4, 0x07);
            screen_put_cell(2, 5, 0xB3, 0x07);
            screen_put_cell(3, 5, 0xDB, 0x07);
            screen_put_cell(4, 5, 0x82, 0x07);
            console_refresh(true);
            break;
        case 'z':  // one cell changes
            screen_put_cell(40, 10, 'Z', 0x07);
            console_refresh(true);
            break;
        case 'r':  // nothing changed
            console_refresh(true);
            break;
        case 'l':  // the first and the last row
            phys_cputs("TOP-ROW");
            // Writes the ten characters straight into columns 1 to 10 of row 25, without moving
            // the cursor or scrolling.
            for (int i = 0; i < 10; ++i) screen_put_cell(1 + i, 25, static_cast<uint8_t>("BOTTOM-ROW"[i]), 0x70);
            console_refresh(true);
            break;
        case 'w':  // the yield draws what is pending
            phys_cputs("WAITED");
            // No console_refresh here on purpose: the text may only appear through the wait
            // itself.
            wait_for_input(0);
            break;
        case 'b':
            phys_putch(7);
            break;
        case 's':
            console_suspend();
            // A suspended console must also stop offering a descriptor to read from, so that
            // nothing takes keys meant for whoever has the terminal now.
            answer = console_input_fd() == -1 ? "suspended" : "still-reading";
            break;
        case 'u':
            console_resume();
            break;
        case 'p':
            console_push_key(0x3B00);
            break;
        case 'k':
            answer = hex_keys(read_keys_until_q());
            break;
        case 'c': {  // the door dies of a fault
            // The crash is deliberate, so it should leave no core file behind.
            rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            // The signal ends the child before an answer is written, so the parent's ask() returns
            // an empty line at end of file.
            raise(SIGILL);
            break;
        }
        case 'x':
            console_close();
            // No answer line here either: the exit code reports whether the console really closed.
            return console_active() ? 1 : 0;
        }
        answer += "\n";
        write_all_fd(1, answer);
    }
    return 2;
}

// Runs console_child in a forked process and talks to it over two pipes, one command at a time. It
// keeps a reference to the PtyConsole, so the tests declare that first and it is destroyed last. A
// child that finish() has not collected is killed and reaped by the destructor, so a failed ASSERT
// leaves none behind.
class ConsoleDriver {
public:
    ConsoleDriver(PtyConsole &con, const char *locale, const char *term = "xterm") : con_(con) {
        int in[2], out[2];
        // EXPECT and not ASSERT, because the fatal form returns from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        std::string path = con.slave_path();
        // The child closes all four pipe descriptors once they are copied onto 0 and 1. If it kept
        // in[1], its own read would never see end of file after the parent closes to_.
        pid_ = start_child([path, locale, term] { return console_child(path, locale, term); }, in[0], out[1],
                           {in[0], in[1], out[0], out[1]});
        // The parent drops the child's ends for the same reason: with out[1] still open here,
        // answer() would not see end of file when the child dies, and would wait for its timeout.
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~ConsoleDriver() {
        close(to_);
        close(from_);
        // After finish() the process has been reaped and its number may belong to another, so it
        // must not be signalled again.
        if (!done_) {
            kill(pid_, SIGKILL);
            finish_child(pid_);
        }
    }
    std::string ask(char cmd) {
        tell(cmd);
        return answer();
    }
    // Sends without waiting, for 'k', whose answer comes only after the test has typed its keys.
    void tell(char cmd) { write_all_fd(to_, std::string(1, cmd)); }
    // Returns the line without its newline. Each byte may take up to ten seconds; on a timeout or
    // end of file the result is what came so far, often empty, so a child that hangs fails a
    // comparison instead of stopping the test. Single-byte reads leave a following answer in the
    // pipe.
    std::string answer() {
        std::string line;
        char c;
        pollfd p{from_, POLLIN, 0};
        while (poll(&p, 1, 10000) > 0 && read(from_, &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }
    // What the console showed in answer to one command.
    std::string drawn_by(char cmd, std::string *answer = nullptr) {
        // Marks how much output there was, so that only what this command adds is returned.
        size_t before = con_.output().size();
        std::string a = ask(cmd);
        if (answer) *answer = a;
        poll(nullptr, 0, 150);  // the collector takes what the terminal got
        return con_.output().substr(before);
    }
    ChildResult finish() {
        // The child answers 'x' by exiting, so this ask() returns an empty line when the pipe
        // closes, and finish_child then collects the exit code.
        ask('x');
        done_ = true;
        return finish_child(pid_);
    }

private:
    PtyConsole &con_;
    pid_t pid_;
    int to_, from_;
    bool done_ = false;
};

// The PC and the terminal number their colours in opposite bit order: PC blue is 1 and red 4,
// where the terminal has blue 4 and red 1. Attribute 0x1E must therefore end in 33 and 44, and
// 0x8C in 31 and 40.
TEST(Console, DrawsTheScreenOnADeviceInPcColours) {
    PtyConsole con;
    ConsoleDriver d(con, "C");
    ASSERT_EQ(d.ask('o'), "open");
    std::string shown = d.drawn_by('t');
    EXPECT_NE(shown.find("FIRST-TEXT"), std::string::npos) << shown;
    // yellow on blue, bright; red on black, bright and flashing; black on grey
    EXPECT_NE(shown.find("1m\x1b[33m\x1b[44mYB"), std::string::npos) << testing::PrintToString(shown);
    EXPECT_NE(shown.find("5m\x1b[31m\x1b[40mFL"), std::string::npos) << testing::PrintToString(shown);
    EXPECT_NE(shown.find("\x1b[30m\x1b[47mST"), std::string::npos) << testing::PrintToString(shown);
    ChildResult r = d.finish();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);
}

TEST(Console, DrawsTheTextOnATerminalWithoutColours) {
    PtyConsole con;
    ConsoleDriver d(con, "C", "vt100");
    ASSERT_EQ(d.ask('o'), "open");
    std::string shown = d.drawn_by('t');
    EXPECT_NE(shown.find("FIRST-TEXT"), std::string::npos) << testing::PrintToString(shown);
    // Sequences that set a text colour begin with these characters, 30 to 37 being the colour
    // numbers.
    EXPECT_EQ(shown.find("\x1b[3"), std::string::npos) << "colours sent to a terminal that has none";
    // The status line's light background shows as reverse video.
    size_t st = shown.rfind("ST");
    ASSERT_NE(st, std::string::npos);
    // FIRST-TEXT also contains "ST", hence the search from the end for the last one. From there
    // the search goes backwards, since the attribute is sent before the text it applies to.
    EXPECT_NE(shown.rfind("7m", st), std::string::npos) << testing::PrintToString(shown);
    d.finish();
}

// The steps build on each other: 't' fills the screen, 'r' changes nothing, 'z' changes one cell,
// and 'w' changes text but leaves the drawing to the wait.
TEST(Console, RedrawsOnlyWhatChanged) {
    PtyConsole con;
    ConsoleDriver d(con, "C");
    ASSERT_EQ(d.ask('o'), "open");
    // The result is not needed, but the pause in drawn_by is: with a plain ask(), late output of
    // 't' could be counted as drawn by 'r'.
    d.drawn_by('t');
    EXPECT_EQ(d.drawn_by('r'), "") << "a refresh with nothing changed sends nothing";
    std::string shown = d.drawn_by('z');
    EXPECT_NE(shown.find('Z'), std::string::npos);
    EXPECT_EQ(shown.find("FIRST-TEXT"), std::string::npos) << "unchanged text was sent again";
    shown = d.drawn_by('w');
    EXPECT_NE(shown.find("WAITED"), std::string::npos) << "the yield left the console behind";
    d.finish();
}

// The common 80 x 24 terminal: the status line on the last row must show.
TEST(Console, AShortTerminalShowsTheBottomRows) {
    PtyConsole con;
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    int fd = open(con.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    winsize ws{24, 80, 0, 0};
    // Set before the child starts, so that the console finds 24 rows when it opens.
    ASSERT_EQ(ioctl(fd, TIOCSWINSZ, &ws), 0);
    close(fd);
    ConsoleDriver d(con, "C");
    ASSERT_EQ(d.ask('o'), "open");
    std::string shown = d.drawn_by('l');
    EXPECT_NE(shown.find("BOTTOM-ROW"), std::string::npos) << testing::PrintToString(shown);
    // With 25 rows of screen on 24 of terminal, rows 2 to 25 are shown and the top one gives way.
    EXPECT_EQ(shown.find("TOP-ROW"), std::string::npos) << "row 1 has no room on 24 rows";
    d.finish();
}

// BBSes start doors without LANG: the C locale shows the same glyphs as a
// UTF-8 one, never the ASCII stand-ins.
TEST(Console, ShowsCodePage437AsUnicodeInTheCLocaleToo) {
    if (!setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale here";
    setlocale(LC_CTYPE, "C");
    PtyConsole con;
    ConsoleDriver d(con, "C");
    ASSERT_EQ(d.ask('o'), "open");
    std::string shown = d.drawn_by('g');
    EXPECT_NE(shown.find("\u2500\u2502\u2588\u00e9"), std::string::npos) << testing::PrintToString(shown);
    EXPECT_EQ(shown.find("-|#e"), std::string::npos) << testing::PrintToString(shown);
    d.finish();
}

TEST(Console, ShowsCodePage437AsUnicodeOnUtf8) {
    if (!setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale here";
    // The call above was only a probe for the locale. It is undone at once, because the locale
    // belongs to the whole test process and the child sets its own.
    setlocale(LC_CTYPE, "C");
    PtyConsole con;
    ConsoleDriver d(con, "C.UTF-8");
    ASSERT_EQ(d.ask('o'), "open");
    std::string shown = d.drawn_by('g');
    EXPECT_NE(shown.find("\u2500\u2502\u2588\u00e9"), std::string::npos)
        << "CP437 C4 B3 DB 82 should show as U+2500 U+2502 U+2588 U+00E9 (this needs the program "
           "linked with the wide-character curses library, ncursesw); got "
        << testing::PrintToString(shown);
    d.finish();
}

TEST(Console, BellSuspendAndResume) {
    PtyConsole con;
    ConsoleDriver d(con, "C");
    ASSERT_EQ(d.ask('o'), "open");
    d.drawn_by('t');
    EXPECT_NE(d.drawn_by('b').find('\a'), std::string::npos);
    std::string answer;
    std::string shown = d.drawn_by('s', &answer);
    EXPECT_EQ(answer, "suspended");
    // This sequence leaves xterm's alternate screen, which brings back what the terminal showed
    // before.
    EXPECT_NE(shown.find("\x1b[?1049l"), std::string::npos) << "left the full-screen mode";
    // The refresh must be harmless here, as code that draws need not know that the console is
    // suspended.
    EXPECT_EQ(d.drawn_by('r'), "") << "a suspended console draws nothing";
    shown = d.drawn_by('u');
    EXPECT_NE(shown.find("FIRST-TEXT"), std::string::npos) << "resume draws the whole screen again";
    d.finish();
}

// The test keeps its own descriptor on the terminal, so it can set the modes before the child
// starts and read them after the child has died.
TEST(Console, ADoorThatDiesOfAFaultGivesTheTerminalBack) {
    PtyConsole con;
    int slave = open(con.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios cooked{};
    ASSERT_EQ(tcgetattr(slave, &cooked), 0);
    // Gives the terminal a known cooked state to come back to, whatever modes it started with.
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &cooked), 0);
    {
        // The block ends the driver, and its destructor reaps the child, so the modes below are
        // read when nothing can change them any more.
        ConsoleDriver d(con, "C");
        ASSERT_EQ(d.ask('o'), "open");
        d.drawn_by('t');
        std::string shown = d.drawn_by('c');
        EXPECT_NE(shown.find("\x1b[?1049l"), std::string::npos) << "left in the full-screen mode";
    }
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    // Compares just the three flags set above, which are the ones a raw mode turns off.
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), cooked.c_lflag & (ICANON | ECHO | ISIG))
        << "the terminal was left raw";
    close(slave);
}

// While output is stopped, a plain write to the terminal can block for as long as the stop lasts.
// A console that waited would send no answer, and ask() would come back empty after ten seconds.
TEST(Console, ATerminalThatTakesNoOutputDoesNotHoldTheDoor) {
    PtyConsole con;
    int slave = open(con.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    ConsoleDriver d(con, "C");
    ASSERT_EQ(d.ask('o'), "open");
    ASSERT_EQ(tcflow(slave, TCOOFF), 0);  // as Scroll Lock or XOFF stop it
    EXPECT_EQ(d.ask('t'), "ok") << "drawing waited for a stopped terminal";
    EXPECT_EQ(d.ask('b'), "ok") << "the bell waited for a stopped terminal";
    EXPECT_EQ(d.ask('s'), "suspended");
    EXPECT_EQ(d.ask('u'), "ok");
    ASSERT_EQ(tcflow(slave, TCOON), 0);
    // 'r' changes no cell, so the text can only come from the drawing that was held back.
    EXPECT_NE(d.drawn_by('r').find("FIRST-TEXT"), std::string::npos) << "what was held back is drawn later";
    ASSERT_EQ(tcflow(slave, TCOOFF), 0);
    // Stopped once more, because closing also writes to the terminal and must not wait either.
    ChildResult r = d.finish();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);
    tcflow(slave, TCOON);
    close(slave);
}

TEST(Console, DecodesKeysFromTheTerminal) {
    PtyConsole con;
    ConsoleDriver d(con, "C");
    ASSERT_EQ(d.ask('o'), "open");
    // Uses ask(), so the key is certainly pushed before the child is told to read.
    d.ask('p');  // a pushed F1 comes before what is typed
    // The child now reads for at most two seconds, so the pauses below have to stay well under
    // that; they add up to 700 ms.
    d.tell('k');
    con.send("\x1bh\x1b[Ax\x1bOP");
    poll(nullptr, 0, 300);
    con.send("\x1b");  // Esc alone: nothing follows in time
    poll(nullptr, 0, 400);
    con.send("yq");
    // In order: the pushed F1, Alt+H, Up, x, F1, Esc alone and y. The q that ends the reading is
    // not listed.
    EXPECT_EQ(d.answer(), "3B00 2300 4800 0078 3B00 001B 0079 ");
    d.finish();
}

// Alt is Esc and the letter in one read, as terminals send it; an Esc that
// ends a read is joined only by the rest of a key's sequence, and a letter
// typed after it, however soon, is the letter.
TEST(Console, AltIsEscAndTheLetterInOneRead) {
    PtyConsole con;
    ConsoleDriver d(con, "C");
    ASSERT_EQ(d.ask('o'), "open");
    d.tell('k');
    // Each write, and the pause after it in milliseconds.
    const std::pair<std::string, int> writes[] = {
        {"\x1bl", 150},                 // Alt+L
        {"\x1b", 40},  {"l", 150},      // Esc, then l
        {"\x1b", 20},  {"[A", 150},     // Up, cut after its Esc
        {"\x1b", 20},  {"OP", 150},     // F1, cut after its Esc
        {"q", 0},
    };
    // One write for each row, with a pause to keep them apart, so the child meets the pieces in
    // separate reads. The pauses add up to 680 ms, inside the two seconds of reading.
    for (const auto &[bytes, pause_ms] : writes) {
        con.send(bytes);
        poll(nullptr, 0, pause_ms);
    }
    // Alt+L is a single key, while Esc and l sent apart are two; the cut Up and F1 are joined
    // again and leave no Esc of their own.
    EXPECT_EQ(d.answer(), "2600 001B 006C 4800 3B00 ");
    d.finish();
}

// A local session with ConsoleDevice: both terminals show the screen, both
// are read, and each key says whose terminal it came from. Named twice,
// the program's own terminal is opened once and its keys become the
// sysop's.
TEST(Console, ASecondTerminalForTheSysop) {
    PtyConsole device;
    const std::string path = device.slave_path();
    // The checks run in the forked program, and its exit code tells which one failed, 0 meaning
    // none.
    auto s = PtySession::fork_run([path] {
        setenv("TERM", "xterm", 1);
        screen_reset();
        phys_cputs("BOTH-SCREENS");
        if (!console_open(nullptr) || !console_open_sysop(path.c_str())) return 1;
        if (!console_is_device() || console_device_fd() < 0 || console_sysop_input_fd() < 0) return 2;
        std::string sources;
        for (int i = 0; i < 100 && sources.size() < 2; ++i) {
            wait_for_input(50);
            while (console_key_waiting()) {
                uint16_t key = console_read_key();
                // The source describes the key read last, so it is asked for before the next read.
                ConsoleKeySource from = console_last_key_source();
                // A key from the wrong terminal, or an unexpected one, adds "?" and so fails the
                // comparison below.
                sources += key == 'o' && from == ConsoleKeySource::terminal ? "T"
                           : key == 'd' && from == ConsoleKeySource::device ? "D"
                                                                             : "?";
            }
        }
        // The two terminals are independent, so either key may arrive first.
        if (sources != "TD" && sources != "DT") return 3;
        // The own terminal named as ConsoleDevice.
        const char *own = ttyname(0);
        if (!own || !console_open(nullptr) || !console_open_sysop(own)) return 4;
        // Named twice, the terminal has no second descriptor; with two, each key could go to
        // either reader.
        if (console_sysop_input_fd() != -1) return 5;
        uint16_t key = 0;
        for (int i = 0; i < 100 && !key; ++i) {
            wait_for_input(50);
            // Returns 0 while no key is there, which keeps the loop going for up to 100 rounds.
            key = console_read_key();
        }
        if (key != 'x' || console_last_key_source() != ConsoleKeySource::device) return 6;
        console_close();
        return 0;
    });
    // Seeing the text on both terminals shows that both are open before anything is typed.
    ASSERT_TRUE(s->wait_for("BOTH-SCREENS")) << s->output();
    ASSERT_TRUE(device.wait_for("BOTH-SCREENS")) << device.output();
    s->send("o");
    device.send("d");
    // Gives the child time to finish the first part. An x that came too early would be drained
    // with the other keys, add a "?" and end in code 3.
    poll(nullptr, 0, 500);
    s->send("x");
    ExitStatus st = s->wait_exit();
    EXPECT_TRUE(st.exited);
    EXPECT_EQ(st.code, 0);
}

TEST(Console, UsesTheProgramsOwnTerminal) {
    auto s = PtySession::fork_run([] {
        setenv("TERM", "xterm", 1);
        screen_reset();
        phys_cputs("OWN-TERMINAL");
        if (!console_open(nullptr)) return 1;
        if (console_is_device() || console_device_fd() != -1) return 2;
        uint16_t key = 0;
        for (int i = 0; i < 100 && !key; ++i) {
            wait_for_input(50);
            key = console_read_key();
        }
        console_close();
        // 0x2E00 is Alt+C, sent below as Esc and c in one write.
        return key == 0x2E00 ? 0 : 3;
    });
    EXPECT_TRUE(s->wait_for("OWN-TERMINAL"));
    s->send("\x1b" "c");
    ExitStatus st = s->wait_exit();
    EXPECT_TRUE(st.exited);
    EXPECT_EQ(st.code, 0);
}

// The checks run in the child; the exit code names the first that failed.
int check_without_terminal(const std::string &pty_path) {
    if (console_open(nullptr)) return 1;
    if (console_open("")) return 2;
    if (console_open("/dev/null")) return 3;
    if (console_open("/nonexistent/tty")) return 4;
    // A terminal on standard input alone is not enough.
    int fd = open(pty_path.c_str(), O_RDWR | O_NOCTTY);
    // Standard output stays a pipe, so now just one of the two descriptors is a terminal.
    if (fd < 0 || dup2(fd, 0) < 0) return 5;
    if (console_open(nullptr)) return 6;
    if (console_active() || console_is_device() || console_input_fd() != -1 || console_device_fd() != -1) return 7;
    screen_reset();
    // Text and bell still go through the normal calls; the parent checks that neither reached
    // standard output or the terminal.
    phys_cputs("NOWHERE\a");
    console_refresh(true);
    console_refresh(false);
    console_suspend();
    console_resume();
    wait_for_input(10);
    if (console_key_waiting() || console_read_key() != 0) return 8;
    // Pushed keys need no terminal and come back in the order they were pushed.
    console_push_key(0x2300);
    console_push_key('a');
    if (!console_key_waiting() || console_read_key() != 0x2300 || console_read_key() != 'a') return 9;
    // Neither call has an open console to work on; a crash in them would show in the parent as a
    // child that did not exit.
    console_close();
    console_restore_terminal();
    return 0;
}

TEST(Console, WithoutATerminalItNeitherDrawsNorFails) {
    PtyConsole con;
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    std::string path = con.slave_path();
    pid_t pid = start_child([path] { return check_without_terminal(path); }, in[0], out[1],
                            {in[0], in[1], out[0], out[1]});
    close(in[0]);
    // With the child gone as well, no writer is left, so read_bytes below ends at once at end of
    // file.
    close(out[1]);
    ChildResult r = finish_child(pid);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0) << "failed check";
    // Asks for a single byte, as one is enough to fail the check.
    EXPECT_EQ(read_bytes(out[0], 1, 100), "") << "something was written to standard output";
    EXPECT_EQ(con.output(), "") << "something was drawn on a terminal";
    close(in[1]);
    close(out[0]);
}

}  // namespace
