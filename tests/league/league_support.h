// What the league tests share: a board laid out as a sysop sets one up (a
// data directory with LQUIP.CFG, its LEAGUE.KEY and the league's member
// list, the mailer's inbound and outbound), files signed as a link would
// send them, and the wall read back byte by byte in its published 143-byte
// layout rather than through the door's structs.
//
// The tests' league: every board's key is made from its address
// (test_key), so that any test can sign as any board, and every board's
// member list names the boards 2:5020/1 to 2:5020/9 and its own links with
// those keys, 2:5020/9 as a moderator.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "league/board.h"
#include "league/key.h"
#include "league/leaguefile.h"
#include "league/members.h"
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

inline LeagueEntry entry(const char *origin, uint64_t serial, int64_t posted_seconds, const std::string &text,
                         const std::string &name = "Ann Lee", const std::string &location = "Springfield") {
    LeagueEntry e;
    e.id = {addr(origin), serial};
    e.posted = posted_seconds * 1000;
    e.origin_name = "Board " + std::string(origin);
    e.name = name;
    e.location = location;
    e.text = text;
    return e;
}

// The key of the board at address in the tests' league.
inline LeagueSigningKey test_key(const FtnAddress &a) {
    LeagueSigningKey k;
    const std::string text = "lastquip test key " + ftn_format(a);
    for (size_t i = 0; i < k.seed.size(); ++i) k.seed[i] = static_cast<unsigned char>(text[i % text.size()] + i);
    EXPECT_TRUE(league_public_key(k.seed.data(), k.pub.data()));
    return k;
}

inline std::string signature_by(const FtnAddress &signer, const std::string &message) {
    unsigned char sig[LEAGUE_SIGNATURE_BYTES];
    EXPECT_TRUE(league_sign(test_key(signer).seed.data(), message, sig));
    return std::string(reinterpret_cast<const char *>(sig), sizeof sig);
}

// The entry signed by its origin (or by signer's key, to forge).
inline LeagueEntry signed_entry(LeagueEntry e, const char *signer = nullptr) {
    e.signature = signature_by(signer ? addr(signer) : e.id.origin, league_entry_signed(e));
    return e;
}

inline LeagueRemoval removal(const LeagueEntry &e, const char *by) {
    LeagueRemoval r{e.id, e.posted, addr(by), ""};
    r.signature = signature_by(r.by, league_removal_signed(r));
    return r;
}

// The member list line of each of the tests' boards.
inline std::string members_text(const std::vector<std::string> &extra = {}) {
    std::string text = "; the tests' league\n";
    std::vector<std::string> all;
    for (int n = 1; n <= 9; ++n) all.push_back("2:5020/" + std::to_string(n));
    for (const std::string &a : extra)
        if (std::find(all.begin(), all.end(), a) == all.end()) all.push_back(a);
    for (const std::string &a : all)
        text += league_member_line(addr(a.c_str()), test_key(addr(a.c_str())).pub.data(),
                                   a == "2:5020/9" ? LeagueRole::Moderator : LeagueRole::Board, "Board " + a) +
                "\n";
    return text;
}

// A view as sender sends it to dest: entries signed by their origins
// unless they carry a signature already, and removals as given.
inline std::string view_file(const std::vector<LeagueEntry> &entries, const char *sender, const std::string &secret,
                             const char *dest = "2:5020/1", uint64_t view = 1,
                             const std::vector<LeagueRemoval> &removals = {}, uint64_t received = 0) {
    LeagueFile f;
    f.sender = addr(sender);
    f.dest = addr(dest);
    f.view = view;
    f.received = received;
    for (LeagueEntry e : entries) f.entries.push_back(e.signature.empty() ? signed_entry(e) : e);
    f.removals = removals;
    std::string out, why;
    EXPECT_TRUE(league_file_write(f, secret, out, why)) << why;
    return out;
}

// One entry from sender to dest, its view stamp the entry's serial.
inline std::string signed_file(const LeagueEntry &e, const char *sender, const std::string &secret,
                               const char *dest = "2:5020/1") {
    return view_file({e}, sender, secret, dest, e.id.serial);
}

// The name a file from sender to dest carrying e has (as signed_file stamps it).
inline std::string name_for(const LeagueEntry &e, const char *sender, const char *dest) {
    return league_file_name(addr(sender), e.id.serial, addr(dest));
}

// Reads a file as board at dest would, every one of the tests' boards a
// link under secret.
inline LeagueFile read_view(const std::string &bytes, const std::string &secret) {
    LeagueFile f;
    std::vector<LeagueItemRefusal> refused;
    std::string why;
    LeagueMemberList members = league_members_parse(members_text());
    EXPECT_EQ(league_file_read(
                  bytes, [&](const FtnAddress &) { return &secret; }, members, f, refused, why),
              LeagueRefusal::None)
        << why;
    EXPECT_TRUE(refused.empty());
    return f;
}

// The name of the newest view in dir (a board's spool/out) for dest, or empty.
inline std::string newest_view(const std::string &dir, const char *dest) {
    std::string newest;
    uint64_t newest_view = 0;
    for (const std::string &name : list_dir(dir)) {
        FtnAddress s, d;
        uint64_t v = 0;
        if (league_file_name_parse(name, s, v, d) && d == addr(dest) && v > newest_view) {
            newest_view = v;
            newest = name;
        }
    }
    return newest;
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
                          (forward ? "Yes" : "No") + "\r\nLeagueMembers " + members() + "\r\n";
        std::vector<std::string> listed = {address};
        for (const auto &[a, secret] : links) {
            cfg += "LeagueLink " + a + " " + secret + "\r\n";
            listed.push_back(a);
        }
        write(data() + "/LQUIP.CFG", cfg);
        write(members(), members_text(listed));
        write(data() + "/LEAGUE.KEY", league_key_format(test_key(addr(address.c_str()))));
        chmod((data() + "/LEAGUE.KEY").c_str(), 0600);
    }

    const std::string &base() const { return base_; }
    std::string data() const { return base_ + "/data"; }
    std::string inbound() const { return base_ + "/inbound"; }
    std::string outbound() const { return base_ + "/outbound"; }
    std::string members() const { return base_ + "/members.txt"; }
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
