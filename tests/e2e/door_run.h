// Shared by the end-to-end tests of the two sessions: a node directory with
// a caller's drop file, a data directory with LQUIP.CFG, LQUIP.DAT and
// RANDOM.DAT, and the built door run between them over a pseudo-terminal as
// a BBS runs it.
//
// The wall and the random-message file are written and read here byte by
// byte in their published record layout (143 and 81 bytes), not through the
// door's own structs, so a layout slip in the door shows up as a failure.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/pty_session.h"

namespace door_e2e {

constexpr size_t kRecord = 143;
constexpr size_t kName = 36, kLocation = 26, kBuffer = 81;
constexpr size_t kRandom = 81;

inline std::string fixture(const std::string &name) {
    return read_file(std::string(LQUIP_FIXTURES) + "/door/" + name);
}

// A file's modification time, set and read back, and its mode.
inline void set_mtime(const std::string &path, time_t when) {
    timespec times[2] = {{when, 0}, {when, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

inline time_t mtime_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

inline mode_t mode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A 476-byte EXITINFO.BBS base record: rate 38400, the caller's name, ANSI
// and screen clearing on; bytes at further offsets as given.
inline std::string exitinfo_record(const std::string &name, std::vector<std::pair<size_t, char>> bytes = {}) {
    std::string r(476, '\0');
    r[0] = static_cast<char>(38400 & 0xFF);
    r[1] = static_cast<char>(38400 >> 8);
    r[0x0F1] = static_cast<char>(name.size());
    r.replace(0x0F2, name.size(), name);
    r[0x168] = 8 | 2;
    for (const auto &[at, value] : bytes) r[at] = value;
    return r;
}

// Replaces line n (from 1) of a CR LF text file.
inline std::string with_line(const std::string &text, int n, const std::string &value) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    if (n >= 1 && static_cast<size_t>(n) <= lines.size()) lines[static_cast<size_t>(n) - 1] = value;
    std::string out;
    for (const std::string &l : lines) out += l + "\r\n";
    return out;
}

struct Comment {
    std::string name, location, text;
    bool operator==(const Comment &o) const {
        return name == o.name && location == o.location && text == o.text;
    }
};

inline std::string field(const std::string &s, size_t width) {
    std::string f = s.substr(0, width);
    f.resize(width, '\0');
    return f;
}

inline std::string record_bytes(const Comment &c) {
    return field(c.name, kName) + field(c.location, kLocation) + field(c.text, kBuffer);
}

inline std::string field_text(const std::string &bytes, size_t at, size_t width) {
    std::string f = bytes.substr(at, width);
    size_t z = f.find('\0');
    return z == std::string::npos ? f : f.substr(0, z);
}

// Whole records only; a torn tail is reported by the caller through the size.
inline std::vector<Comment> parse_wall(const std::string &bytes) {
    std::vector<Comment> wall;
    for (size_t at = 0; at + kRecord <= bytes.size(); at += kRecord) {
        wall.push_back({field_text(bytes, at, kName), field_text(bytes, at + kName, kLocation),
                        field_text(bytes, at + kName + kLocation, kBuffer)});
    }
    return wall;
}

// The texts of the entries of the last block of a log, in order.
inline std::vector<std::string> last_log_block(const std::string &log) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("----------", 0) == 0) entries.clear();
        // ">  9:05:03  text" and "> 14:05:03  text": the text starts at offset 12.
        if (line.size() >= 12 && line[0] == '>') entries.push_back(line.substr(12));
        start = end + 1;
    }
    return entries;
}

// Removes ANSI SGR sequences and AVATAR attribute commands, for checks on
// the words a caller reads.
inline std::string words_only(const std::string &bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            size_t j = i + 2;
            while (j < bytes.size() && bytes[j] != 'm') ++j;
            i = j;
            continue;
        }
        if (bytes[i] == '\x16' && i + 2 < bytes.size() && bytes[i + 1] == '\x01') {
            i += 2;
            continue;
        }
        out.push_back(bytes[i]);
    }
    return out;
}

// A node directory (the BBS's drop file) and a data directory (the door's
// files) in one temporary directory, which is also the door's working
// directory.
class DoorSite {
public:
    DoorSite() : node_dir_(dir_.path() + "/node"), data_dir_(dir_.path() + "/data") {
        dir_.write("node/.keep", "");
        dir_.write("data/.keep", "");
    }

    const TempDir &dir() const { return dir_; }
    const std::string &node_dir() const { return node_dir_; }
    const std::string &data_dir() const { return data_dir_; }

    void drop_file(const std::string &name, const std::string &content) const {
        dir_.write("node/" + name, content);
    }
    void config(const std::string &content) const { dir_.write("data/LQUIP.CFG", content); }

