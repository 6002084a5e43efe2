// Shared by the tests of what a sysop installs: running a program to its
// end with its output kept, listing a tree of installed files, checking a
// manual page with the tools Linux has for it, and one caller's session run
// by an installed door on the data files installed beside it.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "support/pty_session.h"

namespace install_test {

struct Ran {
    int code = -1;      // exit code; -1 when a signal or the timeout ended it
    bool timed_out = false;
    std::string out, err;
};

// Runs argv[0] (looked up along PATH) in cwd, standard input /dev/null,
// and waits for it; killed after timeout_ms.
inline Ran run(const std::vector<std::string> &argv, const std::string &cwd = "", int timeout_ms = 60000) {
    Ran ran;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return ran;
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ran.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd p[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        if (poll(p, 2, static_cast<int>(std::min<long>(left.count(), 200))) < 0) continue;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            if (p[i].revents == 0) continue;
            ssize_t n = read(i == 0 ? out[0] : err[0], buf, sizeof buf);
            if (n > 0)
                (i == 0 ? ran.out : ran.err).append(buf, static_cast<size_t>(n));
            else
                (i == 0 ? out_open : err_open) = false;
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && !ran.timed_out) ran.code = WEXITSTATUS(status);
    return ran;
}

inline std::string describe(const Ran &r) {
    return "exit " + std::to_string(r.code) + (r.timed_out ? " (timed out)" : "") + "\nstdout:\n" + r.out +
           "\nstderr:\n" + r.err;
}

// Every file (and symbolic link) below root, as paths relative to it.
inline std::set<std::string> files_under(const std::string &root, const std::string &prefix = "") {
    std::set<std::string> files;
    DIR *d = opendir((root + "/" + prefix).c_str());
    if (d == nullptr) return files;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string rel = prefix.empty() ? name : prefix + "/" + name;
        struct stat st {};
        if (lstat((root + "/" + rel).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            std::set<std::string> below = files_under(root, rel);
            files.insert(below.begin(), below.end());
        } else {
            files.insert(rel);
        }
    }
    closedir(d);
    return files;
}

// What every install carries, relative to its prefix (share/man pages as
// the build compresses them).
inline std::set<std::string> expected_install() {
    std::set<std::string> files = {
        "bin/lquip",
        "sbin/lquip-inetd",
        "share/man/man1/lquip.1.gz",
        "share/man/man5/lquip.cfg.5.gz",
        "share/man/man5/lquip-league.5.gz",
        "share/man/man8/lquip-inetd.8.gz",
        "share/doc/lastquip/copyright",
        "share/doc/lastquip/LQUIP.CFG",
        "share/doc/lastquip/RANDOM.DAT",
        "share/doc/lastquip/random.txt",
        "share/doc/lastquip/README.md",
    };
    if (LQUIP_HAS_LQWALL) {
        files.insert("bin/lqwall");
        if (access(LQUIP_SOURCE_DIR "/man/lqwall.1", R_OK) == 0) files.insert("share/man/man1/lqwall.1.gz");
    }
    return files;
}

// A manual page passes both checkers without a single warning, and renders
// to a page whose NAME section names `name`.
inline void expect_clean_manual(const std::string &page, const std::string &name) {
    SCOPED_TRACE(page);
    Ran man = run({"env", "MANWIDTH=80", "LC_ALL=C.UTF-8", "man", "--warnings", "-l", page});
    EXPECT_EQ(man.code, 0) << describe(man);
    EXPECT_EQ(man.err, "") << "man --warnings";
    size_t heading = man.out.find("NAME\n");
    ASSERT_NE(heading, std::string::npos) << man.out;
    EXPECT_NE(man.out.find(name, heading), std::string::npos) << man.out.substr(heading, 200);
    for (const char *section : {"DESCRIPTION\n", "SEE ALSO\n"})
        EXPECT_NE(man.out.find(section), std::string::npos) << section;

    // groff itself, every warning on; a compressed page is read as man does.
    Ran groff = page.size() > 3 && page.compare(page.size() - 3, 3, ".gz") == 0
                    ? run({"sh", "-c", "zcat \"$0\" | groff -ww -z -mandoc", page})
                    : run({"groff", "-ww", "-z", "-mandoc", page});
    EXPECT_EQ(groff.code, 0) << describe(groff);
    EXPECT_EQ(groff.err, "") << "groff -ww";
}

inline void expect_usage(const std::string &lquip) {
    Ran r = run({lquip});
    EXPECT_EQ(r.code, 1) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Syntax: LQUIP <dropfile path> <datafile path> <mode> <node number>\n", 0), 0u) << r.err;
}

inline std::vector<std::string> remark_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line[0] != '#') lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A BBS's node set up from what was installed: the sample LQUIP.CFG and
// RANDOM.DAT copied into a data directory, a caller's DOOR.SYS, and the
// installed door run on a pseudo-terminal. The caller asks for a picked
// remark, so the installed RANDOM.DAT is read, and the wall then holds
// one of the installed remarks under the caller's handle.
inline void expect_caller_session(const std::string &lquip, const std::string &docdir) {
    TempDir site;
    site.write("data/LQUIP.CFG", read_file(docdir + "/LQUIP.CFG"));
    site.write("data/RANDOM.DAT", read_file(docdir + "/RANDOM.DAT"));
    site.write("node/DOOR.SYS", read_file(LQUIP_SOURCE_DIR "/tests/fixtures/door/DOOR.SYS"));

    auto door = PtySession::spawn({lquip, site.file("node/DOOR.SYS"), site.file("data"), "INPUT"},
                                  {"TASK=", "RA=", "QUICK=", "PCB=", "BBS="}, site.path());
    ASSERT_TRUE(door->wait_for("(A)bsolutely not!", 15000)) << door->output() << door->stderr_text();
    EXPECT_NE(door->output().find("The Lastquip Demo BBS"), std::string::npos) << "SystemName of the sample";
    door->send("N");
    ExitStatus st = door->wait_exit(15000);
    ASSERT_TRUE(st.exited) << door->output();
    EXPECT_EQ(st.code, 0) << door->stderr_text();

    std::string wall = site.read("data/LQUIP.DAT");
    ASSERT_EQ(wall.size(), 143u) << "one record";
    EXPECT_EQ(std::string(wall.c_str()), "Patty") << "signed with the DOOR.SYS handle";
    std::string text(wall.c_str() + 36 + 26);
    std::vector<std::string> remarks = remark_lines(read_file(docdir + "/random.txt"));
    EXPECT_NE(std::find(remarks.begin(), remarks.end(), text), remarks.end()) << text;
    EXPECT_NE(site.read("data/LQUIP1.LOG").find("Autoselecting message"), std::string::npos);
}

// What a caller reads: the bytes without colour sequences and telnet
// commands.
inline std::string words(const std::string &bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            i += 2;
            while (i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~')) ++i;
            continue;
        }
        if (b == 255 && i + 1 < bytes.size()) {
            unsigned char cmd = static_cast<unsigned char>(bytes[i + 1]);
            i += (cmd >= 251 && cmd <= 254) ? 2 : 1;
            continue;
        }
        out.push_back(bytes[i]);
    }
    return out;
}

}  // namespace install_test
