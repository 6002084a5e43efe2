// Real clients with Charset Auto: Debian's telnet in a tmux pane in a UTF-8
// locale, as the README's own way to try the door, and the sysop's console
// of a door started without LANG, as BBSes start doors.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/door_run.h"
#include "support/tmux_session.h"

using namespace door_e2e;

namespace {

// The shell's exit status tells: command -v gives 0 only when it finds telnet on the PATH, and its
// output is thrown away.
bool have_telnet() { return system("command -v telnet >/dev/null 2>&1") == 0; }

// The two name lines and the town carry their accented letters as two UTF-8 bytes each, while
// kName and kPlace hold the same letters as single CP437 bytes. The INPUT run compares the two, so
// the door has to translate, and also turn ZO and LLER into mixed case.
const std::string kDorinfo = "QUIP STATION\r\nSAM\r\nSYSOP\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\n"
                             "ZO\xC3\xAB\r\nM\xC3\xBCLLER\r\nK\xC3\xB6ln\r\n1\r\n50\r\n60\r\n";
// One byte per letter, so size() is also the width on screen: 10 for the name, 4 for the town.
const std::string kName = "Zo\x89 M\x81ller", kPlace = "K\x94ln";

// The whole row must match, so a stray character or a shifted column fails as surely as a wrong
// letter.
bool has_row(const std::vector<std::string> &rows, const std::string &row) {
    for (const std::string &r : rows)
        if (r == row) return true;
    return false;
}

// The door on the connection a telnet client in a tmux pane makes.
std::unique_ptr<PtySession> door_for_telnet(const DoorSite &site, Tmux &tmux, const std::string &mode) {
    // Returns null when the socket, the pane or the connection cannot be had; the callers assert
    // on that.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0, which lets the kernel pick a free one; getsockname then reads
    // back which.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return nullptr;
    const std::string port = std::to_string(ntohs(addr.sin_port));
    // The socket is listening by now, so telnet can connect before accept4 is reached.
    if (!tmux.start(site.dir().path(), "env LANG=C.UTF-8 LC_ALL=C.UTF-8 telnet 127.0.0.1 " + port)) return nullptr;
    // accept4 alone would block for good if telnet never connected; the poll limits the wait to 10
    // seconds.
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return nullptr;
    int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    if (connection < 0) return nullptr;
    auto door = PtySession::spawn_on(connection, {LQUIP_BINARY, site.node_dir(), site.data_dir(), mode},
                                     {"TASK=", "RA=", "QUICK=", "PCB=", "BBS="}, site.dir().path());
    // A TCP connection ends only when its last descriptor is closed, so this copy must not outlive
    // its use.
    close(connection);
    return door;
}

TEST(CharsetClient, TelnetInAUtf8TerminalShowsAndStoresTheCallersLetters) {
    ASSERT_TRUE(have_tmux()) << "tmux is missing: tools/deps.sh installs it";
    ASSERT_TRUE(have_telnet()) << "telnet is missing: tools/deps.sh installs it";
    DoorSite site;
    site.drop_file("DORINFO1.DEF", kDorinfo);
    site.config("Charset Auto\n");
    // The literal is split before the e because a hex escape takes in every hex digit that follows
    // it.
    site.wall({{kName, kPlace, "Gr\x81\xE1" "e \xB0\xB1\xB2"}});
    site.remarks({"a picked remark"});
    {
        Tmux tmux(site.dir());
        auto door = door_for_telnet(site, tmux, "DISPLAY");
        ASSERT_TRUE(door) << tmux.screen_text();
        ASSERT_TRUE(tmux.wait_screen("<Press any key>")) << tmux.screen_text() << door->stderr_text();
        // The prompt comes after the wall, so once it shows the rows above it are complete.
        std::vector<std::string> rows = tmux.screen();
        // The 10-letter name is padded to 36 columns, then one blank, then the town right-aligned
        // in 42: 38 blanks and 4 letters, 79 columns in all.
        EXPECT_TRUE(has_row(rows, "Zoë Müller" + std::string(26 + 1 + 38, ' ') + "Köln")) << tmux.screen_text();
        EXPECT_TRUE(has_row(rows, "Grüße ░▒▓")) << tmux.screen_text();
        tmux.run({"send-keys", "-t", "door", "x"});
        expect_clean_exit(*door, "DISPLAY");
    }
    {
        Tmux tmux(site.dir());
        auto door = door_for_telnet(site, tmux, "INPUT");
        ASSERT_TRUE(door) << tmux.screen_text();
        ASSERT_TRUE(tmux.wait_screen("Get me outta here!")) << tmux.screen_text() << door->stderr_text();
        tmux.run({"send-keys", "-t", "door", "L"});
        ASSERT_TRUE(tmux.wait_screen("You've got one line...")) << tmux.screen_text();
        // With -l tmux types the text as it is instead of looking for key names in it. The last ß
        // is one too many, for the Backspace that follows.
        tmux.run({"send-keys", "-t", "door", "-l", "Grüße aus Kölnß"});
        tmux.run({"send-keys", "-t", "door", "BSpace"});
        tmux.run({"send-keys", "-t", "door", "Enter"});
        ASSERT_TRUE(tmux.wait_screen("Does this look OK? (Y/N)")) << tmux.screen_text();
        // First the line as typed after the editor's prompt, then the door's repeat of it; half a
        // letter left by the Backspace would spoil the match.
        EXPECT_TRUE(has_row(tmux.screen(), ">Grüße aus Köln")) << tmux.screen_text();
        EXPECT_TRUE(has_row(tmux.screen(), "Grüße aus Köln")) << tmux.screen_text();
        tmux.run({"send-keys", "-t", "door", "Y"});
        expect_clean_exit(*door, "INPUT");
    }
    std::vector<Comment> wall = site.wall();
    // The entry put there at the start and the one just typed: the DISPLAY run adds none.
    ASSERT_EQ(wall.size(), 2u);
    EXPECT_EQ(wall.back(), (Comment{kName, kPlace, "Gr\x81\xE1" "e aus K\x94ln"}));
    bool logged = false;
    // Only the start of the entry is compared, as more may follow the name of the character set.
    for (const std::string &e : last_log_block(site.log())) logged = logged || e.rfind("Charset: UTF-8", 0) == 0;
    EXPECT_TRUE(logged) << site.log();
}

// The sysop's screen is drawn in UTF-8 with or without a locale.
TEST(CharsetClient, TheConsoleShowsTheLettersWithoutALocale) {
    ASSERT_TRUE(have_tmux()) << "tmux is missing: tools/deps.sh installs it";
    // Each string goes into the arguments of env: either options that unset the variables or an
    // assignment.
    for (const char *locale : {"-u LANG -u LC_ALL -u LC_CTYPE", "LANG=C.UTF-8"}) {
        SCOPED_TRACE(locale);
        TempDir data;
        data.write("LQUIP.CFG", "LocalMode\r\nSysopName Jane Doe\r\n");
        // One wall record written by hand, its fields filled up with NULs to 36, 26 and 81 bytes:
        // the name takes 10 + 26, the town 4 + 22, the text 3 + 78.
        std::string wall = kName + std::string(36 - kName.size(), '\0') + kPlace + std::string(26 - kPlace.size(), '\0') +
                           "\xDA\xC4\xBF" + std::string(81 - 3, '\0');
        data.write("LQUIP.DAT", wall);
        Tmux tmux(data);
        ASSERT_TRUE(tmux.start(data.path(), std::string("env -u TASK ") + locale + " " + LQUIP_BINARY + " " +
                                                data.path() + " " + data.path() + " DISPLAY"));
        ASSERT_TRUE(tmux.wait_screen("Press any key")) << tmux.screen_text();
        EXPECT_TRUE(tmux.wait_screen("Zoë Müller")) << tmux.screen_text();
        EXPECT_TRUE(tmux.wait_screen("┌─┐")) << tmux.screen_text();
        tmux.run({"send-keys", "-t", "door", "x"});
        EXPECT_EQ(tmux.exit_code(), 0);
    }
}

// A name written in UTF-8 (here the sysop's own, in LQUIP.CFG, as a local
// session signs with it) reads on the status line as on the wall once
// Charset is set: the line is drawn again when the character set settles.
TEST(CharsetClient, TheStatusLineShowsAUtf8NameAsItsLetters) {
    ASSERT_TRUE(have_tmux()) << "tmux is missing: tools/deps.sh installs it";
    TempDir data;
    // Left untranslated, the two bytes of ë would show as the two CP437 characters ├½.
    data.write("LQUIP.CFG", "LocalMode\r\nSysopName Zo\xC3\xAB M\xC3\xBCller\r\nCharset UTF-8\r\n");
    Tmux tmux(data);
    ASSERT_TRUE(tmux.start(data.path(), std::string("env -u TASK -u LANG -u LC_ALL -u LC_CTYPE ") + LQUIP_BINARY + " " +
                                            data.path() + " " + data.path() + " DISPLAY"));
    ASSERT_TRUE(tmux.wait_screen("Press any key")) << tmux.screen_text();
    EXPECT_TRUE(tmux.wait_screen("Zoë Müller of Unknown Location at 0 BPS")) << tmux.screen_text();
    tmux.run({"send-keys", "-t", "door", "x"});
    EXPECT_EQ(tmux.exit_code(), 0);
}

}  // namespace