    void wall(const std::vector<Comment> &comments) const {
        std::string bytes;
        for (const Comment &c : comments) bytes += record_bytes(c);
        dir_.write("data/LQUIP.DAT", bytes);
    }
    std::string wall_bytes() const { return dir_.read("data/LQUIP.DAT"); }
    std::vector<Comment> wall() const { return parse_wall(wall_bytes()); }

    void remarks(const std::vector<std::string> &texts) const {
        std::string bytes;
        for (const std::string &t : texts) bytes += field(t, kRandom);
        dir_.write("data/RANDOM.DAT", bytes);
    }

    std::string log(int node = 1) const {
        return dir_.read("data/LQUIP" + std::to_string(node) + ".LOG");
    }

    // The door as the BBS starts it; the environment carries no node number
    // and no drop-file directories of the machine running the tests.
    std::unique_ptr<PtySession> run(const std::string &mode, const std::string &node = "") const {
        std::vector<std::string> argv{LQUIP_BINARY, node_dir_, data_dir_, mode};
        if (!node.empty()) argv.push_back(node);
        return PtySession::spawn(argv, {"TASK=", "RA=", "QUICK=", "PCB=", "BBS="}, dir_.path());
    }

    // The same on a connection of the given kind, of which the test keeps
    // the BBS's copy.
    std::unique_ptr<PtySession> run_linked(CallerLink link, const std::string &mode) const {
        return PtySession::spawn_linked(link, {LQUIP_BINARY, node_dir_, data_dir_, mode},
                                        {"TASK=", "RA=", "QUICK=", "PCB=", "BBS="}, dir_.path());
    }

private:
    TempDir dir_;
    std::string node_dir_;
    std::string data_dir_;
};

// The three kinds of terminal a caller may have, each from the drop file
// that gives it most simply.
enum class Terminal { ansi, avatar, plain };

inline const char *terminal_name(Terminal t) {
    switch (t) {
    case Terminal::ansi: return "ANSI";
    case Terminal::avatar: return "AVATAR";
    case Terminal::plain: return "plain";
    }
    return "?";
}

// ANSI: DORINFO1.DEF, Ann Lee of Portland, Or, line 10 "1".
// AVATAR: a custom drop file described in LQUIP.CFG, Val Vance of Avalon.
// plain: DOOR.SYS with "NG" on line 20, Pat Roe (handle Patty) of Salem, OR,
//        on "Quip Station" by LQUIP.CFG.
inline void seat_caller(const DoorSite &site, Terminal t, const std::string &extra_config = "") {
    switch (t) {
    case Terminal::ansi:
        site.drop_file("DORINFO1.DEF", fixture("DORINFO1.DEF"));
        site.config(extra_config);
        break;
    case Terminal::avatar:
        site.drop_file("AVATAR.USR", fixture("AVATAR.USR"));
        site.config("CustomFileName AVATAR.USR\n"
                    "CustomFileLine UserName\n"
                    "CustomFileLine City\n"
                    "CustomFileLine ModemBPS\n"
                    "CustomFileLine ComPort\n"
                    "CustomFileLine AVATAR\n"
                    "CustomFileLine ANSI\n"
                    "CustomFileLine Security\n"
                    "CustomFileLine MinutesLeft\n"
                    "CustomFileLine SystemName\n" +
                    extra_config);
        break;
    case Terminal::plain:
        site.drop_file("DOOR.SYS", fixture("DOOR.SYS"));
        site.config("SystemName Quip Station\n" + extra_config);
        break;
    }
}

// A CHAIN.TXT caller: Zed (Zachary Doe), sex F, security 50, plain terminal
// unless line 14 says otherwise. lines: {line number, value} replacements.
inline void seat_chain_caller(const DoorSite &site, const std::vector<std::pair<int, std::string>> &lines = {},
                              const std::string &extra_config = "") {
    std::string text = fixture("CHAIN.TXT");
    for (const auto &[n, value] : lines) text = with_line(text, n, value);
    site.drop_file("CHAIN.TXT", text);
    site.config("SystemName Quip Station\n" + extra_config);
}

inline size_t count_of(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// Waits until the caller has seen needle at least n times.
inline bool wait_for_count(PtySession &s, const std::string &needle, size_t n, int timeout_ms = 5000) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        if (count_of(s.output(), needle) >= n) return true;
        s.wait_for("\x01never sent\x02", 20);
    }
    return count_of(s.output(), needle) >= n;
}

// Waits for the door to end and checks that it ended normally with code 0.
inline void expect_clean_exit(PtySession &s, const std::string &what) {
    ExitStatus st = s.wait_exit(15000);
    EXPECT_FALSE(st.timed_out) << what << ": the door did not end";
    EXPECT_TRUE(st.exited) << what << ": ended by signal " << st.signal;
    EXPECT_EQ(st.code, 0) << what << "; stderr: " << s.stderr_text();
}

}  // namespace door_e2e
