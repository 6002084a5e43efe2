// What the league tests share: a board laid out as a sysop sets one up (a
// data directory with LQUIP.CFG, the mailer's inbound and outbound), files
// signed as a link would send them, and the wall read back byte by byte in
// its published 143-byte layout rather than through the door's structs.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "league/board.h"
#include "league/leaguefile.h"
#include "lqwall/site.h"
#include "support/pty_session.h"

namespace league_test {

constexpr size_t kRecord = 143;

inline FtnAddress addr(const char *text) {
    FtnAddress a;
    EXPECT_TRUE(ftn_parse(text, a)) << text;
    return a;
}

inline std::string fixture(const std::string &name) {
    return read_file(std::string(LQUIP_FIXTURES) + "/league/" + name);
}

inline std::vector<std::string> list_dir(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The texts of a wall file's records ("name|location|text"), whole records only.
inline std::vector<std::string> wall_texts(const std::string &bytes) {
    auto field = [&](size_t at, size_t width) {
        std::string f = bytes.substr(at, width);
        return f.substr(0, f.find('\0'));
    };
    std::vector<std::string> out;
    for (size_t at = 0; at + kRecord <= bytes.size(); at += kRecord)
        out.push_back(field(at, 36) + "|" + field(at + 36, 26) + "|" + field(at + 62, 81));
    return out;
}

inline LeagueEntry entry(const char *origin, uint64_t serial, int64_t posted, const std::string &text,
                         const std::string &name = "Ann Lee", const std::string &location = "Springfield") {
    LeagueEntry e;
    e.id = {addr(origin), serial};
    e.posted = posted;
    e.origin_name = "Board " + std::string(origin);
    e.name = name;
    e.location = location;
    e.text = text;
    return e;
}

// The bytes a link sends: signed with secret, sender and seen-by as given.
inline std::string signed_file(const LeagueEntry &e, const char *sender, const std::string &secret,
                               std::vector<FtnAddress> seen_by = {}) {
    LeagueFile f{e, addr(sender), seen_by};
    if (f.seen_by.empty()) {
        f.seen_by = {e.id.origin};
        if (addr(sender) != e.id.origin) f.seen_by.push_back(addr(sender));
    }
    std::string out, why;
    EXPECT_TRUE(league_file_write(f, secret, out, why)) << why;
    return out;
}

// One board: data directory, inbound and outbound in a temporary folder.
// Its log lines are kept in memory as well as in LEAGUE.LOG.
class TestBoard {
public:
    TestBoard(const std::string &address, const std::vector<std::pair<std::string, std::string>> &links,
              bool forward = false, const std::string &root = "") {
        base_ = root.empty() ? dir_.path() : root;
        mkdir(data().c_str(), 0777);
        mkdir(inbound().c_str(), 0777);
        mkdir(outbound().c_str(), 0777);
        std::string cfg = "SystemName Board " + address + "\r\nLeagueAddress " + address + "\r\nLeagueOutbound " +
                          outbound() + "\r\nLeagueInbound " + inbound() + "\r\nLeagueForward " +
                          (forward ? "Yes" : "No") + "\r\n";
        for (const auto &[a, secret] : links) cfg += "LeagueLink " + a + " " + secret + "\r\n";
        write(data() + "/LQUIP.CFG", cfg);
    }

    const std::string &base() const { return base_; }
    std::string data() const { return base_ + "/data"; }
    std::string inbound() const { return base_ + "/inbound"; }
    std::string outbound() const { return base_ + "/outbound"; }
    std::string wall() const { return read_file(data() + "/LQUIP.DAT"); }
    std::string log() const { return read_file(data() + "/LEAGUE.LOG"); }

    LeagueBoard &board() {
        if (!opened_) {
            std::string why;
            EXPECT_TRUE(lqwall::open_league(data(), board_, why)) << why;
            std::string path = board_.log_path;
            board_.log = [this, path](std::string_view line) {
                lines.emplace_back(line);
                league_log_append(path, line);
            };
            opened_ = true;
        }
        return board_;
    }

    void deliver(const std::string &name, const std::string &bytes) const { write(inbound() + "/" + name, bytes); }

    LeagueStore store() {
        LeagueStore s;
        StoreResult read = league_read(board(), s);
        EXPECT_TRUE(read.ok()) << read.reason;
        return s;
    }

    static void write(const std::string &path, const std::string &bytes) {
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

    std::vector<std::string> lines;  // log lines since the board was opened

private:
    TempDir dir_;
    std::string base_;
    LeagueBoard board_;
    bool opened_ = false;
};

}  // namespace league_test
