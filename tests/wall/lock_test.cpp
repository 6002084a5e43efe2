// Lock files between real processes in a temporary data directory: the
// lock's name, taking a free lock, taking over a leftover, waiting for a
// live holder and never overriding one, giving up, and releasing only what
// is ours.
//
// Waits are checked by the order of events (a holder's marker written
// before it releases), and from below where the delay itself is the point;
// nothing depends on how fast this machine is.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_session.h"
#include "wall/lordlock.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

ino_t inode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A node in another process that takes the lock, tells us, holds it for a
// while, writes a marker and only then releases it.
class Holder {
public:
    Holder(const std::string &data, const std::string &marker, int hold_ms, bool die_holding = false) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            bool got = get_access_hard(data.c_str());
            char c = got ? 'y' : 'n';
            [[maybe_unused]] ssize_t w = write(ready[1], &c, 1);
            usleep(static_cast<useconds_t>(hold_ms) * 1000);
            if (die_holding) raise(SIGKILL);
            int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) close(fd);
            unlock_file(data.c_str());
            _exit(got ? 0 : 2);
        }
        close(ready[1]);
        char c = 0;
        holding_ = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    ~Holder() { finish(); }
    bool holding() const { return holding_; }
    int finish() {
        if (pid_ <= 0) return status_;
        waitpid(pid_, &status_, 0);
        pid_ = -1;
        return status_;
    }

private:
    pid_t pid_ = -1;
    bool holding_ = false;
    int status_ = -1;
};

class LockTest : public ::testing::Test {
protected:
    void SetUp() override { lock_set_timeouts(0, 0); }
    void TearDown() override { lock_set_timeouts(0, 0); }
    TempDir dir;
    std::string data = dir.file("LQUIP.DAT");
    std::string lock = dir.file("LQUIP.DAX");
    std::string marker = dir.file("released");
};

TEST(LockName, LastCharacterBecomesX) {
    struct Case {
        std::string file;
        bool ok;
        std::string lock;
    } cases[] = {
        {"/bbs/doors/quip/LQUIP.DAT", true, "/bbs/doors/quip/LQUIP.DAX"},
        {"/bbs/doors/quip/RANDOM.DAT", true, "/bbs/doors/quip/RANDOM.DAX"},
        {"LQUIP.DAT", true, "LQUIP.DAX"},
        {"", false, ""},
        {std::string(126, 'a') + "T", true, std::string(126, 'a') + "X"},
        {std::string(128, 'a'), false, ""},
    };
    for (const Case &c : cases) {
        char out[128] = "junk";
        EXPECT_EQ(lock_file_name(c.file.c_str(), out, sizeof out), c.ok) << c.file;
        EXPECT_EQ(std::string(out), c.lock) << c.file;
    }
}

TEST_F(LockTest, FreeLockIsTakenAtOnceAndReleasedAlone) {
    dir.write("LQUIP.DAT", "the wall");
    ASSERT_TRUE(get_access_hard(data.c_str()));
    EXPECT_TRUE(dir.exists("LQUIP.DAX"));
    EXPECT_EQ(dir.read("LQUIP.DAX"), "");  // a lock file is empty
    EXPECT_LT(lock_last_wait_us(), 1000000L);
    unlock_file(data.c_str());
    EXPECT_FALSE(dir.exists("LQUIP.DAX"));
    EXPECT_EQ(dir.read("LQUIP.DAT"), "the wall");

    // Each data file has its own lock.
    ASSERT_TRUE(get_access_hard(dir.file("RANDOM.DAT").c_str()));
    EXPECT_TRUE(dir.exists("RANDOM.DAX"));
    EXPECT_FALSE(dir.exists("LQUIP.DAX"));
    unlock_file(dir.file("RANDOM.DAT").c_str());
    EXPECT_FALSE(dir.exists("RANDOM.DAX"));
}

TEST_F(LockTest, LeftoverIsTakenOverAfterAboutThreeSeconds) {
    dir.write("LQUIP.DAX", "");
    ino_t leftover = inode_of(lock);
    auto start = Clock::now();
    ASSERT_TRUE(get_access_hard(data.c_str()));
    double waited = seconds_since(start);
    EXPECT_GE(waited, 2.5);
    EXPECT_LE(waited, 20.0);
    EXPECT_EQ(inode_of(lock), leftover);  // taken over in place, not replaced

    // Now it is ours: another node must wait for us, not take it over too.
    lock_set_timeouts(100, 300);
    int status = 0;
    pid_t pid = fork();
    if (pid == 0) _exit(get_access_hard(data.c_str()) ? 1 : 0);
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a held lock was taken over";

    unlock_file(data.c_str());
    EXPECT_FALSE(dir.exists("LQUIP.DAX"));
}

