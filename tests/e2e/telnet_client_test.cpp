// Telnet's own client (Debian's telnet package) against the door, as a
// caller dials a BBS: the test plays the BBS, listening on a loopback TCP
// port and handing the accepted connection to the door on its standard
// input and output; the client runs in a tmux pane, where keys are typed
// and the screen is read back. The client starts in line mode; only the
// door's offer of character-at-a-time mode makes a lone L reach it, and
// the door's echo must be the only one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/door_run.h"
#include "support/tmux_session.h"

using namespace door_e2e;

namespace {

bool have_telnet() { return system("command -v telnet >/dev/null 2>&1") == 0; }


TEST(TelnetClient, TypesACommentWithBackspaceAndEnter) {
    ASSERT_TRUE(have_tmux()) << "tmux is missing: tools/deps.sh installs it";
    ASSERT_TRUE(have_telnet()) << "telnet is missing: tools/deps.sh installs it";

    DoorSite site;
    seat_caller(site, Terminal::plain);
    site.remarks({"a picked remark"});

    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    const std::string port = std::to_string(ntohs(addr.sin_port));

    Tmux tmux(site.dir());
    ASSERT_TRUE(tmux.start(site.dir().path(), "telnet 127.0.0.1 " + port));
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "the client never connected: " << tmux.screen_text();
    int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    ASSERT_GE(connection, 0);
    auto door = PtySession::spawn_on(connection, {LQUIP_BINARY, site.node_dir(), site.data_dir(), "INPUT"},
                                     {"TASK=", "RA=", "QUICK=", "PCB=", "BBS="}, site.dir().path());
    close(connection);

    ASSERT_TRUE(tmux.wait_screen("Get me outta here!")) << tmux.screen_text() << door->stderr_text();
    tmux.run({"send-keys", "-t", "door", "L"});
    ASSERT_TRUE(tmux.wait_screen("You've got one line...")) << "the L never reached the door:\n"
                                                             << tmux.screen_text();
    tmux.run({"send-keys", "-t", "door", "-l", "Typo"});
    tmux.run({"send-keys", "-t", "door", "BSpace"});
    tmux.run({"send-keys", "-t", "door", "BSpace"});
    tmux.run({"send-keys", "-t", "door", "-l", "ed"});
    tmux.run({"send-keys", "-t", "door", "Enter"});
    ASSERT_TRUE(tmux.wait_screen("Does this look OK? (Y/N)")) << tmux.screen_text();
    // Echoed once, by the door: the line reads as typed, and the preview
    // below it shows what will be stored.
    std::vector<std::string> rows = tmux.screen();
    bool typed_line = false, preview = false;
    for (const std::string &row : rows) {
        if (row.rfind(">Tyed", 0) == 0 && row.find_first_not_of(' ', 5) == std::string::npos) typed_line = true;
        if (row.rfind("Tyed", 0) == 0 && row.find_first_not_of(' ', 4) == std::string::npos) preview = true;
    }
    EXPECT_TRUE(typed_line) << tmux.screen_text();
    EXPECT_TRUE(preview) << tmux.screen_text();
    tmux.run({"send-keys", "-t", "door", "Y"});

    ExitStatus st = door->wait_exit(15000);
    ASSERT_TRUE(st.exited) << tmux.screen_text();
    EXPECT_EQ(st.code, 0) << door->stderr_text();
    EXPECT_EQ(site.wall(), (std::vector<Comment>{{"Patty", "Salem, OR", "Tyed"}}));
    std::vector<std::string> log = last_log_block(site.log());
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "Tyed");
}

}  // namespace
