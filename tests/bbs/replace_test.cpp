// Giving a file back in one step: the mode, owner, a symbolic link and a
// second hard link kept; a directory that allows no new file rewritten in
// place; a failure leaving the file as it was; and SIGKILL at random
// moments of many write-backs always leaving one whole file, old or new,
// with its mode.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "bbsfiles/replace.h"
#include "support/pty_session.h"

namespace {

struct stat stat_of(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

// Runs fn in a child as the unprivileged user nobody (when we are root,
// for whom no mode binds); its exit code is fn's.
int as_nobody(const std::function<int()> &fn) {
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
        _exit(fn());
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
}

// Names in dir besides the ones given: what a write-back left behind.
std::vector<std::string> litter(const TempDir &dir, const std::vector<std::string> &known) {
    std::vector<std::string> extra;
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.path().c_str())) {
        while (dirent *e = readdir(d)) names.emplace_back(e->d_name);
        closedir(d);
    }
    for (const std::string &n : names) {
        if (n == "." || n == "..") continue;
        if (std::find(known.begin(), known.end(), n) == known.end()) extra.push_back(n);
    }
    return extra;
}

}  // namespace

TEST(ReplaceFile, KeepsTheModeAndLeavesNothingBehind) {
    for (mode_t mode : {0600, 0640, 0644, 0444, 0666}) {
        TempDir dir;
        dir.write("DOOR.SYS", std::string(500, 'o'));
        chmod(dir.file("DOOR.SYS").c_str(), mode);
        ReplaceResult r = replace_file(dir.file("DOOR.SYS").c_str(), "new\r\n", 5);
        EXPECT_TRUE(r.ok) << r.why;
        EXPECT_FALSE(r.in_place);
        EXPECT_EQ(dir.read("DOOR.SYS"), "new\r\n");
        EXPECT_EQ(stat_of(dir.file("DOOR.SYS")).st_mode & 07777, mode) << std::oct << mode;
        EXPECT_TRUE(litter(dir, {"DOOR.SYS"}).empty());
    }
}

// The same bytes are left where they are (same inode, same time), while a
// change of one byte, or of the length alone, is written.
TEST(ReplaceFile, TheSameContentIsLeftAlone) {
    const std::string old = "COM1:\r\n" + std::string(5000, 'o') + "\r\n";
    struct Case {
        const char *what;
        std::string content;
        bool replaced;
    };
    std::string one_byte = old;
    one_byte[4700] = 'x';
    const Case cases[] = {
        {"the same bytes", old, false},
        {"one byte changed past the first read", one_byte, true},
        {"one byte longer", old + "x", true},
        {"one byte shorter", old.substr(0, old.size() - 1), true},
    };
    for (const Case &c : cases) {
        TempDir dir;
        dir.write("DOOR.SYS", old);
        struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, dir.file("DOOR.SYS").c_str(), past, 0), 0);
        const ino_t inode = stat_of(dir.file("DOOR.SYS")).st_ino;
        ReplaceResult r = replace_file(dir.file("DOOR.SYS").c_str(), c.content.data(), c.content.size());
        EXPECT_TRUE(r.ok) << c.what << ": " << r.why;
        EXPECT_EQ(dir.read("DOOR.SYS"), c.content) << c.what;
        struct stat st = stat_of(dir.file("DOOR.SYS"));
        EXPECT_EQ(st.st_ino != inode || st.st_mtim.tv_sec != 1000000000, c.replaced) << c.what;
        EXPECT_TRUE(litter(dir, {"DOOR.SYS"}).empty()) << c.what;
    }
}

TEST(ReplaceFile, ANewFileIsCreated) {
    TempDir dir;
    ReplaceResult r = replace_file(dir.file("BACK").c_str(), "x", 1);
    EXPECT_TRUE(r.ok) << r.why;
    EXPECT_EQ(dir.read("BACK"), "x");
}

TEST(ReplaceFile, ASymbolicLinkStaysAndItsTargetIsReplaced) {
    TempDir dir;
    dir.write("real/DOOR.SYS", "old");
    chmod(dir.file("real/DOOR.SYS").c_str(), 0640);
    ASSERT_EQ(symlink(dir.file("real/DOOR.SYS").c_str(), dir.file("DOOR.SYS").c_str()), 0);
    ReplaceResult r = replace_file(dir.file("DOOR.SYS").c_str(), "new", 3);
    EXPECT_TRUE(r.ok) << r.why;
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("DOOR.SYS").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(dir.read("real/DOOR.SYS"), "new");
    EXPECT_EQ(stat_of(dir.file("real/DOOR.SYS")).st_mode & 07777, 0640u);
}

