// The built door against the set-up mistakes and accidents that sysops and
// callers bring: a data directory that is not there, nothing to pick from,
// a full volume, a directory the door may not create files in, walls shared
// through links, a lock held by a node that is stuck, a flood of input, and
// FIFOs under the door's file names. In every case a comment is either on
// the wall with "Thanks!" shown, or the caller is told it is not and the
// log says why; and the door keeps answering hang-ups, signals and keys.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "wall/lordlock.h"
#include "wall/paths.h"
#include "wall/wall.h"
#include "e2e/door_run.h"

using namespace door_e2e;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kMenuEnd = "Get me outta here!\n\r";
const std::string kThanks = "\n\rThanks!\n\n\r";
const std::string kNotStored = "Sorry, your comment could not be stored this time.";
const std::string kNoRemark = "There is no ready-made remark to pick from.";
const std::string kExit0 = "Exiting door with errorlevel 0";
const std::string kCarrierLost = "Carrier lost, exiting door";
const std::string kReturned = "System operator returning user to BBS, exiting door";

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::vector<std::string> door_env() { return {"TASK=", "RA=", "QUICK=", "PCB=", "BBS=", "TERM=xterm"}; }

// The door on the site's node and data directories (or another data
// directory), behind an optional wrapper (a change of user, a shell that
// redirects standard input).
std::unique_ptr<PtySession> start_door(const DoorSite &site, const std::string &mode,
                                       const std::vector<std::string> &wrapper = {},
                                       const std::string &data_dir = "", const std::string &node = "") {
    std::vector<std::string> argv = wrapper;
    argv.insert(argv.end(), {LQUIP_BINARY, site.node_dir(), data_dir.empty() ? site.data_dir() : data_dir, mode});
    if (!node.empty()) argv.push_back(node);
    return PtySession::spawn(argv, door_env(), site.dir().path());
}

// Standard input from /dev/zero, standard output the caller's terminal.
const std::vector<std::string> kZeroInput = {"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/zero"};

// L, the text, and Y after the preview (an empty text goes without one).
void type_comment(PtySession &door, const std::string &text) {
    ASSERT_TRUE(door.wait_for(kMenuEnd, 10000)) << door.output() << door.stderr_text();
    door.send("L");
    ASSERT_TRUE(door.wait_for(">"));
    door.send(text + "\r");
    if (text.empty()) return;
    ASSERT_TRUE(door.wait_for("(Y/N) "));
    door.send("Y");
}

std::string after_menu(PtySession &door) {
    std::string words = words_only(door.output());
    size_t at = words.find(kMenuEnd);
    return at == std::string::npos ? std::string() : words.substr(at + kMenuEnd.size());
}

std::vector<Comment> three_comments() {
    return {{"Ann", "Here", "first"}, {"Bob", "There", "second `2green"}, {"Cy", "Everywhere", "third"}};
}

std::vector<Comment> seven_comments() {
    std::vector<Comment> wall;
    for (int i = 1; i <= 7; ++i) wall.push_back({"Caller " + std::to_string(i), "Town", "comment " + std::to_string(i)});
    return wall;
}

// Waiters lined up for the wall of a data directory.
int queue_entries(const std::string &data_dir) { return lock_queue_entries((data_dir + "/LQUIP.DAT").c_str()); }

bool wait_until(const std::function<bool()> &cond, int timeout_ms = 10000) {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        if (cond()) return true;
        pause_ms(10);
    }
    return cond();
}

// The last n entries of the log's last block.
std::vector<std::string> log_tail(const DoorSite &site, size_t n) {
    std::vector<std::string> block = last_log_block(site.log());
    if (block.size() > n) block.erase(block.begin(), block.end() - static_cast<std::ptrdiff_t>(n));
    return block;
}

bool contains(const std::vector<std::string> &entries, const std::string &entry) {
    for (const std::string &e : entries)
        if (e == entry) return true;
    return false;
}

