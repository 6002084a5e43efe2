// A small league on real mailers for the tests of what goes wrong between
// boards: each board a MailerBoard (its own binkd on 127.0.0.1), linked as
// the test says, and rounds of what every board's event runs: poll the
// boards it calls, then toss. Between the mailer and the toss a fault may
// take files away, copy them, or hold them back, as a mailer, a disk or a
// sysop's script would.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "binkd_support.h"
#include "lqwall/lqwall_run.h"

namespace heal_test {

using league_test::MailerBoard;
using league_test::Posted;
using league_test::driver;
using league_test::newest_seven;

inline std::vector<std::string> league_files(const std::string &dir) {
    std::vector<std::string> out;
    for (const std::string &n : league_test::list_dir(dir))
        if (league_file_name_is_league(n)) out.push_back(n);
    return out;
}


// libfaketime, as the faketime command preloads it.
inline std::string faketime_library() {
    for (const char *p : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/faketime/libfaketime.so.1"})
        if (access(p, R_OK) == 0) return p;
    return "";
}

// The environment that puts lqwall under faketime's clock, offset
// ("+1d") from the real one. A sanitized lqwall is told to let the
// preloaded library come before its runtime.
inline std::vector<std::string> faketime_env(const std::string &offset) {
    const char *asan = getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" + faketime_library(), "FAKETIME=" + offset,
            "ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0"};
}

class League {
public:
    struct Board {
        std::string address;
        bool forward = false;
    };
    // boards, and calls: (caller, called) by index; each call is a link
    // with its own league secret and session password.
    League(const std::vector<Board> &boards, const std::vector<std::pair<size_t, size_t>> &calls) : calls_(calls) {
        std::vector<std::vector<std::pair<std::string, std::string>>> links(boards.size());
        for (auto [a, b] : calls) {
            const std::string secret = "league-" + std::to_string(a) + "-" + std::to_string(b);
            links[a].push_back({boards[b].address, secret});
            links[b].push_back({boards[a].address, secret});
        }
        for (size_t i = 0; i < boards.size(); ++i)
            boards_.push_back(std::make_unique<MailerBoard>(boards[i].address, links[i], boards[i].forward));
        for (size_t i = 0; i < boards.size(); ++i) {
            std::vector<MailerBoard::Peer> peers;
            for (auto [a, b] : calls) {
                const std::string pw = "pw-" + std::to_string(a) + "-" + std::to_string(b);
                if (a == i) peers.push_back({boards[b].address, pw, boards_[b]->port()});
                if (b == i) peers.push_back({boards[a].address, pw, boards_[a]->port()});
            }
            boards_[i]->configure(peers);
        }
        online.assign(boards.size(), true);
    }

    // Starts every mailer; false with the failing one's log.
    bool start(std::string &why) {
        for (auto &b : boards_)
            if (!b->start()) {
                why = b->binkd_log();
                return false;
            }
        return true;
    }

    size_t size() const { return boards_.size(); }
    MailerBoard &at(size_t i) { return *boards_[i]; }
    league_test::TestBoard &board(size_t i) { return boards_[i]->board(); }
    std::string binkd_cfg(size_t i) { return board(i).data() + "/../binkd/binkd.cfg"; }

    // A comment on board i, posted at base + offset seconds by the league's
    // driver (which may post at any time, as boards' clocks and queues make
    // it); remembered for what the walls should show.
    void post(size_t i, int64_t offset) {
        ++posts_;
        const std::string who = boards_[i]->address();
        const std::string name = "Caller " + std::to_string(posts_), location = "Loc " + std::to_string(i);
        const std::string text =
            "`" + std::to_string(posts_ % 10) + "comment " + std::to_string(posts_) + " from " + who;
        int code = 0;
        const std::string out =
            driver({"post", board(i).data(), name, location, text, std::to_string(kBase + offset)}, &code);
        ASSERT_EQ(code, 0) << out;
        char origin[32];
        unsigned long long serial = 0;
        ASSERT_EQ(std::sscanf(out.c_str(), "%31s %llu", origin, &serial), 2) << out;
        posted.push_back({{kBase + offset, {league_test::addr(origin), serial}}, name + "|" + location + "|" + text});
    }