TEST(ReplaceFile, ASecondHardLinkSeesTheNewContent) {
    TempDir dir;
    dir.write("DOOR.SYS", "old content, longer");
    ASSERT_EQ(link(dir.file("DOOR.SYS").c_str(), dir.file("node1.sys").c_str()), 0);
    ReplaceResult r = replace_file(dir.file("DOOR.SYS").c_str(), "new", 3);
    EXPECT_TRUE(r.ok) << r.why;
    EXPECT_TRUE(r.in_place);
    EXPECT_EQ(dir.read("node1.sys"), "new");
    EXPECT_EQ(dir.read("DOOR.SYS"), "new");
}

TEST(ReplaceFile, ADirectoryThatAllowsNoNewFileIsWrittenInPlace) {
    TempDir dir;
    dir.write("node/DOOR.SYS", std::string(300, 'o'));
    chmod(dir.path().c_str(), 0755);
    chmod(dir.file("node").c_str(), 0755);     // nobody may not create files here
    chmod(dir.file("node/DOOR.SYS").c_str(), 0666);
    ino_t before = stat_of(dir.file("node/DOOR.SYS")).st_ino;
    const std::string path = dir.file("node/DOOR.SYS");
    int code = as_nobody([&] {
        ReplaceResult r = replace_file(path.c_str(), "short", 5);
        return r.ok && r.in_place ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(dir.read("node/DOOR.SYS"), "short");
    EXPECT_EQ(stat_of(path).st_ino, before);
    EXPECT_EQ(stat_of(path).st_mode & 07777, 0666u);
    EXPECT_TRUE(litter(dir, {"node"}).empty());
}

TEST(ReplaceFile, AFailureLeavesTheFileAsItWas) {
    TempDir dir;
    dir.write("node/DOOR.SYS", "as the BBS wrote it");
    chmod(dir.path().c_str(), 0755);
    chmod(dir.file("node").c_str(), 0755);
    chmod(dir.file("node/DOOR.SYS").c_str(), 0444);
    const std::string path = dir.file("node/DOOR.SYS");
    int code = as_nobody([&] {
        ReplaceResult r = replace_file(path.c_str(), "new", 3);
        if (r.ok || !r.untouched) return 1;
        return std::string(r.why).find("Permission denied") != std::string::npos ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(dir.read("node/DOOR.SYS"), "as the BBS wrote it");
    // Not a regular file: refused, nothing written.
    dir.write("fifo/.keep", "");
    ASSERT_EQ(mkfifo(dir.file("fifo/DOOR.SYS").c_str(), 0644), 0);
    ReplaceResult r = replace_file(dir.file("fifo/DOOR.SYS").c_str(), "x", 1);
    EXPECT_FALSE(r.ok);
    EXPECT_STREQ(r.why, "it is not a regular file");
    EXPECT_FALSE(replace_file("", "x", 1).ok);
    EXPECT_FALSE(replace_file("/nonexistent-dir/DOOR.SYS", "x", 1).ok);
}

// A child writes the file back again and again, the new content
// alternating between a long and a short one; it is killed at a random
// moment. Whatever the moment, the file is one of the three contents,
// whole, with its mode.
TEST(ReplaceFile, SigkillAtAnyMomentLeavesTheOldFileOrTheNewWhole) {
    TempDir dir;
    const std::string path = dir.file("DOOR.SYS");
    const std::string old_content(3000, 'o');
    const std::string long_new = std::string(5000, 'L') + "\r\n";
    const std::string short_new = "short\r\n";
    dir.write("DOOR.SYS", old_content);
    chmod(path.c_str(), 0640);
    std::mt19937 random(20240613);
    std::uniform_int_distribution<int> delay_us(0, 4000);
    int kills = 0;
    for (int trial = 0; trial < 150; ++trial) {
        pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0;; ++i) {
                const std::string &content = i % 2 ? short_new : long_new;
                replace_file(path.c_str(), content.data(), content.size());
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        kill(pid, SIGKILL);
        int st = 0;
        waitpid(pid, &st, 0);
        if (WIFSIGNALED(st)) ++kills;
        std::string now = read_file(path);
        ASSERT_TRUE(now == old_content || now == long_new || now == short_new)
            << "trial " << trial << ": a torn file of " << now.size() << " bytes";
        ASSERT_EQ(stat_of(path).st_mode & 07777, 0640u) << "trial " << trial;
        // What a kill before the rename left behind is the next write's own name
        // for another process only; the BBS's file is never it.
        for (const std::string &extra : litter(dir, {"DOOR.SYS"})) unlink(dir.file(extra).c_str());
    }
    EXPECT_EQ(kills, 150);
}
