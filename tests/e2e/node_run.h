// One node as a BBS sets it up for the door, shared by the end-to-end tests
// of supervision and the session end: a node directory with the caller's
// drop file, a data directory with LQUIP.CFG (and LQUIP.DAT when a case
// needs a wall), the built door run between them on a pseudo-terminal, and
// readers for what it leaves behind: the log's last block and the
// rewritten drop file, line by line.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_session.h"

namespace node_e2e {

inline std::string fixture(const std::string &name) {
    return read_file(std::string(LQUIP_FIXTURES) + "/supervision/" + name);
}

// The lines of a CR LF text, without their line ends.
inline std::vector<std::string> dos_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

inline std::string with_line(const std::string &text, size_t n, const std::string &value) {
    std::vector<std::string> lines = dos_lines(text);
    if (n >= 1 && n <= lines.size()) lines[n - 1] = value;
    std::string out;
    for (const std::string &l : lines) out += l + "\r\n";
    return out;
}

// The entries of the log's last block, times aside. Every line of the
// block must be an entry ("> hh:mm:ss  text"); anything else is kept as
// "?line" so that a malformed line shows in the comparison.
inline std::vector<std::string> last_block(const std::string &log) {
    std::vector<std::string> entries;
    for (const std::string &line : dos_lines(log)) {
        if (line.rfind("----------  ", 0) == 0) {
            entries.clear();
            continue;
        }
        if (line.empty()) continue;
        bool timed = line.size() >= 12 && line[0] == '>' && line[4] == ':' && line[7] == ':' &&
                     line[10] == ' ' && line[11] == ' ';
        entries.push_back(timed ? line.substr(12) : "?" + line);
    }
    return entries;
}

inline int count_of(const std::string &hay, const std::string &needle) {
    int n = 0;
    for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) ++n;
    return n;
}

inline void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class Node {
public:
    Node() {
        dir_.write("node/.keep", "");
        dir_.write("data/.keep", "");
    }

    std::string node_dir() const { return dir_.file("node"); }
    std::string data_dir() const { return dir_.file("data"); }
    void drop_file(const std::string &name, const std::string &content) const { dir_.write("node/" + name, content); }
    std::string drop_file(const std::string &name) const { return dir_.read("node/" + name); }
    void data_file(const std::string &name, const std::string &content) const { dir_.write("data/" + name, content); }
    std::string log() const { return dir_.read("data/LQUIP1.LOG"); }
    bool has_log() const { return dir_.exists("data/LQUIP1.LOG"); }

    // Starts the door on a new terminal; raw_slave false leaves the
    // terminal in its cooked defaults, so that its restoration shows.
    void start(const std::string &mode, bool raw_slave = true) {
        std::vector<std::string> env = {"TASK=", "RA=", "QUICK=", "PCB=", "BBS=", "TERM=xterm"};
        door_ = PtySession::spawn({LQUIP_BINARY, node_dir(), data_dir(), mode}, env, dir_.path(), raw_slave);
        slave_path_ = ptsname(door_->master_fd());
    }

    PtySession &door() { return *door_; }

    ExitStatus finish(int timeout_ms = 20000) { return door_->wait_exit(timeout_ms); }

    // The caller's terminal as the door left it (only while the caller is
    // still connected: a hang-up takes the terminal away).
    bool modes(termios &t) const {
        int fd = open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) return false;
        bool ok = tcgetattr(fd, &t) == 0;
        close(fd);
        return ok;
    }

    // True once the caller's terminal holds a good part of a long listing
    // unread: far more than any heading, far less than the listing itself,
    // so that the door is still sending it, or stuck sending it.
    bool output_backed_up(int timeout_ms = 10000) {
        for (int waited = 0; waited < timeout_ms; waited += 20) {
            int queued = 0;
            if (ioctl(door_->master_fd(), FIONREAD, &queued) == 0 && queued >= 2048) return true;
            pause_ms(20);
        }
        return false;
    }

private:
    TempDir dir_;
    std::unique_ptr<PtySession> door_;
    std::string slave_path_;
};

// Cooked modes that the door's raw mode takes away; all of them must be back.
inline bool cooked(const termios &t) {
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG) && (t.c_oflag & OPOST) &&
           (t.c_iflag & ICRNL);
}

}  // namespace node_e2e