    void poll(size_t from, size_t to) {
        const int code = at(from).poll(at(to).address());
        // A board whose peer is offline gets a failed call, which is the
        // fault itself; between boards that are up a poll must work.
        if (online[to]) {
            EXPECT_EQ(code, 0) << at(from).binkd_log();
        }
    }

    void toss(size_t i) {
        lqwall_test::Result r = lqwall_test::run({"league", "toss", board(i).data()}, options(i));
        EXPECT_EQ(r.code, 0) << board(i).data() << ": " << r.out << r.err;
    }

    void send(size_t i) {
        lqwall_test::Result r = lqwall_test::run({"league", "send", board(i).data()}, options(i));
        EXPECT_EQ(r.code, 0) << board(i).data() << ": " << r.out << r.err;
    }

    // Every board's event: its send (the view again where it is not known
    // to have arrived), the calls, then between (the fault, if any) and
    // the toss of each board that is up.
    void round() {
        for (size_t i = 0; i < size(); ++i)
            if (online[i]) send(i);
        for (auto [a, b] : calls_)
            if (online[a]) poll(a, b);
        for (size_t i = 0; i < size(); ++i) {
            if (!online[i]) continue;
            if (between) between(i);
            toss(i);
        }
    }

    // Twelve comments on every board in turn (an offline board's mailer is
    // down, not its door), their posting times out of the order of
    // posting, with a round after every second one.
    void traffic() {
        static const int64_t offsets[] = {40, 10, 70, 20, 90, 95, 5, 60, 100, 30, 80, 15};
        size_t n = 0;
        for (int64_t offset : offsets) {
            post(n++ % size(), offset);
            if (n % 2 == 0) round();
        }
    }

    // What every wall should show: the newest seven of what was posted,
    // less what was removed league-wide (which does not let an older one
    // back on).
    std::vector<std::string> want() const {
        std::vector<std::string> w = newest_seven(posted);
        for (const std::string &r : removed) std::erase(w, r);
        return w;
    }

    // A comment posted on board i now, by lqwall add as a sysop does (under
    // the board's own clock); remembered as post() does.
    void post_now(size_t i) {
        ++posts_;
        const std::string name = "Sysop " + std::to_string(posts_), location = "Loc " + std::to_string(i);
        const std::string text = "comment " + std::to_string(posts_) + " made now on " + boards_[i]->address();
        lqwall_test::Result r =
            lqwall_test::run({"add", board(i).data(), "--name", name, "--location", location, text}, options(i));
        ASSERT_EQ(r.code, 0) << r.err;
        const LeagueStore s = board(i).store();
        for (const LeagueEntry &e : s.wall)
            if (e.text == text) posted.push_back({e.key(), name + "|" + location + "|" + text});
        ASSERT_EQ(posted.back().record, name + "|" + location + "|" + text) << "on its own wall";
    }

    // The record (name|location|text) of board i's entry at position
    // (1 = the oldest), and its key.
    Posted entry_at(size_t i, size_t position) {
        const LeagueStore s = board(i).store();
        EXPECT_LE(position, s.wall.size());
        const LeagueEntry &e = s.wall.at(position - 1);
        return {e.key(), e.name + "|" + e.location + "|" + e.text};
    }

    bool walls_agree(const std::vector<std::string> &want) {
        for (size_t i = 0; i < size(); ++i)
            if (league_test::wall_texts(board(i).wall()) != want) return false;
        return true;
    }

    // Rounds without any fault and without posts, until every wall is the
    // newest seven of what was posted, max at most. The rounds it took.
    int settle(int max) {
        between = nullptr;
        int rounds = 0;
        while (rounds < max && !walls_agree(want())) {
            round();
            ++rounds;
        }
        return rounds;
    }

    // Whether the league falls quiet within max rounds once the walls
    // agree: a round after which no board has a file waiting for its mailer
    // (answers that need no answer, no view sent again).
    bool falls_quiet(int max) {
        for (int n = 0; n < max; ++n) {
            round();
            bool waiting = false;
            for (size_t i = 0; i < size(); ++i)
                waiting = waiting || !league_files(board(i).data() + "/spool/out").empty() ||
                          !league_files(board(i).data() + "/spool").empty();
            if (!waiting) return true;
        }
        return false;
    }