TEST_F(LockTest, WaiterGetsInRightAfterTheHolderReleases) {
    Holder holder(data, marker, 300);
    ASSERT_TRUE(holder.holding());
    ASSERT_TRUE(get_access_hard(data.c_str()));
    EXPECT_TRUE(dir.exists("released")) << "got the lock before the holder released it";
    EXPECT_TRUE(dir.exists("LQUIP.DAX"));
    unlock_file(data.c_str());
    EXPECT_EQ(holder.finish(), 0);
}

TEST_F(LockTest, LiveHolderIsNeverOverridden) {
    // Held well past the three seconds after which a leftover would go.
    Holder holder(data, marker, 4500);
    ASSERT_TRUE(holder.holding());
    auto start = Clock::now();
    ASSERT_TRUE(get_access_hard(data.c_str()));
    EXPECT_TRUE(dir.exists("released")) << "took the lock from a live holder";
    EXPECT_GE(seconds_since(start), 3.0);
    unlock_file(data.c_str());
    EXPECT_EQ(holder.finish(), 0);
}

TEST_F(LockTest, GivesUpOnAHolderThatNeverReleases) {
    lock_set_timeouts(0, 400);
    Holder holder(data, marker, 2000);
    ASSERT_TRUE(holder.holding());
    ino_t theirs = inode_of(lock);
    auto start = Clock::now();
    EXPECT_FALSE(get_access_hard(data.c_str()));
    EXPECT_GE(seconds_since(start), 0.4);
    EXPECT_FALSE(dir.exists("released"));
    EXPECT_EQ(inode_of(lock), theirs);  // their lock file untouched
    unlock_file(data.c_str());          // we hold nothing: this must not remove theirs
    EXPECT_EQ(inode_of(lock), theirs);
    EXPECT_EQ(holder.finish(), 0);
    EXPECT_FALSE(dir.exists("LQUIP.DAX"));
}

TEST_F(LockTest, HolderThatDiesLeavesALeftoverThatIsTakenOver) {
    lock_set_timeouts(300, 0);
    {
        Holder holder(data, marker, 0, /*die_holding=*/true);
        ASSERT_TRUE(holder.holding());
        int status = holder.finish();
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    ASSERT_TRUE(dir.exists("LQUIP.DAX"));
    auto start = Clock::now();
    ASSERT_TRUE(get_access_hard(data.c_str()));
    EXPECT_GE(seconds_since(start), 0.3);
    unlock_file(data.c_str());
    EXPECT_FALSE(dir.exists("LQUIP.DAX"));
}

TEST_F(LockTest, UnlockLeavesALockItDoesNotHold) {
    dir.write("LQUIP.DAX", "");
    unlock_file(data.c_str());
    EXPECT_TRUE(dir.exists("LQUIP.DAX"));
}

// --- the order of waiters ---------------------------------------------------

size_t queued(const std::string &dir) {
    size_t n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strncmp(e->d_name, "LQUIP.DAX.q", 11) == 0) ++n;
        closedir(d);
    }
    return n;
}

