// What the tools say when the league cannot do its part by itself: a toss
// that cannot remove a file it merged, a busy flag whose mailer died, a
// comment that waits behind a link's busy flag.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "heal_support.h"
#include "league_support.h"
#include "lqwall/lqwall_run.h"

namespace {

using league_test::addr;
using league_test::entry;
using league_test::list_dir;
using league_test::signed_file;
using league_test::TestBoard;
using league_test::wall_texts;
using lqwall_test::run;

constexpr uid_t kNobody = 65534;

bool can_drop_root() { return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0; }

// lqwall as nobody, the way a BBS's user runs the toss on a mailer's
// inbound it may read but not change.
lqwall_test::Result run_as_nobody(const std::vector<std::string> &args) {
    std::vector<std::string> wrapped = {"--reuid=65534", "--regid=65534", "--clear-groups", LQWALL_BINARY};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    // lqwall_run starts LQWALL_BINARY; setpriv is started the same way here.
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
        std::vector<char *> argv{const_cast<char *>("/usr/bin/setpriv")};
        for (std::string &a : wrapped) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv("/usr/bin/setpriv", argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    lqwall_test::Result r;
    for (int fd : {out[0], err[0]}) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) (fd == out[0] ? r.out : r.err).append(buf, static_cast<size_t>(n));
        close(fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(LeagueHealTools, ATossThatCannotRemoveAMergedFileFailsAndSaysSoEveryTime) {
    if (!can_drop_root()) GTEST_SKIP() << "a toss as another user than the inbound's needs root and setpriv";
    TestBoard hub("2:5020/1", {{"2:5020/2", "secret-a"}});
    // The toss's user owns the data directory; the inbound is the mailer's,
    // readable by all and writable by it alone.
    chmod(hub.base().c_str(), 0755);
    for (const std::string &d : {hub.data(), hub.outbound()}) ASSERT_EQ(chown(d.c_str(), kNobody, kNobody), 0);
    for (const char *f : {"/LQUIP.CFG", "/LEAGUE.KEY"}) ASSERT_EQ(chown((hub.data() + f).c_str(), kNobody, kNobody), 0);
    chmod(hub.inbound().c_str(), 0755);
    const LeagueEntry e = entry("2:5020/2", 1, 1714566001, "stuck in the inbound");
    const std::string name = league_test::name_for(e, "2:5020/2", "2:5020/1");
    hub.deliver(name, signed_file(e, "2:5020/2", "secret-a"));

    for (int toss = 1; toss <= 3; ++toss) {
        SCOPED_TRACE("toss " + std::to_string(toss));
        lqwall_test::Result r = run_as_nobody({"league", "toss", hub.data()});
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("cannot remove " + name + " from the inbound: Permission denied"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(toss == 1 ? "; it is merged" : "; it was merged before"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(toss == 1 ? "merged 1," : "merged 0,"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("dropped 0 (0 duplicates"), std::string::npos) << "no new duplicate: " << r.out;
        EXPECT_EQ(wall_texts(hub.wall()), std::vector<std::string>{"Ann Lee|Springfield|stuck in the inbound"});
    }
    const std::string log = hub.log();
    EXPECT_EQ(count(log, "merged 2:5020/2"), 1u) << log;
    EXPECT_EQ(count(log, "duplicate"), 0u) << "a file that cannot leave is no new duplicate: " << log;
    EXPECT_EQ(count(log, "cannot remove " + name), 3u) << log;

    // Once the sysop lets the toss's user into the inbound, the file goes.
    ASSERT_EQ(chown(hub.inbound().c_str(), kNobody, kNobody), 0);
    lqwall_test::Result mended = run_as_nobody({"league", "toss", hub.data()});
    EXPECT_EQ(mended.code, 0) << mended.out << mended.err;
    EXPECT_EQ(list_dir(hub.inbound()), std::vector<std::string>{}) << mended.err;
}

// A process id that was in use a moment ago and is not any more.
pid_t a_dead_pid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status;
    waitpid(pid, &status, 0);
    return pid;
}

TEST(LeagueHealTools, CheckNamesABusyFlagWhoseMailerIsGoneAndHowToClearIt) {
    const std::string dead = std::to_string(a_dead_pid()), alive = std::to_string(getpid());
    struct Case {
        const char *what;
        const char *ext;
        std::string text;
        bool stale;
    } cases[] = {
        {"binkd's busy flag, its process gone", ".bsy", dead + "\n", true},
        {"binkd's call flag, its process gone", ".csy", dead + "\n", true},
        {"a flag its process still holds", ".bsy", alive + "\n", false},
        {"a flag without a process id: someone's, unknown", ".bsy", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestBoard hub("2:5020/1", {{"2:5020/2", "secret-a"}, {"2:5020/3", "secret-b"}});
        // The hub's comment for 2:5020/2 stays in the spool behind the flag.
        const std::string flag = hub.outbound() + "/139c0002" + c.ext;
        TestBoard::write(flag, c.text);
        lqwall_test::Result added = run({"add", hub.data(), "--name", "Sysop", "--location", "Hub", "held back"});
        ASSERT_EQ(added.code, 0) << added.err;
        lqwall_test::Result r = run({"check", hub.data()});
        const std::string finding = "busy flag " + flag + " was left by process " + dead + ", which is gone";
        if (c.stale) {
            EXPECT_NE(r.out.find("FAULT  " + finding), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("nothing goes to or comes from 2:5020/2"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("(rm " + flag + ")"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("kill-old-bsy"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("'lqwall league send' queues them"), std::string::npos)
                << "sending cannot get past a dead mailer's flag: " << r.out;
        } else {
            EXPECT_EQ(r.out.find("busy flag"), std::string::npos) << r.out;
        }
        if (!c.stale) continue;
        // Cleared as check says, the next send takes what waited out.
        unlink(flag.c_str());
        lqwall_test::Result sent = run({"league", "send", hub.data()});
        EXPECT_EQ(sent.code, 0) << sent.err;
        EXPECT_EQ(list_dir(hub.data() + "/spool"), std::vector<std::string>{"out"});
    }
}

TEST(LeagueHealTools, AddSaysWhenItsCommentWaitsBehindABusyLink) {
    for (bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "the mailer holds 2:5020/3's flag" : "no link busy");
        TestBoard hub("2:5020/1", {{"2:5020/2", "secret-a"}, {"2:5020/3", "secret-b"}});
        const std::string flag = hub.outbound() + "/139c0003.bsy";
        if (busy) TestBoard::write(flag, std::to_string(getpid()) + "\n");
        lqwall_test::Result r = run({"add", hub.data(), "--name", "Sysop", "--location", "Hub", "hello league"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("sent to the league as 2:5020/1"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("spooled behind a busy link (2:5020/3)") != std::string::npos, busy) << r.err;
        EXPECT_EQ(r.err.find("2:5020/2)"), std::string::npos) << "2:5020/2's copy was queued: " << r.err;
        const std::vector<std::string> outbound =
            busy ? std::vector<std::string>{"139c0002.flo", "139c0003.bsy"}
                 : std::vector<std::string>{"139c0002.flo", "139c0003.flo"};
        EXPECT_EQ(list_dir(hub.outbound()), outbound);
    }
}

}  // namespace

namespace {

// The mailer takes every queued file: spool/out and the flow files empty.
void mailer_sends(const TestBoard &b) {
    for (const std::string &n : list_dir(b.data() + "/spool/out")) unlink((b.data() + "/spool/out/" + n).c_str());
    for (const std::string &n : list_dir(b.outbound())) unlink((b.outbound() + "/" + n).c_str());
}

lqwall_test::Options clock_ahead(const std::string &offset) {
    lqwall_test::Options o;
    EXPECT_FALSE(heal_test::faketime_library().empty()) << "faketime is needed: sh tools/deps.sh --tests installs it";
    for (const std::string &e : heal_test::faketime_env(offset)) o.env.push_back(e);
    return o;
}

TEST(LeagueHealTools, SendGoesAgainUntilTheLinkShowsItHoldsTheView) {
    TestBoard hub("2:5020/1", {{"2:5020/2", "secret-a"}, {"2:5020/3", "secret-b"}});
    ASSERT_EQ(run({"add", hub.data(), "--name", "Sysop", "--location", "Hub", "hello"}).code, 0);
    const std::string out = hub.data() + "/spool/out";
    auto send = [&](const lqwall_test::Options &o = {}) {
        lqwall_test::Result r = run({"league", "send", hub.data()}, o);
        EXPECT_EQ(r.code, 0) << r.err;
        return r.out;
    };
    EXPECT_EQ(send(), "queued what was spooled\n") << "the views still wait for the mailer: no second one";

    mailer_sends(hub);
    EXPECT_EQ(send(), "queued what was spooled; the view again for 2:5020/2 2:5020/3\n")
        << "sent, but neither link has shown it holds it";
    const LeagueFile again = league_test::read_view(read_file(out + "/" + league_test::newest_view(out, "2:5020/2")),
                                                    "secret-a");
    ASSERT_EQ(again.entries.size(), 1u);
    EXPECT_EQ(again.entries[0].text, "hello");

    // 2:5020/2 answers: its view says it took the hub's latest.
    mailer_sends(hub);
    hub.deliver(league_file_name(addr("2:5020/2"), 5, addr("2:5020/1")),
                league_test::view_file({}, "2:5020/2", "secret-a", "2:5020/1", 5, {}, again.view));
    ASSERT_EQ(run({"league", "toss", hub.data()}).code, 0);
    mailer_sends(hub);  // the hub's answer to 2:5020/2 went out with the toss
    EXPECT_EQ(send(), "queued what was spooled; the view again for 2:5020/3\n");
    mailer_sends(hub);
    hub.deliver(league_file_name(addr("2:5020/3"), 6, addr("2:5020/1")),
                league_test::view_file({}, "2:5020/3", "secret-b", "2:5020/1", 6, {},
                                       hub.store().link(addr("2:5020/3")).sent));
    ASSERT_EQ(run({"league", "toss", hub.data()}).code, 0);
    mailer_sends(hub);
    EXPECT_EQ(send(), "queued what was spooled\n") << "both hold it now";

    // The keep-alive: nothing for LeagueResend hours (24 by default).
    EXPECT_EQ(send(clock_ahead("+23h")), "queued what was spooled\n");
    const std::string cfg = read_file(hub.data() + "/LQUIP.CFG");
    TestBoard::write(hub.data() + "/LQUIP.CFG", cfg + "LeagueResend 100\r\n");
    EXPECT_EQ(send(clock_ahead("+99h")), "queued what was spooled\n") << "LeagueResend 100";
    TestBoard::write(hub.data() + "/LQUIP.CFG", cfg);
    EXPECT_EQ(send(clock_ahead("+25h")), "queued what was spooled; the view again for 2:5020/2 2:5020/3\n");
}

TEST(LeagueHealTools, ResendAndClockSkewTakeWholeNumbersInTheirBounds) {
    struct Case {
        const char *keyword, *value;
        bool taken;
        unsigned resend, skew;
    } cases[] = {
        {"LeagueResend", "1", true, 1, LEAGUE_SKEW_DEFAULT},
        {"leagueresend", "8760", true, 8760, LEAGUE_SKEW_DEFAULT},
        {"LeagueResend", "8761", false, LEAGUE_RESEND_DEFAULT, LEAGUE_SKEW_DEFAULT},
        {"LeagueResend", "0", false, LEAGUE_RESEND_DEFAULT, LEAGUE_SKEW_DEFAULT},
        {"LeagueResend", "12h", false, LEAGUE_RESEND_DEFAULT, LEAGUE_SKEW_DEFAULT},
        {"LeagueClockSkew", "  30 ", true, LEAGUE_RESEND_DEFAULT, 30},
        {"LeagueClockSkew", "-5", false, LEAGUE_RESEND_DEFAULT, LEAGUE_SKEW_DEFAULT},
        {"LeagueClockSkew", "99999999999", false, LEAGUE_RESEND_DEFAULT, LEAGUE_SKEW_DEFAULT},
        {"LeagueClockSkew", "", false, LEAGUE_RESEND_DEFAULT, LEAGUE_SKEW_DEFAULT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.keyword) + " '" + c.value + "'");
        LeagueConfig cfg;
        std::string why;
        EXPECT_EQ(league_config_keyword(cfg, c.keyword, c.value, why),
                  c.taken ? LeagueKeyword::Taken : LeagueKeyword::Refused);
        EXPECT_EQ(cfg.resend_hours, c.resend);
        EXPECT_EQ(cfg.clock_skew_minutes, c.skew);
        if (!c.taken) {
            EXPECT_NE(why.find("from 1 to"), std::string::npos) << why;
        }
    }
}

}  // namespace

namespace {

TEST(LeagueHealTools, AnEntryTooFarAheadWaitsUntilItsTimeIsNear) {
    TestBoard hub("2:5020/1", {{"2:5020/2", "secret-a"}}, true);
    TestBoard::write(hub.data() + "/LQUIP.CFG", read_file(hub.data() + "/LQUIP.CFG") + "LeagueClockSkew 30\r\n");
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    struct Case {
        const char *what;
        int64_t ahead_seconds;
        bool held;
    } cases[] = {
        {"a few minutes ahead, within the skew", 25 * 60, false},
        {"past the skew", 40 * 60, true},
        {"a year ahead", 365 * 24 * 3600, true},
    };
    std::vector<LeagueEntry> entries;
    uint64_t serial = 0;
    for (const Case &c : cases) entries.push_back(entry("2:5020/2", ++serial, now + c.ahead_seconds, c.what));
    for (uint64_t view = 1; view <= 2; ++view) {
        hub.deliver(league_file_name(addr("2:5020/2"), view, addr("2:5020/1")),
                    league_test::view_file(entries, "2:5020/2", "secret-a", "2:5020/1", view));
        lqwall_test::Result r = run({"league", "toss", hub.data()});
        ASSERT_EQ(r.code, 0) << r.err;
    }
    EXPECT_EQ(wall_texts(hub.wall()), std::vector<std::string>{"Ann Lee|Springfield|a few minutes ahead, within the skew"});
    const std::string log = hub.log();
    for (const LeagueEntry &e : entries) {
        const bool held = e.text != "a few minutes ahead, within the skew";
        EXPECT_EQ(count(log, "held back " + league_id_format(e.id) + " from 2:5020/2"), held ? 1u : 0u)
            << e.text << ": said once, though two views brought it: " << log;
    }
    const std::string out = hub.data() + "/spool/out";
    for (const std::string &n : list_dir(out))
        for (const LeagueEntry &e : league_test::read_view(read_file(out + "/" + n), "secret-a").entries)
            EXPECT_EQ(e.text, "a few minutes ahead, within the skew") << "what is held back is not passed on";

    // An hour on, the next view brings the one past the skew; the year
    // ahead still waits, and is not said again.
    hub.deliver(league_file_name(addr("2:5020/2"), 3, addr("2:5020/1")),
                league_test::view_file(entries, "2:5020/2", "secret-a", "2:5020/1", 3));
    lqwall_test::Result later = run({"league", "toss", hub.data()}, clock_ahead("+1h"));
    ASSERT_EQ(later.code, 0) << later.err;
    EXPECT_EQ(wall_texts(hub.wall()), (std::vector<std::string>{"Ann Lee|Springfield|a few minutes ahead, within the skew",
                                                                "Ann Lee|Springfield|past the skew"}));
    EXPECT_EQ(count(hub.log(), "held back "), 2u) << hub.log();
}

}  // namespace