    // Every wall the newest seven, byte for byte the same, nothing refused.
    void expect_one_wall() {
        const std::string wall = board(0).wall();
        EXPECT_EQ(league_test::wall_texts(wall), want());
        for (size_t i = 0; i < size(); ++i) {
            EXPECT_TRUE(board(i).wall() == wall) << at(i).address() << "'s LQUIP.DAT is " << at(0).address()
                                                 << "'s, byte for byte:\n" << board(i).log();
            EXPECT_TRUE(league_test::list_dir(board(i).inbound() + "/bad").empty()) << board(i).log();
        }
    }

    // How lqwall runs for board i: a test may put it under faketime.
    lqwall_test::Options options(size_t i) const {
        lqwall_test::Options o;
        auto found = clock_ahead.find(i);
        if (found != clock_ahead.end())
            for (const std::string &e : faketime_env(found->second)) o.env.push_back(e);
        return o;
    }

    std::function<void(size_t)> between;
    std::vector<bool> online;
    std::vector<Posted> posted;
    std::vector<std::string> removed;           // records removed league-wide
    std::map<size_t, std::string> clock_ahead;  // board: faketime's offset ("+1d")

    static constexpr int64_t kBase = 1714566000;

private:
    std::vector<std::unique_ptr<MailerBoard>> boards_;
    std::vector<std::pair<size_t, size_t>> calls_;
    int posts_ = 0;
};

inline size_t count_text(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// How many files a binkd log says it began to send.
inline size_t count_sending(const std::string &log) {
    size_t n = 0;
    for (size_t at = log.find("] sending "); at != std::string::npos; at = log.find("] sending ", at + 1)) ++n;
    return n;
}

// The paths lqwall check's findings tell the sysop to remove ("(rm PATH)").
inline std::vector<std::string> removals_told(const std::string &report) {
    std::vector<std::string> paths;
    for (size_t at = report.find("(rm "); at != std::string::npos; at = report.find("(rm ", at + 1)) {
        const size_t end = report.find(')', at);
        if (end != std::string::npos) paths.push_back(report.substr(at + 4, end - at - 4));
    }
    return paths;
}

// Faults between the mailer and the toss.

// Each league file lost with the given chance, the same for every run.
struct Loss {
    int percent;
    std::mt19937 rng{26};
    void operator()(League &lg, size_t i) {
        for (const std::string &n : league_files(lg.board(i).inbound()))
            if (std::uniform_int_distribution<int>(0, 99)(rng) < percent)
                unlink((lg.board(i).inbound() + "/" + n).c_str());
    }
};

// Every file comes twice (the mailer's NAME.1 for a clash), and every file
// of an earlier round comes again.
struct Duplicates {
    std::map<size_t, std::vector<std::pair<std::string, std::string>>> seen;
    void operator()(League &lg, size_t i) {
        const std::string in = lg.board(i).inbound();
        int copy = 0;
        for (const auto &[name, bytes] : seen[i]) lg.board(i).deliver(name + "." + std::to_string(++copy), bytes);
        for (const std::string &n : league_files(in)) {
            if (n.find(".lqf.") != std::string::npos) continue;
            const std::string bytes = read_file(in + "/" + n);
            seen[i].push_back({n, bytes});
            lg.board(i).deliver(n + "." + std::to_string(++copy), bytes);
        }
    }
};

// Each file held back for up to two rounds: later files overtake it.
struct OutOfOrder {
    struct Held {
        std::string name, bytes;
        int rounds;
    };
    std::map<size_t, std::vector<Held>> held;
    std::mt19937 rng{25};
    void operator()(League &lg, size_t i) {
        const std::string in = lg.board(i).inbound();
        for (const std::string &n : league_files(in)) {
            Held h{n, read_file(in + "/" + n), std::uniform_int_distribution<int>(0, 2)(rng)};
            unlink((in + "/" + n).c_str());
            held[i].push_back(h);
        }
        release(lg, i, false);
    }
    // What is due; with all, everything still held (the fault stopped).
    void release(League &lg, size_t i, bool all) {
        std::vector<Held> kept;
        for (Held &h : held[i]) {
            if (all || h.rounds-- <= 0)
                lg.board(i).deliver(h.name, h.bytes);
            else
                kept.push_back(h);
        }
        held[i] = kept;
    }
};

}  // namespace heal_test