bool wait_until(const std::function<bool()> &cond) {
    for (int i = 0; i < 2000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A node in another process that takes the lock, appends its letter to a
// file of arrivals while holding it, and releases when told (or at once).
class Node {
public:
    Node(const std::string &data, const std::string &order, char letter, bool hold_until_told) {
        int go[2];
        if (pipe(go) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(go[1]);
            bool got = get_access_hard(data.c_str());
            int fd = open(order.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                [[maybe_unused]] ssize_t w = write(fd, &letter, 1);
                close(fd);
            }
            if (hold_until_told) {
                char c;
                [[maybe_unused]] ssize_t r = read(go[0], &c, 1);
            }
            unlock_file(data.c_str());
            _exit(got ? 0 : 2);
        }
        close(go[0]);
        go_ = go[1];
        held_until_told_ = hold_until_told;
        signal(SIGPIPE, SIG_IGN);  // a node that failed early must not end the test
    }
    // Whatever a failed check left behind, the process does not outlive
    // the test: woken, given time to finish, then killed.
    ~Node() {
        release();
        if (pid_ <= 0) return;
        ::kill(pid_, SIGCONT);
        for (int i = 0; i < 1000 && waitpid(pid_, &status_, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(pid_, &status_, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
    }
    // A byte rather than closing: later nodes share the pipe's write end.
    void release() {
        if (go_ < 0) return;
        if (held_until_told_) [[maybe_unused]] ssize_t w = write(go_, "g", 1);
        close(go_);
        go_ = -1;
    }
    pid_t pid() const { return pid_; }
    int finish() {
        if (pid_ > 0) {
            waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool held_until_told_ = false;
    int status_ = -1;
};

TEST_F(LockTest, WaitersGetTheLockInTheOrderTheyCame) {
    std::string order = dir.file("order");
    Node first(data, order, '0', true);
    ASSERT_TRUE(wait_until([&] { return dir.read("order") == "0"; }));
    std::vector<std::unique_ptr<Node>> waiters;
    const std::string letters = "ABCDE";
    for (size_t i = 0; i < letters.size(); ++i) {
        waiters.push_back(std::make_unique<Node>(data, order, letters[i], false));
        ASSERT_TRUE(wait_until([&] { return queued(dir.path()) == i + 1; })) << "waiter " << letters[i];
    }
    first.release();
    EXPECT_EQ(first.finish(), 0);
    for (auto &w : waiters) EXPECT_EQ(w->finish(), 0);
    EXPECT_EQ(dir.read("order"), "0" + letters);
    EXPECT_EQ(queued(dir.path()), 0u);
    EXPECT_FALSE(dir.exists("LQUIP.DAX"));
}

TEST_F(LockTest, EntryOfADeadWaiterIsRemovedNotWaitedFor) {
    dir.write("LQUIP.DAX.q00000000000000000001.99999", "");  // nobody holds its flock
    ASSERT_TRUE(get_access_hard(data.c_str()));
    EXPECT_FALSE(dir.exists("LQUIP.DAX.q00000000000000000001.99999"));
    unlock_file(data.c_str());
    // Names that are not queue entries are not touched.
    dir.write("LQUIP.DAX.q123.1", "");
    dir.write("LQUIP.DAX.qnotes", "");
    ASSERT_TRUE(get_access_hard(data.c_str()));
    unlock_file(data.c_str());
    EXPECT_TRUE(dir.exists("LQUIP.DAX.q123.1"));
    EXPECT_TRUE(dir.exists("LQUIP.DAX.qnotes"));
}

TEST_F(LockTest, StuckWaiterAheadDoesNotKeepOthersOut) {
    lock_set_timeouts(0, 8000);
    std::string order = dir.file("order");
    Node holder(data, order, 'H', true);
    ASSERT_TRUE(wait_until([&] { return dir.read("order") == "H"; }));
    Node stuck(data, order, 'S', false);
    ASSERT_TRUE(wait_until([&] { return queued(dir.path()) == 1; }));
    ::kill(stuck.pid(), SIGSTOP);
    holder.release();
    EXPECT_EQ(holder.finish(), 0);
    bool got = get_access_hard(data.c_str());
    EXPECT_TRUE(got) << "kept out by a stopped waiter";
    EXPECT_EQ(dir.read("order"), "H");
    if (got) unlock_file(data.c_str());
    ::kill(stuck.pid(), SIGCONT);
    EXPECT_EQ(stuck.finish(), 0);
    EXPECT_EQ(dir.read("order"), "HS");
}

// Where no lock file can be made the work goes on unguarded (the data file's
// own operation then succeeds or fails by itself); a release there finds
// nothing of ours and touches nothing. An empty name has nothing to guard.
TEST_F(LockTest, LockThatCannotBeMadeLetsTheWorkGoOn) {
    const std::string nowhere = dir.file("no/such/dir/LQUIP.DAT");
    EXPECT_TRUE(get_access_hard(nowhere.c_str()));
    unlock_file(nowhere.c_str());
    EXPECT_FALSE(dir.exists("no"));
    // Nothing is held afterwards: the real lock beside it is free at once.
    ASSERT_TRUE(get_access_hard(data.c_str()));
    EXPECT_TRUE(dir.exists("LQUIP.DAX"));
    unlock_file(data.c_str());
    EXPECT_FALSE(get_access_hard(""));
}

}  // namespace
