// The mailer's outbound: where each link's flow file lives, and the busy
// flag kept as every Binkley-style program keeps it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "league/outbound.h"
#include "league_support.h"

namespace {

using league_test::addr;
using league_test::entry;
using league_test::list_dir;
using league_test::TestBoard;

TEST(LeagueOutbound, FlowFilesLieWhereTheMailerLooks) {
    LeagueConfig cfg;
    cfg.address = addr("2:5020/1");
    cfg.outbound = "/var/spool/ftn/outb";
    struct Case {
        const char *dest, *dir, *base;
    } cases[] = {
        {"2:5020/2", "/var/spool/ftn/outb", "139c0002"},
        {"2:5020/2.7", "/var/spool/ftn/outb/139c0002.pnt", "00000007"},
        {"2:32767/32767", "/var/spool/ftn/outb", "7fff7fff"},
        {"1:261/38", "/var/spool/ftn/outb.001", "01050026"},
        {"4095:1/1.65", "/var/spool/ftn/outb.fff/00010001.pnt", "00000041"},
        {"21:1/100", "/var/spool/ftn/outb.015", "00010064"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(league_flow_dir(cfg, addr(c.dest)), c.dir) << c.dest;
        EXPECT_EQ(league_flow_base(addr(c.dest)), c.base) << c.dest;
    }
}

TEST(LeagueOutbound, AHeldBusyFlagLeavesTheEntryForTheNextTry) {
    TestBoard a("2:5020/2", {{"2:5020/1", "secret-a"}, {"2:5020/3", "secret-b"}});
    const std::string bsy = a.outbound() + "/139c0001.bsy";
    const std::string flow = a.outbound() + "/139c0001.flo";
    // The mailer is in a session with the hub and holds its flag; it has
    // queued something of its own there already.
    TestBoard::write(bsy, "4242\n");
    TestBoard::write(flow, "^/var/spool/ftn/outb/mail.pkt");
    LeagueId id;
    std::string why;
    ASSERT_TRUE(
        league_post(a.board(), league_record(entry("2:5020/2", 1, 0, "while busy")), 1714566896000, id).ok());

    const std::string name = league_test::newest_view(a.data() + "/spool", "2:5020/1");
    const std::string out = a.data() + "/spool/out";
    EXPECT_EQ(read_file(flow), "^/var/spool/ftn/outb/mail.pkt") << "a held flag's flow file is not written";
    EXPECT_EQ(read_file(bsy), "4242\n") << "and the flag is someone else's to remove";
    EXPECT_EQ(list_dir(a.data() + "/spool"), (std::vector<std::string>{name, "out"})) << "the file waits in the spool";
    EXPECT_FALSE(read_file(a.outbound() + "/139c0003.flo").empty()) << "a link that is not busy gets it at once";
    EXPECT_NE(a.log().find("busy: 2:5020/1, left in the spool for the next try"), std::string::npos) << a.log();

    // A second post while still busy makes a newer view, which holds both
    // entries and takes the older one's place: the next try after the
    // mailer lets go sends one file.
    ASSERT_TRUE(league_post(a.board(), league_record(entry("2:5020/2", 1, 0, "second")), 1714566897000, id).ok());
    const std::string second = league_test::newest_view(a.data() + "/spool", "2:5020/1");
    EXPECT_NE(second, name);
    EXPECT_EQ(list_dir(a.data() + "/spool"), (std::vector<std::string>{second, "out"}));
    unlink(bsy.c_str());
    EXPECT_EQ(league_send(a.board()), 0u);
    EXPECT_EQ(read_file(flow), "^/var/spool/ftn/outb/mail.pkt\r\n^" + out + "/" + second + "\r\n");
    EXPECT_EQ(list_dir(a.data() + "/spool"), std::vector<std::string>{"out"});
    const LeagueFile view = league_test::read_view(read_file(out + "/" + second), "secret-a");
    ASSERT_EQ(view.entries.size(), 2u);
    EXPECT_EQ(view.entries[0].text, "while busy");
    EXPECT_EQ(view.entries[1].text, "second");
    struct stat st;
    EXPECT_NE(stat(bsy.c_str(), &st), 0) << "our own flag is gone once the line is written";
}

TEST(LeagueOutbound, AQueuedLineIsNeverWrittenTwice) {
    TempDir dir;
    LeagueConfig cfg;
    cfg.address = addr("2:5020/2");
    cfg.outbound = dir.file("outb");
    dir.write("spool/f.lqf", "x");
    dir.write("spool/out/.keep", "");
    const std::string out = dir.file("spool/out/f.lqf");
    // As a run killed after writing the line and before the move leaves it.
    dir.write("outb/139c0001.flo", "^" + out + "\n");
    std::string why;
    EXPECT_EQ(league_queue(cfg, addr("2:5020/1"), dir.file("spool/f.lqf"), out, why), LeagueQueue::Queued) << why;
    EXPECT_EQ(dir.read("outb/139c0001.flo"), "^" + out + "\n");
    EXPECT_EQ(read_file(out), "x");
    EXPECT_EQ(league_queue(cfg, addr("2:5020/1.3"), dir.file("spool/g.lqf"), dir.file("spool/out/g.lqf"), why),
              LeagueQueue::Queued)
        << "a file that another run queued already";
    EXPECT_EQ(dir.read("outb/139c0001.pnt/00000003.flo"), "") << "no line for a file that is not there";
    EXPECT_FALSE(dir.exists("outb/139c0001.pnt/00000003.bsy"));
    dir.write("spool/g.lqf", "y");
    EXPECT_EQ(league_queue(cfg, addr("2:5020/1.3"), dir.file("spool/g.lqf"), dir.file("spool/out/g.lqf"), why),
              LeagueQueue::Queued);
    EXPECT_EQ(dir.read("outb/139c0001.pnt/00000003.flo"), "^" + dir.file("spool/out/g.lqf") + "\r\n");
}

}  // namespace
