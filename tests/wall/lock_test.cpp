// Lock files between real processes in a temporary data directory: the
// lock's name, taking a free lock, taking over a leftover, waiting for a
// live holder and never overriding one, giving up, and releasing only what
// is ours; the take-over of a killed holder's lock by a crowd of waiters;
// the wait hook that keeps a session supervised; a volume without file
// locking; a lock name that is not a file.
//
// Waits are checked by the order of events (a holder's marker written
// before it releases), and from below where the delay itself is the point;
// nothing depends on how fast this machine is.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/fields.h"
#include "platform/session_end.h"
#include "support/pty_session.h"
#include "wall/lordlock.h"
#include "wall/paths.h"
#include "wall/store.h"
#include "wall/wall.h"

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
        // A name that ends in X already must not be its own lock.
        {"/bbs/shared/WALLX", true, "/bbs/shared/WALLX.X"},
        {"/bbs/shared/wallx", true, "/bbs/shared/wallx.X"},
        {"X", true, "X.X"},
        {std::string(124, 'a') + "X", true, std::string(124, 'a') + "X.X"},
        {std::string(125, 'a') + "X", false, ""},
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

// Waiters lined up for the lock of LQUIP.DAT in dir.
size_t queued(const std::string &dir) {
    return static_cast<size_t>(lock_queue_entries((dir + "/LQUIP.DAT").c_str()));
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


// --- readers -----------------------------------------------------------------

// Readers of the wall take no lock file: its writers' flock on the wall
// itself keeps them apart from a writer at work. Only where the volume has
// no file locking does a reader wait for the lock file's holder, the one
// guard there. The holder writes its marker before it releases.
TEST_F(LockTest, ReadersWaitForTheLockFileOnlyWithoutFileLocking) {
    struct Case {
        const char *what;
        int flock_error;
        bool waits;
    } cases[] = {
        {"file locking: the reader goes past a live holder of the lock file", 0, false},
        {"no file locking: the reader waits for the lock file's holder", ENOLCK, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(marker.c_str());
        dir.write("LQUIP.DAT", std::string(2 * sizeof(LQUIPDATA), 'w'));
        lock_set_flock_failure(c.flock_error);
        Holder holder(data, marker, 1500);
        ASSERT_TRUE(holder.holding());
        std::vector<LQUIPDATA> records;
        StoreResult r = wall_load(data.c_str(), records);
        const bool released_first = dir.exists("released");
        lock_set_flock_failure(0);
        EXPECT_TRUE(r.ok()) << r.reason;
        EXPECT_EQ(records.size(), 2u);
        EXPECT_EQ(released_first, c.waits);
        if (!c.waits) {
            EXPECT_TRUE(dir.exists("LQUIP.DAX")) << "the live holder's lock file was touched";
        }
        EXPECT_EQ(holder.finish(), 0);
        EXPECT_FALSE(dir.exists("LQUIP.DAX"));
        EXPECT_EQ(queued(dir.path()), 0u);
    }
}

// --- the wait hook ----------------------------------------------------------

int hook_calls = 0;

TEST_F(LockTest, WaitHookRunsWhileWaitingAndMayCallTheWaitOff) {
    Holder holder(data, marker, 3000);
    ASSERT_TRUE(holder.holding());
    hook_calls = 0;
    lock_set_hooks([] { return ++hook_calls < 3; }, nullptr);
    auto start = Clock::now();
    EXPECT_EQ(lock_take(data.c_str()), LockHold::busy);
    lock_set_hooks(nullptr, nullptr);
    EXPECT_EQ(hook_calls, 3);
    EXPECT_LT(seconds_since(start), 2.0) << "the wait was not called off";
    EXPECT_FALSE(dir.exists("released"));
    EXPECT_EQ(queued(dir.path()), 0u) << "a waiter that gave up left its queue entry";
    EXPECT_EQ(holder.finish(), 0);
}

// A session that ends while it waits ends the program from inside the
// hook: its queue entry and any lock it holds must go with it.
TEST_F(LockTest, AProgramThatEndsDuringTheWaitLeavesNothingBehind) {
    Holder holder(data, marker, 2500);
    ASSERT_TRUE(holder.holding());
    const std::string remarks = dir.file("RANDOM.DAT");
    pid_t pid = fork();
    if (pid == 0) {
        // As the door's main holds them: the ending that the wait hook
        // raises unwinds out of the wait and past the locks' owner.
        int code = 3;
        try {
            LocksHold locks;
            if (!get_access_hard(remarks.c_str())) _exit(2);
            lock_set_hooks(
                [] {
                    if (++hook_calls == 5) throw SessionEnd{7};
                    return true;
                },
                nullptr);
            lock_take(data.c_str());
        } catch (const SessionEnd &end) {
            code = end.code;
        }
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(queued(dir.path()), 0u);
    EXPECT_FALSE(dir.exists("RANDOM.DAX")) << "a lock held at the exit was left";
    EXPECT_TRUE(dir.exists("LQUIP.DAX")) << "the live holder's lock was taken away";
    EXPECT_EQ(holder.finish(), 0);
    EXPECT_FALSE(dir.exists("LQUIP.DAX"));
}

// --- a name that is not a file ----------------------------------------------

std::vector<std::string> logged;
void log_line(const char *text) { logged.emplace_back(text); }

// A FIFO under the lock's name would hang an open() for good. Run in a
// child with an alarm, so that a hang shows as a failure at once.
TEST_F(LockTest, ALockNameThatIsNotAFileIsRefusedWithALogLine) {
    ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0);
    TempDir side;
    const std::string note = side.file("log");
    int status = 0;
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        lock_set_hooks(nullptr, log_line);
        auto start = Clock::now();
        LockHold got = lock_take(data.c_str());
        double took = seconds_since(start);
        unlock_file(data.c_str());
        FILE *f = std::fopen(note.c_str(), "w");
        for (const std::string &line : logged) std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
        _exit(got == LockHold::none && took < 5.0 ? 0 : 1);
    }
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "hung on the FIFO (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(note), "Not a regular file, not used as a lock: " + lock + "\n");
    struct stat st;
    ASSERT_EQ(lstat(lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the sysop's FIFO was touched";
}

// --- a volume without file locking ------------------------------------------

class NoFileLocking : public LockTest {
protected:
    void SetUp() override {
        LockTest::SetUp();
        lock_set_flock_failure(ENOLCK);
    }
    void TearDown() override {
        lock_set_flock_failure(0);
        LockTest::TearDown();
    }
};

TEST_F(NoFileLocking, TheLockFilesExistenceGuards) {
    // Children inherit the failure switch: the holder works without flock too.
    Holder holder(data, marker, 600);
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(lock_take(data.c_str()), LockHold::by_existence);
    EXPECT_TRUE(dir.exists("released")) << "got in while the holder's lock file stood";
    EXPECT_TRUE(dir.exists("LQUIP.DAX"));
    unlock_file(data.c_str());
    EXPECT_FALSE(dir.exists("LQUIP.DAX"));
    EXPECT_EQ(queued(dir.path()), 0u);
    EXPECT_EQ(holder.finish(), 0);
}

TEST_F(NoFileLocking, ALockFileOlderThanTheStaleDelayIsTakenOverByItsAge) {
    struct Case {
        const char *what;
        int age_s;
        int stale_ms;
        double at_least_s, at_most_s;
    } cases[] = {
        {"ten seconds old: taken at once", 10, 3000, 0.0, 1.5},
        {"fresh: taken once it is as old as the stale delay", 0, 400, 0.35, 3.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lock_set_timeouts(c.stale_ms, 0);
        dir.write("LQUIP.DAX", "");
        timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= c.age_s;
        times[1] = times[0];
        ASSERT_EQ(utimensat(AT_FDCWD, lock.c_str(), times, 0), 0);
        auto start = Clock::now();
        EXPECT_EQ(lock_take(data.c_str()), LockHold::by_existence);
        double took = seconds_since(start);
        EXPECT_GE(took, c.at_least_s);
        EXPECT_LE(took, c.at_most_s);
        ASSERT_TRUE(dir.exists("LQUIP.DAX"));
        unlock_file(data.c_str());
        EXPECT_FALSE(dir.exists("LQUIP.DAX"));
        // Nothing of the take-over is left beside it.
        size_t others = 0;
        if (DIR *d = opendir(dir.path().c_str())) {
            while (dirent *e = readdir(d))
                if (std::strncmp(e->d_name, "LQUIP.DAX", 9) == 0) ++others;
            closedir(d);
        }
        EXPECT_EQ(others, 0u);
    }
}

// --- a killed holder and a crowd of waiters -------------------------------

int64_t mono_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Each writer notes "<text> <time>" the moment its wall has replaced the
// old one, under the lock; one short O_APPEND write per line.
int admissions_fd = -1;
void note_admission(const std::vector<LQUIPDATA> &wall) {
    char line[160];
    int n = std::snprintf(line, sizeof line, "%s %lld\n", field_cstr(wall.back().buffer).data(),
                          static_cast<long long>(mono_us()));
    [[maybe_unused]] ssize_t w = write(admissions_fd, line, static_cast<size_t>(n));
}

struct Admission {
    std::string text;
    int64_t at_us;
};

std::vector<Admission> admissions(const std::string &path) {
    std::vector<Admission> out;
    std::string all = read_file(path);
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\n', at);
        std::string line = all.substr(at, end - at);
        size_t space = line.rfind(' ');
        out.push_back({line.substr(0, space), std::stoll(line.substr(space + 1))});
        at = end + 1;
    }
    return out;
}

// A writer in its own process: adds one comment with the door's writeit().
pid_t start_writer(const std::string &text) {
    pid_t pid = fork();
    if (pid == 0) {
        store_set_commit_hook(note_admission);
        std::memset(&wall_state().current, 0, sizeof wall_state().current);
        copy_field(wall_state().current.name, "Waiter");
        copy_field(wall_state().current.location, "Queue");
        copy_field(wall_state().current.buffer, text.c_str());
        _exit(writeit().ok() ? 0 : 1);
    }
    return pid;
}

// A holder that takes the lock and waits to be killed.
pid_t start_doomed_holder(const std::string &data) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        char c = get_access_hard(data.c_str()) ? 'y' : 'n';
        [[maybe_unused]] ssize_t w = write(ready[1], &c, 1);
        for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    bool holding = read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
    if (!holding) {
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

int exit_code_of(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

class TakeOver : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(wall_set_paths(dir.path().c_str()));
        admissions_fd = open(side.file("admitted").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_GE(admissions_fd, 0);
    }
    void TearDown() override {
        if (admissions_fd >= 0) close(admissions_fd);
        admissions_fd = -1;
        lock_set_timeouts(0, 0);
    }
    std::vector<Admission> admitted() { return admissions(side.file("admitted")); }
    TempDir dir, side;
};

// Fifteen nodes wait for the wall when its holder is killed. The head of
// the queue takes the leftover over once the stale delay has passed, and
// the rest follow in the order they came; every one stores its comment.
TEST(TakeOverCrowd, FifteenWaitersAndAKilledHolder) {
    constexpr int kWaiters = 15, kTrials = 3, kStaleMs = 500;
    double slowest = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        TempDir dir, side;
        ASSERT_TRUE(wall_set_paths(dir.path().c_str()));
        lock_set_timeouts(kStaleMs, 0);
        admissions_fd = open(side.file("admitted").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_GE(admissions_fd, 0);
        pid_t holder = start_doomed_holder(wall_paths().datafile);
        ASSERT_GT(holder, 0);
        std::vector<pid_t> waiters;
        for (int i = 0; i < kWaiters; ++i) {
            waiters.push_back(start_writer("waiter " + std::to_string(i)));
            ASSERT_TRUE(wait_until([&] { return queued(dir.path()) == static_cast<size_t>(i + 1); })) << "waiter " << i;
        }
        const int64_t killed_at = mono_us();
        ::kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(exit_code_of(waiters[i]), 0) << "waiter " << i << " stored nothing";
        close(admissions_fd);
        admissions_fd = -1;

        std::vector<Admission> got = admissions(side.file("admitted"));
        ASSERT_EQ(got.size(), static_cast<size_t>(kWaiters));
        for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(got[i].text, "waiter " + std::to_string(i)) << "out of turn";
        const double take_over = (got[0].at_us - killed_at) / 1e6;
        slowest = std::max(slowest, take_over);
        EXPECT_GE(take_over, kStaleMs / 1000.0) << "a dead holder's lock went before the stale delay";
        // Generous for a loaded machine; the figure itself belongs to
        // bench_takeover, and the wait's bound is 30 s.
        EXPECT_LT(take_over, kStaleMs / 1000.0 + 2.5) << "the take-over came late";

        std::vector<LQUIPDATA> wall = wall_read();
        ASSERT_EQ(wall.size(), 7u);
        for (int i = 0; i < 7; ++i) EXPECT_EQ(field_text(wall[i].buffer), "waiter " + std::to_string(kWaiters - 7 + i));
        EXPECT_EQ(queued(dir.path()), 0u);
        EXPECT_FALSE(dir.exists("LQUIP.DAX"));
    }
    lock_set_timeouts(0, 0);
    std::printf("slowest take-over of a killed holder's lock by %d waiters: %.3f s (stale delay %.3f s)\n", kWaiters,
                slowest, kStaleMs / 1000.0);
}

// The head of the queue is the one to take a leftover over, after one
// stale delay. A head that is stopped keeps its place: the next waiter
// takes over after two; one that died loses its entry and the next is the
// head. A waiter that dies further back loses its entry too, and those
// behind it are served in the order they came. In each row the holder is
// killed once the waiters stand in line, and one of them is stopped or
// killed first.
TEST_F(TakeOver, WaitersThatStopOrDieInLineKeepTheOthersInTheirOrder) {
    constexpr int kStaleMs = 400;
    struct Case {
        const char *what;
        int waiters;
        int acted_on;  // which waiter is stopped or killed
        bool dies;
        std::vector<std::string> served;  // in this order, while the one acted on is out
        double first_after_stale_delays;  // the first is served no sooner than this many
    } cases[] = {
        {"stopped head: the next takes over after two stale delays", 2, 0, false, {"w1"}, 2},
        {"dead head: the next takes over after one", 2, 0, true, {"w1"}, 1},
        {"dead waiter in the middle: those behind are served in order", 5, 2, true, {"w0", "w1", "w3", "w4"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lock_set_timeouts(kStaleMs, 0);
        ASSERT_EQ(ftruncate(admissions_fd, 0), 0);
        pid_t holder = start_doomed_holder(wall_paths().datafile);
        ASSERT_GT(holder, 0);
        std::vector<pid_t> waiters;
        for (int i = 0; i < c.waiters; ++i) {
            waiters.push_back(start_writer("w" + std::to_string(i)));
            ASSERT_TRUE(wait_until([&] { return queued(dir.path()) == static_cast<size_t>(i + 1); })) << "waiter " << i;
        }
        const pid_t acted = waiters[static_cast<size_t>(c.acted_on)];
        ::kill(acted, c.dies ? SIGKILL : SIGSTOP);
        const int64_t killed_at = mono_us();
        ::kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        for (size_t i = 0; i < waiters.size(); ++i) {
            if (waiters[i] != acted) {
                EXPECT_EQ(exit_code_of(waiters[i]), 0) << "waiter " << i << " stored nothing";
            }
        }
        std::vector<Admission> got = admitted();
        ASSERT_EQ(got.size(), c.served.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].text, c.served[i]) << "out of turn";
        const double took = (got[0].at_us - killed_at) / 1e6;
        EXPECT_GE(took, c.first_after_stale_delays * kStaleMs / 1000.0);
        EXPECT_LT(took, 10.0);
        ::kill(acted, SIGCONT);
        const int acted_code = exit_code_of(acted);
        if (c.dies) {
            EXPECT_EQ(admitted().size(), c.served.size());
        } else {
            EXPECT_EQ(acted_code, 0) << "the stopped waiter stored nothing once it went on";
            got = admitted();
            ASSERT_EQ(got.size(), c.served.size() + 1);
            EXPECT_EQ(got.back().text, "w" + std::to_string(c.acted_on));
        }
        EXPECT_EQ(queued(dir.path()), 0u) << "an entry was left";
        EXPECT_FALSE(dir.exists("LQUIP.DAX"));
        unlink(dir.file("LQUIP.DAT").c_str());
    }
}

// With the periodic look put off, a waiter gets in only when the one ahead
// of it wakes it: sixteen writers lined up behind a holder are all served,
// in the order they came. A wake-up lost on the way leaves its writer
// waiting out the give-up bound, and telling its caller the wall was busy.
TEST_F(TakeOver, WithThePeriodicLookPutOffSixteenWaitersAreWokenInTurn) {
    constexpr int kWaiters = 16;
    lock_set_look_again(3600 * 1000);
    struct PutBack {
        ~PutBack() { lock_set_look_again(0); }
    } put_back;
    Node first(wall_paths().datafile, side.file("order"), '0', true);
    ASSERT_TRUE(wait_until([&] { return side.read("order") == "0"; }));
    std::vector<pid_t> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.push_back(start_writer("w" + std::to_string(i)));
        ASSERT_TRUE(wait_until([&] { return queued(dir.path()) == static_cast<size_t>(i + 1); })) << "waiter " << i;
    }
    first.release();
    EXPECT_EQ(first.finish(), 0);
    for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(exit_code_of(waiters[static_cast<size_t>(i)]), 0) << "waiter " << i;
    std::vector<Admission> got = admitted();
    ASSERT_EQ(got.size(), static_cast<size_t>(kWaiters));
    for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(got[static_cast<size_t>(i)].text, "w" + std::to_string(i)) << "out of turn";
    EXPECT_EQ(queued(dir.path()), 0u);
    EXPECT_FALSE(dir.exists("LQUIP.DAX"));
}

// A waiter served from the queue holds the lock by its own entry, linked
// under the lock's name. Killed while holding, it leaves both names and
// nobody's flock: the next in line takes the lock over after one stale
// delay, stores its comment, and nothing of the dead one is left.
TEST_F(TakeOver, AHolderServedFromTheQueueThatDiesIsTakenOver) {
    constexpr int kStaleMs = 300;
    lock_set_timeouts(kStaleMs, 0);
    Node first(wall_paths().datafile, side.file("order"), '0', true);
    ASSERT_TRUE(wait_until([&] { return side.read("order") == "0"; }));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string data = wall_paths().datafile;
    pid_t doomed = fork();
    if (doomed == 0) {
        close(ready[0]);
        char c = get_access_hard(data.c_str()) ? 'y' : 'n';
        [[maybe_unused]] ssize_t w = write(ready[1], &c, 1);
        for (;;) pause();
    }
    close(ready[1]);
    ASSERT_TRUE(wait_until([&] { return queued(dir.path()) == 1u; }));
    pid_t after = start_writer("after");
    ASSERT_TRUE(wait_until([&] { return queued(dir.path()) == 2u; }));
    first.release();
    EXPECT_EQ(first.finish(), 0);
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    EXPECT_EQ(c, 'y');
    long holder = 0;
    EXPECT_EQ(lock_file_state(data.c_str(), &holder), LockState::held);
    EXPECT_EQ(holder, static_cast<long>(doomed));
    ::kill(doomed, SIGKILL);
    waitpid(doomed, nullptr, 0);
    EXPECT_EQ(exit_code_of(after), 0) << "the next in line stored nothing";
    std::vector<Admission> got = admitted();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "after");
    std::vector<std::string> beside;
    if (DIR *d = opendir(dir.path().c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') beside.emplace_back(e->d_name);
        closedir(d);
    }
    EXPECT_EQ(beside, std::vector<std::string>{"LQUIP.DAT"}) << "the dead holder's names were left";
}

// Sixty-four nodes add a comment at the same moment. Each is told the
// truth (stored exactly when its comment went in), the wall keeps the
// seven newest in the order they went in, and nothing is left beside it.
TEST_F(TakeOver, SixtyFourNodesAddingAtOnceAreAllServed) {
    constexpr int kNodes = 64;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> nodes;
    for (int node = 0; node < kNodes; ++node) {
        pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char c;
            if (read(gate[0], &c, 1) < 0) _exit(3);
            store_set_commit_hook(note_admission);
            LQUIPDATA &current = wall_state().current;
            std::memset(&current, 0, sizeof current);
            std::snprintf(current.name, sizeof current.name, "Node %d", node);
            std::snprintf(current.buffer, sizeof current.buffer, "node %d", node);
            _exit(writeit().ok() ? 0 : 1);
        }
        nodes.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);  // all at once
    std::vector<std::string> told_stored;
    for (int node = 0; node < kNodes; ++node) {
        int code = exit_code_of(nodes[static_cast<size_t>(node)]);
        EXPECT_EQ(code, 0) << "node " << node;
        if (code == 0) told_stored.push_back("node " + std::to_string(node));
    }
    std::vector<Admission> got = admitted();
    std::vector<std::string> went_in;
    for (const Admission &a : got) went_in.push_back(a.text);
    std::vector<std::string> sorted_in = went_in, sorted_told = told_stored;
    std::sort(sorted_in.begin(), sorted_in.end());
    std::sort(sorted_told.begin(), sorted_told.end());
    EXPECT_EQ(sorted_in, sorted_told) << "a node was told wrong";
    ASSERT_EQ(got.size(), static_cast<size_t>(kNodes));
    std::vector<LQUIPDATA> wall = wall_read();
    ASSERT_EQ(wall.size(), 7u);
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(field_text(wall[i].buffer), got[got.size() - 7 + i].text);
    EXPECT_EQ(queued(dir.path()), 0u);
    EXPECT_FALSE(dir.exists("LQUIP.DAX"));
    size_t beside = 0;  // no holder's entry, no unfinished file
    if (DIR *d = opendir(dir.path().c_str())) {
        while (dirent *e = readdir(d)) beside += std::strncmp(e->d_name, "LQUIP.DAX", 9) == 0;
        closedir(d);
    }
    EXPECT_EQ(beside, 0u);
}

// Without file locking, sixteen writers at once still take turns by the
// lock file's existence and lose nothing.
TEST_F(TakeOver, SixteenWritersWithoutFileLockingLoseNothing) {
    constexpr int kNodes = 16, kWrites = 10;
    lock_set_flock_failure(ENOLCK);
    std::vector<pid_t> nodes;
    for (int node = 0; node < kNodes; ++node) {
        pid_t pid = fork();
        if (pid == 0) {
            store_set_commit_hook(note_admission);
            char tag[8];
            std::snprintf(tag, sizeof tag, "%d", node);
            store_set_owner(tag);
            int failures = 0;
            for (int i = 0; i < kWrites; ++i) {
                std::memset(&wall_state().current, 0, sizeof wall_state().current);
                std::snprintf(wall_state().current.name, sizeof wall_state().current.name, "Node %d", node);
                std::snprintf(wall_state().current.buffer, sizeof wall_state().current.buffer, "node %d write %d", node, i);
                if (!writeit().ok()) ++failures;
            }
            _exit(failures);
        }
        nodes.push_back(pid);
    }
    lock_set_flock_failure(0);
    for (pid_t pid : nodes) EXPECT_EQ(exit_code_of(pid), 0) << "a write failed";
    std::vector<Admission> got = admitted();
    ASSERT_EQ(got.size(), static_cast<size_t>(kNodes * kWrites));
    std::vector<LQUIPDATA> wall = wall_read();
    ASSERT_EQ(wall.size(), 7u);
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(field_text(wall[i].buffer), got[got.size() - 7 + i].text);
    EXPECT_FALSE(dir.exists("LQUIP.DAX"));
}

}  // namespace

namespace {

void age_file(const std::string &path, int seconds) {
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

bool exists_at(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// A node killed between making its lock file (or its queue entry) under a
// unique name and linking it in leaves that file behind. The next look at
// the queue removes such a file once nobody holds it and it is older than
// the stale delay; one that is held, or young, stays, and so does any other
// name beside the lock.
TEST_F(LockTest, UnfinishedFilesOfKilledNodesAreClearedOnlyWhenSurelyLeft) {
    dir.write("LQUIP.DAT", "the wall");
    struct Left {
        const char *name;
        int age_s;
        bool held;
        bool stays;
    } files[] = {
        {"LQUIP.DAX.a1B2c3", 10, false, false},   // a lock file being made
        {"LQUIP.DAX.jQ7w3e9", 10, false, false},  // a queue entry being made
        {"LQUIP.DAX.z9Y8x7", 0, false, true},     // young: its maker may be about to lock it
        {"LQUIP.DAX.h0ld3n", 10, true, true},     // held: its maker is alive
        {"LQUIP.DAX.notours1", 10, false, true},  // no name of ours
        {"LQUIP.DAT.a1B2c3", 10, false, true},    // beside the wall, not the lock
    };
    std::vector<int> holds;
    for (const Left &f : files) {
        dir.write(f.name, "");
        age_file(dir.file(f.name), f.age_s);
        if (f.held) {
            int fd = open(dir.file(f.name).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(flock(fd, LOCK_EX), 0);
            holds.push_back(fd);
        }
    }
    ASSERT_TRUE(get_access_hard(data.c_str()));
    unlock_file(data.c_str());
    for (const Left &f : files) EXPECT_EQ(exists_at(dir.file(f.name)), f.stays) << f.name;
    for (int fd : holds) close(fd);
    EXPECT_FALSE(dir.exists("LQUIP.DAX"));
}

}  // namespace
