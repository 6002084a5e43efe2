// Lock files between real processes in a temporary data directory: the
// lock's name, taking a free lock, taking over a leftover, waiting for a
// live holder and never overriding one, giving up, and releasing only what
// is ours.
//
// Waits are checked by the order of events (a holder's marker written
// before it releases), and from below where the delay itself is the point;
// nothing depends on how fast this machine is.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "door/lordlock.h"
#include "support/pty_session.h"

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

TEST_F(LockTest, LockThatCannotBeMadeIsReported) {
    EXPECT_FALSE(get_access_hard(dir.file("no/such/dir/LQUIP.DAT").c_str()));
    EXPECT_FALSE(get_access_hard(""));
}

}  // namespace