// A small tmpfs over the data directory, filled to the last page, so that
// the door meets a full volume. The log is made first so that it has room
// to grow within its page.
class FullVolume {
public:
    explicit FullVolume(const DoorSite &site) : site_(site), dir_(site.data_dir()) {
        if (mount("lquip-full", dir_.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) return;
        mounted_ = true;
        site.config("SystemName Quip Station\n");
        site.wall(seven_comments());
        site.dir().write("data/LQUIP1.LOG", "\r\n");
        std::string filler(4096, 'f');
        int fd = open((dir_ + "/FILLER").c_str(), O_WRONLY | O_CREAT, 0644);
        while (fd >= 0 && write(fd, filler.data(), filler.size()) > 0) {
        }
        if (fd >= 0) close(fd);
        // The last bytes too, in case the last page was partly free.
        fd = open((dir_ + "/FILLER2").c_str(), O_WRONLY | O_CREAT, 0644);
        while (fd >= 0 && write(fd, "f", 1) > 0) {
        }
        if (fd >= 0) close(fd);
    }
    ~FullVolume() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    const DoorSite &site_;
    std::string dir_;
    bool mounted_ = false;
};

// --- the data directory -----------------------------------------------------

// A data directory that is missing, or that the door cannot enter or list,
// would read as an empty wall and lose every comment: each is refused as a
// bad operand. The modes are checked as an unprivileged user, since root
// enters any directory.
TEST(StorageE2E, ADataDirectoryThatCannotBeUsedIsRefusedLikeAnyBadOperand) {
    DoorSite site;
    seat_caller(site, Terminal::plain);
    const std::string denied = std::string(" (") + std::strerror(EACCES) + "): ";
    struct Case {
        const char *what;
        std::string data_dir;
        std::string error;
        bool as_nobody = false;  // the directory is made for the row with mode, and the door run as nobody
        mode_t mode = 0;
    } cases[] = {
        {"a typo in the path", site.dir().path() + "/dat", "Lastquip: the data directory does not exist: "},
        {"a file, not a directory", site.dir().path() + "/data/LQUIP.CFG",
         "Lastquip: the data directory operand is not a directory: "},
        {"mode 000", site.dir().path() + "/none", "Lastquip: the data directory cannot be read" + denied, true, 0},
        {"another owner's, mode 0700", site.dir().path() + "/private",
         "Lastquip: the data directory cannot be read" + denied, true, 0700},
        {"readable but not enterable", site.dir().path() + "/shut",
         "Lastquip: the data directory cannot be entered" + denied, true, 0444},
        {"enterable but not readable", site.dir().path() + "/blind",
         "Lastquip: the data directory cannot be read" + denied, true, 0111},
    };
    const bool can_drop_root = geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> wrapper;
        if (c.as_nobody) {
            if (!can_drop_root) {
                std::printf("[ row skipped ] %s: needs root and setpriv to run as another user\n", c.what);
                continue;
            }
            ASSERT_EQ(chmod(site.dir().path().c_str(), 0755), 0);
            ASSERT_EQ(mkdir(c.data_dir.c_str(), 0755), 0);
            site.dir().write(c.data_dir.substr(site.dir().path().size() + 1) + "/LQUIP.DAT", record_bytes({"Ann", "Here", "hi"}));
            ASSERT_EQ(chmod(c.data_dir.c_str(), c.mode), 0);
            wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        }
        for (const char *mode : {"DISPLAY", "INPUT"}) {
            auto door = start_door(site, mode, wrapper, c.data_dir);
            ExitStatus st = door->wait_exit(10000);
            ASSERT_TRUE(st.exited);
            EXPECT_EQ(st.code, 1);
            EXPECT_EQ(door->stderr_text(), c.error + c.data_dir + "\n");
            EXPECT_EQ(door->output(), "") << "the caller saw something";
        }
        if (c.as_nobody) {
            chmod(c.data_dir.c_str(), 0755);
            EXPECT_EQ(entries_of(c.data_dir), std::vector<std::string>{"LQUIP.DAT"}) << "the door left a file";
        }
    }
    EXPECT_FALSE(site.dir().exists("dat"));
    EXPECT_FALSE(site.dir().exists("data/LQUIP1.LOG"));
}

// --- a comment is stored with thanks, or the caller is told ----------------

TEST(StorageE2E, NoCommentIsLostOrBlankedWithoutAWord) {
    struct Case {
        const char *what;
        // Sets the site up; false when this machine cannot (the reason is
        // printed and the row skipped).
        std::function<bool(DoorSite &, std::unique_ptr<FullVolume> &)> arrange;
        std::vector<std::string> wrapper;
        std::string keys;  // "N", or the text typed after L (empty: an empty line)
        std::string caller_sees;
        std::function<std::vector<std::string>(const DoorSite &)> log_ends;
        bool stored;
    };
    const std::string typed = "a comment worth keeping";
    const std::string nothing_picked = "Nothing written: no ready-made remark to pick from (";
    const Case cases[] = {
        {"N with no RANDOM.DAT",
         [](DoorSite &site, auto &) {
             site.wall(three_comments());
             return true;
         },
         {}, "N", kNoRemark + "\n\r",
         [&](const DoorSite &) {
             return std::vector<std::string>{"Autoselecting message", nothing_picked + "No such file or directory)",
                                             kExit0};
         },
         false},
        {"an empty line with an empty RANDOM.DAT",
         [](DoorSite &site, auto &) {
             site.wall(three_comments());
             site.remarks({});
             return true;
         },
         {}, "",
         "You've got one line...\n\n\r>\n\rNo comment, eh?  That's alright, I'll cover for you...\n\r\n\r" + kNoRemark +
             "\n\n\r",
         [&](const DoorSite &) {
             return std::vector<std::string>{"Autoselecting message",
                                             nothing_picked + "no whole remark in the file)", kExit0};
         },
         false},
        {"N with a blank remark", [](DoorSite &site, auto &) {
             site.wall(three_comments());
             site.remarks({""});
             return true;
         },
         {}, "N", kNoRemark + "\n\r",
         [&](const DoorSite &) {
             return std::vector<std::string>{"Autoselecting message",
                                             nothing_picked + "the remark picked is blank)", kExit0};
         },
         false},
        {"a full volume",
         [](DoorSite &site, std::unique_ptr<FullVolume> &volume) {
             volume = std::make_unique<FullVolume>(site);
             if (!volume->mounted()) std::printf("no tmpfs can be mounted here (not root?): row skipped\n");
             return volume->mounted();
         },
         {}, typed, "\n\r" + kNotStored + "\n\n\r",
         [&](const DoorSite &) {
             return std::vector<std::string>{typed, "Comment not stored: No space left on device", kExit0};
         },
         false},
        {"LQUIP.DAT is a FIFO",
         [](DoorSite &site, auto &) { return mkfifo((site.data_dir() + "/LQUIP.DAT").c_str(), 0666) == 0; }, {},
         typed, "\n\r" + kNotStored + "\n\n\r",
         [&](const DoorSite &site) {
             return std::vector<std::string>{typed, "Not a regular file, not used: " + site.data_dir() + "/LQUIP.DAT",
                                             "Comment not stored: not a regular file", kExit0};
         },
         false},
        {"a writable LQUIP.DAT in a directory the door may not write, as an unprivileged user",
         [](DoorSite &site, auto &) {
             site.wall(three_comments());
             site.dir().write("data/LQUIP1.LOG", "");
             bool ok = chmod(site.dir().path().c_str(), 0755) == 0 &&
                       chmod(site.node_dir().c_str(), 0777) == 0 &&
                       chmod((site.node_dir() + "/DOOR.SYS").c_str(), 0666) == 0 &&
                       chmod((site.data_dir() + "/LQUIP.DAT").c_str(), 0666) == 0 &&
                       chmod((site.data_dir() + "/LQUIP1.LOG").c_str(), 0666) == 0 &&
                       chmod(site.data_dir().c_str(), 0555) == 0;
             return ok && access("/usr/bin/setpriv", X_OK) == 0 && geteuid() == 0;
         },
         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, typed, kThanks,
         [&](const DoorSite &) { return std::vector<std::string>{typed, kExit0}; }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DoorSite site;
        seat_caller(site, Terminal::plain);
        std::unique_ptr<FullVolume> volume;
        if (!c.arrange(site, volume)) {
            std::printf("[ row skipped ] %s: cannot be set up on this machine\n", c.what);
            continue;
        }
        struct stat wall_st;
        const bool has_wall = lstat((site.data_dir() + "/LQUIP.DAT").c_str(), &wall_st) == 0;
        const bool fifo = has_wall && S_ISFIFO(wall_st.st_mode);
        const std::string before = has_wall && !fifo ? site.wall_bytes() : "";
        auto door = start_door(site, "INPUT", c.wrapper);
        if (c.keys == "N") {
            ASSERT_TRUE(door->wait_for(kMenuEnd, 10000)) << door->output() << door->stderr_text();
            door->send("N");
        } else {
            type_comment(*door, c.keys);
            if (HasFatalFailure()) return;
        }
        expect_clean_exit(*door, c.what);
        std::string seen = after_menu(*door);
        if (c.keys == "N")
            EXPECT_EQ(seen, c.caller_sees);
        else
            EXPECT_EQ(seen.substr(seen.size() >= c.caller_sees.size() ? seen.size() - c.caller_sees.size() : 0),
                      c.caller_sees)
                << seen;
        EXPECT_EQ(count_of(seen, "Thanks!"), c.stored ? 1u : 0u) << seen;
        std::vector<std::string> ends = c.log_ends(site);
        EXPECT_EQ(log_tail(site, ends.size()), ends);
        if (fifo) continue;
        if (c.stored) {
            std::vector<Comment> expected = parse_wall(before);
            expected.push_back({"Patty", "Salem, OR", typed});
            EXPECT_EQ(site.wall(), expected);
        } else {
            EXPECT_EQ(site.wall_bytes(), before) << "the wall changed";
        }
        chmod(site.data_dir().c_str(), 0755);
    }
}

// One wall shared by two door directories, through a symbolic link or a
// hard link. Two nodes confirm at the same moment through the two names:
// both comments are on the wall that both names show.
TEST(StorageE2E, TwoDirectoriesSharingOneWallLoseNeitherComment) {
    struct Case {
        const char *what;
        bool hard;
    } cases[] = {{"LQUIP.DAT a symbolic link to the other's", false}, {"LQUIP.DAT hard-linked", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DoorSite site;
        seat_caller(site, Terminal::plain);
        site.wall(three_comments());
        const std::string other = site.dir().path() + "/other";
        site.dir().write("other/LQUIP.CFG", "SystemName Quip Station\n");
        const std::string shared = site.data_dir() + "/LQUIP.DAT", second = other + "/LQUIP.DAT";
        ASSERT_EQ(c.hard ? link(shared.c_str(), second.c_str()) : symlink(shared.c_str(), second.c_str()), 0);

        auto one = start_door(site, "INPUT", {}, "", "1");
        auto two = start_door(site, "INPUT", {}, other, "2");
        for (auto *door : {one.get(), two.get()}) {
            ASSERT_TRUE(door->wait_for(kMenuEnd, 10000)) << door->output() << door->stderr_text();
            door->send("L");
        }
        ASSERT_TRUE(one->wait_for(">"));
        one->send("through the first name\r");
        ASSERT_TRUE(two->wait_for(">"));
        two->send("through the second name\r");
        for (auto *door : {one.get(), two.get()}) ASSERT_TRUE(door->wait_for("(Y/N) "));
        one->send("Y");
        two->send("Y");
        expect_clean_exit(*one, "first node");
        expect_clean_exit(*two, "second node");
        EXPECT_EQ(count_of(one->output(), "Thanks!"), 1u);
        EXPECT_EQ(count_of(two->output(), "Thanks!"), 1u);

        std::vector<Comment> wall = site.wall();
        ASSERT_EQ(wall.size(), 5u) << one->output() << "\n----\n" << two->output() << "\n----\n" << site.log(1)
                                   << "\n----\n" << read_file(other + "/LQUIP2.LOG");
        EXPECT_EQ(std::vector<Comment>(wall.begin(), wall.begin() + 3), three_comments());
        std::vector<std::string> added = {wall[3].text, wall[4].text};
        std::sort(added.begin(), added.end());
        EXPECT_EQ(added, (std::vector<std::string>{"through the first name", "through the second name"}));
        EXPECT_EQ(read_file(second), site.wall_bytes()) << "the names see different walls";
        struct stat st;
        ASSERT_EQ(lstat(second.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), !c.hard) << "the link did not stay";
        if (c.hard) {
            EXPECT_EQ(st.st_nlink, 2u) << "the hard link was split";
        }
        EXPECT_FALSE(site.dir().exists("data/LQUIP.DAX"));
        EXPECT_FALSE(site.dir().exists("other/LQUIP.DAX"));
    }
}

// --- a lock held by a node that is stuck ----------------------------------

// The door waits for the wall's lock, which this test holds as a stuck node
// would. The wait is supervised: a signal, a hang-up and the time limit end
// the session by their usual exit codes long before the wait's bound, and
// leave no queue entry or lock file of the door's.
TEST(StorageE2E, ALockWaitKeepsTheSessionSupervised) {
    struct Case {
        const char *what;
        std::function<void(PtySession &, PtyConsole &)> act;
        int code;
        std::string closing;
    } cases[] = {
        {"SIGTERM", [](PtySession &door, PtyConsole &) { door.kill(SIGTERM); }, 5, kReturned},
        {"the caller hangs up", [](PtySession &door, PtyConsole &) { door.hang_up(); }, 1, kCarrierLost},
        {"the time limit (the sysop takes the last minute)",
         [](PtySession &, PtyConsole &console) { console.send("\x1b[B"); }, 3,
         "User's time limit expired, exiting door"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DoorSite site;
        PtyConsole console;
        site.drop_file("DOOR.SYS", with_line(with_line(fixture("DOOR.SYS"), 18, "60"), 19, "1"));
        site.config("SystemName Quip Station\nConsoleDevice " + console.slave_path() + "\n");
        site.wall(three_comments());
        const std::string wall_path = site.data_dir() + "/LQUIP.DAT";
        const std::string before = site.wall_bytes();
        ASSERT_EQ(lock_take(wall_path.c_str()), LockHold::held);

        auto door = start_door(site, "INPUT");
        type_comment(*door, "typed while the wall was held");
        if (HasFatalFailure()) return;
        ASSERT_TRUE(wait_until([&] { return queue_entries(site.data_dir()) == 1; })) << "the door is not waiting";
        auto acted = Clock::now();
        c.act(*door, console);
        ExitStatus st = door->wait_exit(20000);
        double took = seconds_since(acted);
        ASSERT_TRUE(st.exited) << "signal " << st.signal << (st.timed_out ? " (hung)" : "");
        EXPECT_EQ(st.code, c.code);
        EXPECT_LT(took, 10.0) << "the session did not end during the wait (its bound is 30 s)";
        EXPECT_EQ(queue_entries(site.data_dir()), 0) << "the door left its queue entry";
        EXPECT_EQ(log_tail(site, 2), (std::vector<std::string>{"typed while the wall was held", c.closing}));
        EXPECT_EQ(count_of(door->output(), "Thanks!"), 0u);
        unlock_file(wall_path.c_str());
        EXPECT_FALSE(site.dir().exists("data/LQUIP.DAX"));
        EXPECT_EQ(site.wall_bytes(), before);
    }
}

// Three nodes wait for the wall when a door's caller confirms a comment, so
// the door is fourth in line. SIGTERM ends its session during the wait, by
// its usual code, while the wall is still held; its entry goes with it, and
// the three before it are served in their order once the holder lets go.
TEST(StorageE2E, SigtermToTheFourthInLineEndsOnlyItsOwnWait) {
    DoorSite site;
    seat_caller(site, Terminal::plain);
    site.wall(three_comments());
    const std::string wall_path = site.data_dir() + "/LQUIP.DAT";
    ASSERT_EQ(lock_take(wall_path.c_str()), LockHold::held);
    std::vector<pid_t> writers;
    for (int i = 0; i < 3; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            if (!wall_set_paths(site.data_dir().c_str())) _exit(2);
            LQUIPDATA &current = wall_state().current;
            std::memset(&current, 0, sizeof current);
            std::snprintf(current.name, sizeof current.name, "Node %d", i);
            std::snprintf(current.location, sizeof current.location, "Line");
            std::snprintf(current.buffer, sizeof current.buffer, "waiter %d", i);
            _exit(writeit().ok() ? 0 : 1);
        }
        writers.push_back(pid);
        ASSERT_TRUE(wait_until([&] { return queue_entries(site.data_dir()) == i + 1; })) << "waiter " << i;
    }
    auto door = start_door(site, "INPUT");
    type_comment(*door, "fourth in line");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_until([&] { return queue_entries(site.data_dir()) == 4; })) << "the door is not waiting";
    door->kill(SIGTERM);
    ExitStatus st = door->wait_exit(20000);
    const int still_in_line = queue_entries(site.data_dir());
    const bool still_held = site.dir().exists("data/LQUIP.DAX");
    ASSERT_TRUE(st.exited) << "signal " << st.signal << (st.timed_out ? " (hung)" : "");
    EXPECT_EQ(st.code, 5);
    EXPECT_TRUE(still_held) << "the session did not end during the wait";
    EXPECT_EQ(still_in_line, 3) << "the door's entry was left, or another's went with it";
    EXPECT_EQ(log_tail(site, 2), (std::vector<std::string>{"fourth in line", kReturned}));
    unlock_file(wall_path.c_str());
    for (size_t i = 0; i < writers.size(); ++i) {
        int status = 0;
        waitpid(writers[i], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "waiter " << i << " stored nothing";
    }
    std::vector<Comment> wall = site.wall();
    ASSERT_EQ(wall.size(), 6u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(wall[static_cast<size_t>(3 + i)].text, "waiter " + std::to_string(i));
    EXPECT_EQ(queue_entries(site.data_dir()), 0);
    EXPECT_FALSE(site.dir().exists("data/LQUIP.DAX"));
}

// A holder that stays past the wait's bound (thirty seconds): the caller
// is told, and the log says the wall was busy.
TEST(StorageE2E, AHolderPastTheBoundGetsTheCallerAnHonestLine) {
    DoorSite site;
    seat_caller(site, Terminal::plain);
    site.wall(three_comments());
    const std::string wall_path = site.data_dir() + "/LQUIP.DAT";
    const std::string before = site.wall_bytes();
    ASSERT_EQ(lock_take(wall_path.c_str()), LockHold::held);
    auto door = start_door(site, "INPUT");
    type_comment(*door, "never to be stored");
    if (HasFatalFailure()) return;
    auto confirmed = Clock::now();
    ExitStatus st = door->wait_exit(60000);
    EXPECT_GE(seconds_since(confirmed), 29.0);
    ASSERT_TRUE(st.exited) << "signal " << st.signal << (st.timed_out ? " (hung)" : "");
    EXPECT_EQ(st.code, 0);
    std::string seen = after_menu(*door);
    EXPECT_NE(seen.find("(Y/N) \n\r" + kNotStored + "\n\n\r"), std::string::npos) << seen;
    EXPECT_EQ(count_of(seen, "Thanks!"), 0u);
    EXPECT_EQ(log_tail(site, 3),
              (std::vector<std::string>{"never to be stored", "Comment not stored: wall busy", kExit0}));
    EXPECT_EQ(queue_entries(site.data_dir()), 0);
    unlock_file(wall_path.c_str());
    EXPECT_EQ(site.wall_bytes(), before);
}

// --- floods of input ----------------------------------------------------------

// Writes to the caller's side of the terminal until told to stop, or until
// limit bytes have gone.
class Flood {
public:
    Flood(int fd, char byte, size_t limit) : Flood(fd, std::string(1, byte), limit) {}
    // pattern over and over, limit a multiple of its size.
    Flood(int fd, std::string pattern, size_t limit) : fd_(fd), pattern_(std::move(pattern)), limit_(limit) {
        // Never blocked in a write: a stop must always be seen. The harness
        // copes with a non-blocking master.
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    ~Flood() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    size_t sent() const { return sent_; }
    bool done() const { return done_; }

private:
    void run() {
        std::string chunk;
        while (chunk.size() < 4096) chunk += pattern_;
        while (!stop_ && sent_ < limit_) {
            size_t n = std::min(chunk.size(), limit_ - sent_);
            ssize_t w = write(fd_, chunk.data(), n);
            if (w > 0) {
                sent_ += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno != EAGAIN && errno != EINTR) break;
            pollfd p{fd_, POLLOUT, 0};
            poll(&p, 1, 20);
        }
        done_ = true;
    }
    int fd_;
    std::string pattern_;
    size_t limit_;
    std::atomic<bool> stop_{false}, done_{false};
    std::atomic<size_t> sent_{0};
    std::thread thread_;
};

// A caller's terminal that always has input waiting must not hold the door
// in one supervision pass: a key, a signal and a hang-up are still answered.
TEST(StorageE2E, AFloodOfInputLeavesTheDoorAnswering) {
    struct Case {
        const char *what;
        size_t flood;  // bytes; SIZE_MAX: until the door ends
        std::function<void(PtySession &, Flood &)> act;
        int code;
        std::string closing;
    } cases[] = {
        {"1 MB of keys, then A", 1u << 20,
         [](PtySession &door, Flood &flood) {
             while (!flood.done()) pause_ms(10);
             for (int i = 0; i < 200 && !door.wait_for("Maybe next time", 100); ++i) door.send("A");
         },
         0, kExit0},
        {"SIGTERM while the flood goes on", SIZE_MAX,
         [](PtySession &door, Flood &flood) {
             while (flood.sent() < (1u << 18)) pause_ms(5);
             door.kill(SIGTERM);
         },
         5, kReturned},
        {"a hang-up right after the flood", 1u << 20,
         [](PtySession &door, Flood &flood) {
             while (!flood.done()) pause_ms(5);
             door.hang_up();
         },
         1, kCarrierLost},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DoorSite site;
        seat_caller(site, Terminal::plain);
        auto door = start_door(site, "INPUT");
        ASSERT_TRUE(door->wait_for(kMenuEnd, 10000)) << door->output() << door->stderr_text();
        auto started = Clock::now();
        {
            Flood flood(door->master_fd(), 'x', c.flood);
            c.act(*door, flood);
            ExitStatus st = door->wait_exit(30000);
            flood.stop();
            ASSERT_TRUE(st.exited) << "signal " << st.signal << (st.timed_out ? " (hung)" : "");
            EXPECT_EQ(st.code, c.code);
        }
        EXPECT_LT(seconds_since(started), 25.0);
        EXPECT_EQ(log_tail(site, 1), std::vector<std::string>{c.closing});
    }
}

// Bytes that are no keys (NULs, the NULs that end CR NUL Enters, telnet NOPs
// where telnet applies) are read at the line's speed: the key behind a
// flood of them is acted on at once, and a hang-up right after one frees
// the node within two seconds. On a pseudo-terminal 255 and 241 are keys the
// menu ignores, and the CRs are Enters it ignores: the key typed behind them
// is still the one acted on.
TEST(StorageE2E, AFloodOfBytesThatAreNoKeysIsReadAtTheLinesSpeed) {
    constexpr size_t kFlood = 2u << 20;
    struct Kind {
        const char *what;
        std::string pattern;
    } kinds[] = {
        {"NULs", std::string(1, '\0')},
        {"CR NUL Enters", std::string("\r\0", 2)},
        {"telnet NOPs", "\xff\xf1"},
    };
    for (CallerLink link : {CallerLink::tcp, CallerLink::pty}) {
        for (const Kind &k : kinds) {
            SCOPED_TRACE(std::string(k.what) + " over " + caller_link_name(link));
            DoorSite site;
            seat_caller(site, Terminal::plain);
            auto door = site.run_linked(link, "INPUT");
            ASSERT_TRUE(door->wait_for(kMenuEnd, 10000)) << door->output() << door->stderr_text();
            // Telnet applies on the TCP line (the door made its offer), on the pty not.
            EXPECT_EQ(door->output().find('\xff') != std::string::npos, link == CallerLink::tcp);
            {
                Flood flood(door->master_fd(), k.pattern, kFlood);
                ASSERT_TRUE(wait_until([&] { return flood.done(); }, 10000))
                    << "the door took " << flood.sent() << " bytes in 10 s";
                EXPECT_EQ(flood.sent(), kFlood);
            }
            door->send("L");
            EXPECT_TRUE(door->wait_for("You've got one line", 3000)) << "the L behind the flood was not acted on";
            auto hung_up = Clock::now();
            door->hang_up();
            ExitStatus st = door->wait_exit(10000);
            EXPECT_LT(seconds_since(hung_up), 2.0) << "the node was held after the hang-up";
            ASSERT_TRUE(st.exited) << "signal " << st.signal << (st.timed_out ? " (hung)" : "");
            EXPECT_EQ(st.code, 1);
            EXPECT_EQ(log_tail(site, 1), std::vector<std::string>{kCarrierLost});
        }
    }
}

// /dev/zero on standard input: NULs without end. They are no keys and no
// activity, so the idle caller is cut off by inactivity, and the door still
// answers the sysop's key, a signal and a hang-up.
TEST(StorageE2E, NulsWithoutEndAreNoActivity) {
    struct Case {
        const char *what;
        int inactivity;
        std::function<void(PtySession &, PtyConsole &)> act;
        int code;
        std::string closing;
    } cases[] = {
        {"nothing: inactivity ends it", 3, [](PtySession &, PtyConsole &) {}, 4,
         "User keyboard inactivity time limit exceeded, exiting door"},
        {"the sysop answers A", 60,
         [](PtySession &door, PtyConsole &console) {
             console.send("A");
             EXPECT_TRUE(door.wait_for("Maybe next time, eh?"));
         },
         0, kExit0},
        {"SIGTERM", 60, [](PtySession &door, PtyConsole &) { door.kill(SIGTERM); }, 5, kReturned},
        {"a hang-up", 60, [](PtySession &door, PtyConsole &) { door.hang_up(); }, 1, kCarrierLost},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DoorSite site;
        PtyConsole console;
        site.drop_file("DOOR.SYS", fixture("DOOR.SYS"));
        site.config("InactivityTimeout " + std::to_string(c.inactivity) + "\nConsoleDevice " + console.slave_path() +
                    "\n");
        auto door = start_door(site, "INPUT", kZeroInput);
        ASSERT_TRUE(door->wait_for(kMenuEnd, 10000)) << door->output() << door->stderr_text();
        auto started = Clock::now();
        c.act(*door, console);
        ExitStatus st = door->wait_exit(30000);
        ASSERT_TRUE(st.exited) << "signal " << st.signal << (st.timed_out ? " (hung)" : "");
        EXPECT_EQ(st.code, c.code);
        EXPECT_LT(seconds_since(started), c.inactivity + 15.0);
        if (c.code == 4) {
            EXPECT_GE(seconds_since(started), c.inactivity - 1.5) << "ended before the inactivity limit";
        }
        EXPECT_EQ(log_tail(site, 1), std::vector<std::string>{c.closing});
    }
}

// --- names that are not files -------------------------------------------------

// A FIFO under each of the door's names, in turn: its data files, LQUIP.CFG,
// and the files the BBS left (EXITINFO.BBS, a custom drop file). None hangs
// the door: it goes on as if the file were missing or unwritable, logs the
// refusal where the log can be written (LQUIP.CFG is read before the log is
// open: the sysop is told on standard error), and answers a hang-up and
// SIGTERM as usual.
TEST(StorageE2E, FifosUnderTheDoorsNamesDoNotHangIt) {
    struct Name {
        const char *name;  // in the site: data/... or node/...
        const char *mode;
        std::string keys, reached;
        std::function<std::vector<std::string>(const std::string &path)> logged;
        std::string config = "";  // LQUIP.CFG's lines besides SystemName
        std::function<std::string(const std::string &path)> warned = nullptr;  // standard error
        std::string comment = "";  // typed in INPUT instead of keys at the menu
    } names[] = {
        // Only a writer takes the lock file: INPUT, with a comment typed.
        {"data/LQUIP.DAX", "INPUT", "", kThanks,
         [](const std::string &path) {
             return std::vector<std::string>{"Not a regular file, not used as a lock: " + path};
         },
         "", nullptr, "beside a FIFO named like the lock"},
        {"data/LQUIP.DAT", "DISPLAY", "", "<Press any key>",
         [](const std::string &path) {
             return std::vector<std::string>{"Not a regular file, not used: " + path, "Wall not read: not a regular file"};
         }},
        {"data/RANDOM.DAT", "INPUT", "N", kNoRemark,
         [](const std::string &path) {
             return std::vector<std::string>{"Not a regular file, not used: " + path,
                                             "Nothing written: no ready-made remark to pick from (not a regular file)"};
         }},
        {"data/LQUIP1.LOG", "DISPLAY", "", "<Press any key>", [](const std::string &) { return std::vector<std::string>{}; },
         "", [](const std::string &path) { return "Lastquip: the log " + path + " cannot be opened: it is not a regular file\n"; }},
        {"data/LQUIP.CFG", "DISPLAY", "", "<Press any key>", [](const std::string &) { return std::vector<std::string>{}; },
         "", [](const std::string &path) {
             return "Lastquip: " + path + " is not a regular file; the door reads it as missing and runs on its defaults\n";
         }},
        {"node/EXITINFO.BBS", "DISPLAY", "", "<Press any key>",
         [](const std::string &) { return std::vector<std::string>{}; }},
        {"node/CALLER.USR", "DISPLAY", "", "<Press any key>",
         [](const std::string &) { return std::vector<std::string>{}; },
         "CustomFileName CALLER.USR\nCustomFileLine UserName\nCustomFileLine City\n"},
    };
    struct Ending {
        const char *what;
        std::function<void(PtySession &)> act;
        int code;
        std::string closing;
    } endings[] = {
        {"hang-up", [](PtySession &door) { door.hang_up(); }, 1, kCarrierLost},
        {"SIGTERM", [](PtySession &door) { door.kill(SIGTERM); }, 5, kReturned},
    };
    for (const Name &n : names) {
        for (const Ending &e : endings) {
            SCOPED_TRACE(std::string(n.name) + ", " + e.what);
            DoorSite site;
            seat_caller(site, Terminal::plain, n.config);
            site.wall(three_comments());
            const std::string path = site.dir().path() + "/" + n.name;
            unlink(path.c_str());
            ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << std::strerror(errno);
            auto door = start_door(site, n.mode);
            if (!n.keys.empty()) {
                ASSERT_TRUE(door->wait_for(kMenuEnd, 10000)) << door->output() << door->stderr_text();
                door->send(n.keys);
            }
            if (!n.comment.empty()) type_comment(*door, n.comment);
            if (HasFatalFailure()) return;
            ASSERT_TRUE(door->wait_for(n.reached, 10000)) << "hung: " << door->output();
            e.act(*door);
            ExitStatus st = door->wait_exit(15000);
            ASSERT_TRUE(st.exited) << "signal " << st.signal << (st.timed_out ? " (hung)" : "");
            EXPECT_EQ(st.code, e.code);
            struct stat lst;
            ASSERT_EQ(lstat(path.c_str(), &lst), 0);
            EXPECT_TRUE(S_ISFIFO(lst.st_mode)) << "the FIFO was replaced";
            EXPECT_EQ(door->stderr_text(), n.warned ? n.warned(path) : "");
            if (std::string(n.name) == "data/LQUIP1.LOG") continue;
            std::vector<std::string> block = last_log_block(site.log());
            for (const std::string &entry : n.logged(path)) EXPECT_TRUE(contains(block, entry)) << entry;
            ASSERT_FALSE(block.empty());
            EXPECT_EQ(block.back(), e.closing);
        }
    }
}

}  // namespace
