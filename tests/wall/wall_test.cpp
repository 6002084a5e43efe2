// The wall (LQUIP.DAT) and the ready-made remarks (RANDOM.DAT) over real
// files in a temporary data directory: the record layout on disk, the trim
// to seven, failures that must leave the wall whole, a node killed half-way,
// many nodes writing at once, the random pick's arithmetic, and the tool
// that builds RANDOM.DAT.
//
// Files are built and checked byte by byte at the published offsets rather
// than through the door's structs, so a layout slip shows up here.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/fields.h"
#include "support/pty_session.h"
#include "wall/lordlock.h"
#include "wall/paths.h"
#include "wall/store.h"
#include "wall/wall.h"

namespace {

constexpr size_t kRecord = 143, kName = 36, kLocation = 26, kBuffer = 81, kRandom = 81;

struct Comment {
    std::string name, location, text;
    bool operator==(const Comment &o) const = default;
};

std::ostream &operator<<(std::ostream &os, const Comment &c) {
    return os << "{" << c.name << " | " << c.location << " | " << c.text << "}";
}

std::string field_bytes(const std::string &s, size_t width) {
    std::string f = s.substr(0, width);
    f.resize(width, '\0');
    return f;
}

std::string record_bytes(const Comment &c) {
    return field_bytes(c.name, kName) + field_bytes(c.location, kLocation) + field_bytes(c.text, kBuffer);
}

std::string until_zero(const std::string &bytes) { return bytes.substr(0, bytes.find('\0')); }

std::vector<Comment> parse_wall(const std::string &bytes) {
    std::vector<Comment> out;
    for (size_t at = 0; at + kRecord <= bytes.size(); at += kRecord)
        out.push_back({until_zero(bytes.substr(at, kName)), until_zero(bytes.substr(at + kName, kLocation)),
                       until_zero(bytes.substr(at + kName + kLocation, kBuffer))});
    return out;
}

Comment numbered(int i) {
    return {"Caller " + std::to_string(i), "Town " + std::to_string(i), "Comment number " + std::to_string(i)};
}

void set_current(const Comment &c) {
    std::memset(&wall_state().current, 0, sizeof wall_state().current);
    copy_field(wall_state().current.name, c.name.c_str());
    copy_field(wall_state().current.location, c.location.c_str());
    copy_field(wall_state().current.buffer, c.text.c_str());
}

std::vector<std::string> dir_entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs fn in a child process and returns its wait status.
int in_child(const std::function<int()> &fn) {
    pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// The lines of a file, without their line feeds.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Waits for each writer process and expects it to have written all it had.
void expect_every_writer_succeeded(const std::vector<pid_t> &writers) {
    for (pid_t pid : writers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a node failed to write";
    }
}

class WallTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(wall_set_paths(dir.path().c_str()));
        lock_set_timeouts(0, 0);
        store_set_rename(nullptr);
        store_set_commit_hook(nullptr);
    }
    void TearDown() override {
        lock_set_timeouts(0, 0);
        store_set_rename(nullptr);
        store_set_commit_hook(nullptr);
        clock_set_source(nullptr);
    }
    void write_comments(int from, int to) {
        for (int i = from; i <= to; ++i) {
            set_current(numbered(i));
            ASSERT_TRUE(writeit()) << "comment " << i;
        }
    }
    std::string wall_bytes() const { return dir.read("LQUIP.DAT"); }
    TempDir dir;
};

TEST_F(WallTest, FirstCommentCreatesOneRecord) {
    write_comments(1, 1);
    std::string bytes = wall_bytes();
    ASSERT_EQ(bytes.size(), kRecord);
    EXPECT_EQ(bytes, record_bytes(numbered(1)));
    // Nothing else is left in the data directory: no lock, no temporary.
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"LQUIP.DAT"});
}

TEST_F(WallTest, TrimKeepsTheNewestSevenInOrder) {
    struct Case {
        int written;
        int first_kept;
    } cases[] = {{3, 1}, {7, 1}, {8, 2}, {15, 9}};
    for (const Case &c : cases) {
        SCOPED_TRACE("after " + std::to_string(c.written) + " comments");
        unlink(dir.file("LQUIP.DAT").c_str());
        write_comments(1, c.written);
        std::vector<Comment> expected;
        for (int i = c.first_kept; i <= c.written; ++i) expected.push_back(numbered(i));
        std::string bytes = wall_bytes();
        EXPECT_EQ(bytes.size(), expected.size() * kRecord);
        EXPECT_EQ(parse_wall(bytes), expected);
    }
}

TEST_F(WallTest, OversizedFileFromAnotherToolIsCutToNewestSeven) {
    std::string bytes;
    for (int i = 1; i <= 20; ++i) bytes += record_bytes(numbered(i));
    dir.write("LQUIP.DAT", bytes);
    write_comments(21, 21);
    std::vector<Comment> expected;
    for (int i = 15; i <= 21; ++i) expected.push_back(numbered(i));
    EXPECT_EQ(wall_bytes().size(), 7 * kRecord);
    EXPECT_EQ(parse_wall(wall_bytes()), expected);
}

TEST_F(WallTest, TruncatedTrailingRecordIsIgnored) {
    std::string bytes;
    for (int i = 1; i <= 3; ++i) bytes += record_bytes(numbered(i));
    bytes += record_bytes(numbered(99)).substr(0, 50);
    dir.write("LQUIP.DAT", bytes);

    std::vector<LQUIPDATA> wall = wall_read();
    ASSERT_EQ(wall.size(), 3u);
    EXPECT_EQ(field_text(wall[2].buffer), "Comment number 3");

    write_comments(4, 4);
    EXPECT_EQ(parse_wall(wall_bytes()), (std::vector<Comment>{numbered(1), numbered(2), numbered(3), numbered(4)}));
    EXPECT_EQ(wall_bytes().size(), 4 * kRecord);
}

TEST_F(WallTest, ReadGivesEveryWholeRecordOldestFirst) {
    EXPECT_TRUE(wall_read().empty());  // no file yet: an empty wall
    write_comments(1, 9);
    std::vector<LQUIPDATA> wall = wall_read();
    ASSERT_EQ(wall.size(), 7u);
    for (int i = 0; i < 7; ++i) {
        Comment want = numbered(i + 3);
        EXPECT_EQ(field_text(wall[i].name), want.name);
        EXPECT_EQ(field_text(wall[i].location), want.location);
        EXPECT_EQ(field_text(wall[i].buffer), want.text);
    }
    EXPECT_FALSE(dir.exists("LQUIP.DAX"));
}

TEST_F(WallTest, FieldsWithoutZeroByteReadAtFullWidthOnly) {
    std::string bytes = std::string(kName, 'N') + std::string(kLocation, 'L') + std::string(kBuffer, 'B');
    dir.write("LQUIP.DAT", bytes + record_bytes(numbered(2)));
    std::vector<LQUIPDATA> wall = wall_read();
    ASSERT_EQ(wall.size(), 2u);
    EXPECT_EQ(field_text(wall[0].name), std::string(kName, 'N'));
    EXPECT_EQ(field_text(wall[0].location), std::string(kLocation, 'L'));
    EXPECT_EQ(field_text(wall[0].buffer), std::string(kBuffer, 'B'));
    auto name = field_cstr(wall[0].name);
    auto text = field_cstr(wall[0].buffer);
    EXPECT_EQ(std::strlen(name.data()), kName);
    EXPECT_EQ(std::strlen(text.data()), kBuffer);
    char line[256];
    std::snprintf(line, sizeof line, "%s|%s", name.data(), field_cstr(wall[0].location).data());
    EXPECT_EQ(std::string(line), std::string(kName, 'N') + "|" + std::string(kLocation, 'L'));
}

int refuse_rename(const char *, const char *) {
    errno = EXDEV;
    return -1;
}

// Each way the replacement can fail must leave the old wall byte for byte
// and no temporary file behind. These are real failures even for root: a
// rename refused as across volumes, a file-size limit that stops the new
// wall's writing (a full disk), and no descriptor left to read the old wall.
TEST_F(WallTest, FailedReplacementLeavesTheWallWhole) {
    struct Case {
        const char *what;
        std::function<void()> arrange;
    } cases[] = {
        {"rename refused", [] { store_set_rename(refuse_rename); }},
        {"disk full while writing",
         [] {
             signal(SIGXFSZ, SIG_IGN);
             rlimit lim = {500, 500};
             setrlimit(RLIMIT_FSIZE, &lim);
         }},
        {"old wall unreadable",
         [] {
             // Room for the lock's descriptor, none for opening the wall.
             int probe = dup(0);
             rlimit lim = {static_cast<rlim_t>(probe + 1), static_cast<rlim_t>(probe + 1)};
             close(probe);
             setrlimit(RLIMIT_NOFILE, &lim);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string before;
        for (int i = 1; i <= 7; ++i) before += record_bytes(numbered(i));
        dir.write("LQUIP.DAT", before);
        int status = in_child([&] {
            c.arrange();
            set_current(numbered(8));
            return writeit() ? 0 : 3;
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3) << "writeit reported success";
        EXPECT_EQ(wall_bytes(), before);
        EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"LQUIP.DAT"});
    }
}

TEST_F(WallTest, NodeKilledBeforeTheRenameLosesNothing) {
    write_comments(1, 7);
    std::string before = wall_bytes();
    int status = in_child([] {
        store_set_rename([](const char *, const char *) -> int { raise(SIGKILL); return -1; });
        set_current(numbered(8));
        writeit();
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(wall_bytes(), before);
    // The dead node left its lock file and its unfinished new wall.
    EXPECT_TRUE(dir.exists("LQUIP.DAX"));
    EXPECT_EQ(dir_entries(dir.path()).size(), 3u);

    lock_set_timeouts(100, 0);
    write_comments(9, 9);
    std::vector<Comment> expected;
    for (int i = 2; i <= 7; ++i) expected.push_back(numbered(i));
    expected.push_back(numbered(9));
    EXPECT_EQ(parse_wall(wall_bytes()), expected);
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"LQUIP.DAT"});
}

// Clearing away unfinished walls of dead nodes must not take a sysop's own
// copies of the wall that happen to sit beside it.
TEST_F(WallTest, SysopsCopiesBesideTheWallSurviveAWrite) {
    const std::vector<std::string> copies = {"LQUIP.DAT.backup", "LQUIP.DAT.old123", "LQUIP.DAT.new", "LQUIP.DAT~"};
    for (const std::string &name : copies) dir.write(name, "a copy kept by the sysop");
    write_comments(1, 2);
    std::vector<std::string> expected = copies;
    expected.push_back("LQUIP.DAT");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir_entries(dir.path()), expected);
    for (const std::string &name : copies) EXPECT_EQ(dir.read(name), "a copy kept by the sysop") << name;
}

TEST_F(WallTest, ReplacementKeepsTheWallsMode) {
    write_comments(1, 1);
    ASSERT_EQ(chmod(dir.file("LQUIP.DAT").c_str(), 0640), 0);
    write_comments(2, 2);
    struct stat st;
    ASSERT_EQ(stat(dir.file("LQUIP.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// --- many nodes at once ---------------------------------------------------

int sequence_fd = -1;

void record_admission(const std::vector<LQUIPDATA> &wall) {
    std::string line = std::string(field_text(wall.back().buffer)) + "\n";
    [[maybe_unused]] ssize_t n = write(sequence_fd, line.data(), line.size());
}

TEST_F(WallTest, SixteenNodesWritingAtOnceLeaveSevenWholeRecords) {
    constexpr int kNodes = 16, kWrites = 25;
    TempDir side;  // the admission record lives outside the data directory
    sequence_fd = open(side.file("sequence").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(sequence_fd, 0);
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);

    std::vector<pid_t> nodes;
    for (int node = 0; node < kNodes; ++node) {
        pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char byte;
            [[maybe_unused]] ssize_t n = read(gate[0], &byte, 1);  // returns when the parent closes
            store_set_commit_hook(record_admission);
            int failures = 0;
            for (int i = 0; i < kWrites; ++i) {
                set_current({"Node " + std::to_string(node), "Place " + std::to_string(node),
                             "node " + std::to_string(node) + " write " + std::to_string(i)});
                if (!writeit()) ++failures;
            }
            _exit(failures);
        }
        nodes.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    expect_every_writer_succeeded(nodes);
    close(sequence_fd);

    std::vector<std::string> admitted = lines_of(side.read("sequence"));
    ASSERT_EQ(admitted.size(), static_cast<size_t>(kNodes * kWrites));
    EXPECT_EQ(std::set<std::string>(admitted.begin(), admitted.end()).size(), admitted.size());

    std::string bytes = wall_bytes();
    ASSERT_EQ(bytes.size(), 7 * kRecord);
    std::vector<Comment> wall = parse_wall(bytes);
    for (size_t i = 0; i < wall.size(); ++i) {
        EXPECT_EQ(wall[i].text, admitted[admitted.size() - 7 + i]) << "record " << i;
        // Name, location and text of one record come from the same node.
        std::string node = wall[i].name.substr(5);
        EXPECT_EQ(wall[i].location, "Place " + node);
        EXPECT_EQ(wall[i].text.rfind("node " + node + " write ", 0), 0u) << wall[i];
        EXPECT_EQ(bytes.substr(i * kRecord, kRecord), record_bytes(wall[i])) << "torn record " << i;
    }
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"LQUIP.DAT"});
}

// --- the random pick ------------------------------------------------------

uint32_t fake_now_value;
uint32_t fake_now() { return fake_now_value; }

std::string random_bytes(const std::vector<std::string> &texts) {
    std::string out;
    for (const std::string &t : texts) out += field_bytes(t, kRandom);
    return out;
}

TEST_F(WallTest, RandomIndexFollowsTheGenerator) {
    // Worked by hand: state = seed * 22695477 + 1 (mod 2^32), r = bits 16..30,
    // index = r * count / 32768 in 32-bit arithmetic.
    struct Case {
        uint32_t seed, count, index;
    } cases[] = {
        {0, 3, 0},        {1, 1000, 10},       {1000, 3, 1},      {12345, 3, 1},      {40000, 3, 2},
        {65535, 3, 1},    {12345, 1000, 466},  {40000, 1000, 736}, {0x10000 + 1000, 3, 1},  // only the low 16 bits seed
        {40000, 200000, 16163},  // r * count wraps past 2^32, as the 32-bit arithmetic does
        {40000, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(random_index(c.seed, c.count), c.index) << "seed " << c.seed << " count " << c.count;
}

TEST_F(WallTest, PickOverThreeRecordsFollowsTheClock) {
    std::vector<std::string> texts = {"First `2remark", "Second remark, somewhat longer than the first",
                                      std::string(80, 'x')};
    dir.write("RANDOM.DAT", random_bytes(texts));
    clock_set_source(fake_now);
    struct Case {
        uint32_t now;
        size_t index;
    } cases[] = {{0, 0}, {1000, 1}, {40000, 2}, {0x5f5e0000u + 40000, 2}, {65535, 1}, {7, 0}};
    for (const Case &c : cases) {
        fake_now_value = c.now;
        std::strcpy(wall_state().current.buffer, "left over from before");
        ASSERT_EQ(get_random().status, PickStatus::picked);
        EXPECT_EQ(std::string(wall_state().current.buffer), texts[c.index]) << "time " << c.now;
        EXPECT_EQ(field_text(wall_state().cur_rand.buffer), texts[c.index]);
    }
    EXPECT_FALSE(dir.exists("RANDOM.DAX"));
}

// A data directory this node may read but not write (a sysop's read-only
// share): no lock file can be made there, yet the wall and the remarks are
// read as always; only a write fails, and it leaves the wall as it was. Run
// in a child that drops root, since root writes anywhere.
TEST_F(WallTest, ReadOnlyDataDirectoryIsStillRead) {
    write_comments(1, 2);
    const std::string before = wall_bytes();
    dir.write("RANDOM.DAT", field_bytes("Read from a read-only share", kRandom));
    ASSERT_EQ(chmod(dir.file("LQUIP.DAT").c_str(), 0644), 0);
    ASSERT_EQ(chmod(dir.file("RANDOM.DAT").c_str(), 0644), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    enum { kPassed = 0, kUnreachable = 10, kNotRead = 11, kNoPick = 12, kWrote = 13, kStillWritable = 14 };
    int status = in_child([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return int{kUnreachable};
        if (access(dir.path().c_str(), R_OK | X_OK) != 0) return int{kUnreachable};
        if (access(dir.path().c_str(), W_OK) == 0) return int{kStillWritable};
        std::vector<LQUIPDATA> wall = wall_read();
        if (wall.size() != 2 || field_text(wall[1].buffer) != "Comment number 2") return int{kNotRead};
        if (get_random().status != PickStatus::picked || std::string(wall_state().current.buffer) != "Read from a read-only share")
            return int{kNoPick};
        set_current(numbered(3));
        if (writeit()) return int{kWrote};
        return int{kPassed};
    });
    chmod(dir.path().c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kUnreachable) GTEST_SKIP() << "the temporary directory is out of reach of an unprivileged user";
    EXPECT_NE(WEXITSTATUS(status), kStillWritable) << "the directory did not become read-only";
    EXPECT_NE(WEXITSTATUS(status), kNotRead) << "the wall was not read";
    EXPECT_NE(WEXITSTATUS(status), kNoPick) << "no remark was picked";
    EXPECT_NE(WEXITSTATUS(status), kWrote) << "a write was reported in a read-only directory";
    EXPECT_EQ(WEXITSTATUS(status), kPassed);
    EXPECT_EQ(wall_bytes(), before);
    EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"LQUIP.DAT", "RANDOM.DAT"}));
}

TEST_F(WallTest, PickHandlesOddFiles) {
    clock_set_source(fake_now);
    struct Case {
        const char *what;
        bool present;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"100-byte file: only the first record counts", true,
         field_bytes("only me", kRandom) + std::string(19, 'z'), "only me"},
        {"missing file", false, "", ""},
        {"empty file", true, "", ""},
        {"shorter than one record", true, std::string(80, 'q'), ""},
        {"record without a zero byte", true, std::string(kRandom, 'w'), std::string(80, 'w')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(dir.file("RANDOM.DAT").c_str());
        if (c.present) dir.write("RANDOM.DAT", c.bytes);
        for (uint32_t now : {0u, 1000u, 40000u, 65535u}) {
            fake_now_value = now;
            std::strcpy(wall_state().current.buffer, "left over");
            EXPECT_EQ(get_random().status, c.expected.empty() ? PickStatus::nothing : PickStatus::picked);
            EXPECT_EQ(std::string(wall_state().current.buffer), c.expected);
        }
    }
}

// --- rewriting under the lock, through every write path ----------------------

// The storage as the sysop's tool uses it: any change of the whole wall,
// trimmed to the newest seven, or declined.
TEST_F(WallTest, RewriteAppliesATransformOfTheWholeWall) {
    struct Case {
        const char *what;
        int before;  // numbered(1..before) on the wall
        std::function<bool(std::vector<LQUIPDATA> &)> transform;
        StoreStatus status;
        std::vector<int> after;  // numbers left, 0 for the edited record
    } cases[] = {
        {"remove the first", 3, [](std::vector<LQUIPDATA> &w) { w.erase(w.begin()); return true; },
         StoreStatus::done, {2, 3}},
        {"edit the middle", 3,
         [](std::vector<LQUIPDATA> &w) { copy_field(w[1].buffer, "edited"); return true; }, StoreStatus::done,
         {1, 0, 3}},
        {"add two to a full wall: the newest seven stay", 7,
         [](std::vector<LQUIPDATA> &w) {
             for (int i : {8, 9}) {
                 set_current(numbered(i));
                 w.push_back(wall_state().current);
             }
             return true;
         },
         StoreStatus::done, {3, 4, 5, 6, 7, 8, 9}},
        {"clear", 4, [](std::vector<LQUIPDATA> &w) { w.clear(); return true; }, StoreStatus::done, {}},
        {"declined", 2, [](std::vector<LQUIPDATA> &) { return false; }, StoreStatus::unchanged, {1, 2}},
        {"declined with no wall yet: none is made", 0, [](std::vector<LQUIPDATA> &) { return false; },
         StoreStatus::unchanged, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(dir.file("LQUIP.DAT").c_str());
        if (c.before > 0) write_comments(1, c.before);
        struct stat before = {};
        stat(dir.file("LQUIP.DAT").c_str(), &before);
        StoreResult r = wall_rewrite(wall_paths().datafile, c.transform);
        EXPECT_EQ(r.status, c.status) << r.reason;
        std::vector<Comment> expected;
        for (int n : c.after) {
            Comment e = numbered(n == 0 ? 2 : n);
            if (n == 0) e.text = "edited";
            expected.push_back(e);
        }
        EXPECT_EQ(parse_wall(wall_bytes()), expected);
        if (c.status == StoreStatus::unchanged) {
            struct stat after = {};
            bool exists = stat(dir.file("LQUIP.DAT").c_str(), &after) == 0;
            EXPECT_EQ(exists, c.before > 0);
            if (exists) {
                EXPECT_EQ(after.st_ino, before.st_ino) << "a declined rewrite replaced the file";
            }
        }
        EXPECT_FALSE(dir.exists("LQUIP.DAX"));
    }
}

// The lock files in use at the moment a new wall is committed.
std::string expect_lock, expect_no_lock;
bool lock_as_expected = false;
void check_lock_files(const std::vector<LQUIPDATA> &) {
    lock_as_expected = access(expect_lock.c_str(), F_OK) == 0 && access(expect_no_lock.c_str(), F_OK) != 0;
}

// One wall shared by several door directories through a symbolic link: it
// is rewritten where the link points, under the lock files beside the
// target, and the link stays a link.
TEST_F(WallTest, SymbolicLinkWallIsWrittenWhereItPoints) {
    struct Case {
        const char *what;
        bool relative;
        std::string name = "WALL.DAT";
        std::string lock = "WALL.DAX";
    } cases[] = {{"absolute link", false},
                 {"relative link", true},
                 // Its lock must not be the wall itself, flocked by every writer.
                 {"a target whose name ends in X", true, "WALLX", "WALLX.X"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir shared;
        const std::string target = c.relative ? dir.file("shared/" + c.name) : shared.file(c.name);
        if (c.relative) dir.write("shared/.keep", "");
        unlink(dir.file("LQUIP.DAT").c_str());
        const std::string link_text = c.relative ? "shared/" + c.name : target;
        ASSERT_EQ(symlink(link_text.c_str(), dir.file("LQUIP.DAT").c_str()), 0);
        expect_lock = target.substr(0, target.rfind('/') + 1) + c.lock;
        expect_no_lock = dir.file("LQUIP.DAX");
        lock_as_expected = false;
        store_set_commit_hook(check_lock_files);
        write_comments(1, 8);  // the first one creates the target
        store_set_commit_hook(nullptr);
        EXPECT_TRUE(lock_as_expected) << "not the target's lock file";

        struct stat st;
        ASSERT_EQ(lstat(dir.file("LQUIP.DAT").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a private file";
        char buf[4096] = {};
        ASSERT_GT(readlink(dir.file("LQUIP.DAT").c_str(), buf, sizeof buf - 1), 0);
        EXPECT_EQ(std::string(buf), link_text);
        std::vector<Comment> expected;
        for (int i = 2; i <= 8; ++i) expected.push_back(numbered(i));
        EXPECT_EQ(parse_wall(read_file(target)), expected);
        std::vector<LQUIPDATA> through_link = wall_read();
        ASSERT_EQ(through_link.size(), 7u);
        EXPECT_EQ(field_text(through_link[6].buffer), numbered(8).text);
        EXPECT_FALSE(std::ifstream(expect_lock).good()) << "the target's lock file was left";
        if (c.relative) unlink(target.c_str());
        if (c.relative) rmdir(dir.file("shared").c_str());
        EXPECT_EQ(dir_entries(shared.path()), c.relative ? std::vector<std::string>{}
                                                          : std::vector<std::string>{c.name});
    }
}

// A wall with a second hard link elsewhere is rewritten in place, so that
// both names keep seeing one wall.
TEST_F(WallTest, HardLinkedWallIsRewrittenInPlace) {
    TempDir other;
    write_comments(1, 3);
    ASSERT_EQ(link(dir.file("LQUIP.DAT").c_str(), other.file("LQUIP.DAT").c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(dir.file("LQUIP.DAT").c_str(), &before), 0);
    write_comments(4, 9);
    struct stat after;
    ASSERT_EQ(stat(dir.file("LQUIP.DAT").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    std::vector<Comment> expected;
    for (int i = 3; i <= 9; ++i) expected.push_back(numbered(i));
    EXPECT_EQ(parse_wall(wall_bytes()), expected);
    EXPECT_EQ(other.read("LQUIP.DAT"), wall_bytes());
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"LQUIP.DAT"});
}

// Two nodes writing at once through two names of one wall (two directories
// with their own lock files) lose no comment: the wall's own flock keeps
// them apart.
TEST_F(WallTest, TwoNamesWrittenAtOnceLoseNothing) {
    struct Case {
        const char *what;
        bool hard;
    } cases[] = {{"hard link", true}, {"symbolic link", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir other, side;
        unlink(dir.file("LQUIP.DAT").c_str());
        write_comments(1, 1);
        if (c.hard)
            ASSERT_EQ(link(dir.file("LQUIP.DAT").c_str(), other.file("LQUIP.DAT").c_str()), 0);
        else
            ASSERT_EQ(symlink(dir.file("LQUIP.DAT").c_str(), other.file("LQUIP.DAT").c_str()), 0);
        sequence_fd = open(side.file("sequence").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_GE(sequence_fd, 0);
        constexpr int kWrites = 30;
        std::vector<pid_t> nodes;
        for (int node = 0; node < 2; ++node) {
            pid_t pid = fork();
            if (pid == 0) {
                wall_set_paths(node == 0 ? dir.path().c_str() : other.path().c_str());
                store_set_commit_hook(record_admission);
                int failures = 0;
                for (int i = 0; i < kWrites; ++i) {
                    set_current({"Node " + std::to_string(node), "Here", "node " + std::to_string(node) + " write " +
                                                                             std::to_string(i)});
                    if (!writeit()) ++failures;
                }
                _exit(failures);
            }
            nodes.push_back(pid);
        }
        expect_every_writer_succeeded(nodes);
        close(sequence_fd);
        std::vector<std::string> admitted = lines_of(side.read("sequence"));
        ASSERT_EQ(admitted.size(), 2u * kWrites);
        std::vector<Comment> wall = parse_wall(wall_bytes());
        ASSERT_EQ(wall.size(), 7u);
        for (size_t i = 0; i < 7; ++i) EXPECT_EQ(wall[i].text, admitted[admitted.size() - 7 + i]);
        EXPECT_EQ(other.read("LQUIP.DAT"), wall_bytes()) << "the two names see different walls";

        // While the wall grows, a writer that waited for the other must
        // read it as the other left it: its size as well as its bytes.
        for (int round = 0; round < 40 && !HasFailure(); ++round) {
            ASSERT_TRUE(wall_rewrite(wall_paths().datafile, [](std::vector<LQUIPDATA> &w) {
                            w.resize(1);
                            return true;
                        }).ok());
            int gate[2];
            ASSERT_EQ(pipe(gate), 0);
            std::vector<pid_t> pair;
            for (int node = 0; node < 2; ++node) {
                pid_t pid = fork();
                if (pid == 0) {
                    close(gate[1]);
                    char byte;
                    [[maybe_unused]] ssize_t n = read(gate[0], &byte, 1);
                    wall_set_paths(node == 0 ? dir.path().c_str() : other.path().c_str());
                    set_current({"Node " + std::to_string(node), "Here", "round " + std::to_string(round)});
                    _exit(writeit() ? 0 : 1);
                }
                pair.push_back(pid);
            }
            close(gate[0]);
            close(gate[1]);
            expect_every_writer_succeeded(pair);
            EXPECT_EQ(parse_wall(wall_bytes()).size(), 3u) << "round " << round << ": a comment was lost";
        }
        unlink(other.file("LQUIP.DAT").c_str());
    }
}

// A common ported set-up: the wall is writable by the door's group, the
// directory is not. No lock file and no new file can be made there, so
// the wall is rewritten in place, under its own flock. Run as an
// unprivileged user, since root writes anywhere.
TEST_F(WallTest, WritableWallInAReadOnlyDirectoryIsRewrittenInPlace) {
    write_comments(1, 7);
    ASSERT_EQ(chmod(dir.file("LQUIP.DAT").c_str(), 0666), 0);
    struct stat before;
    ASSERT_EQ(stat(dir.file("LQUIP.DAT").c_str(), &before), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    enum { kPassed = 0, kUnreachable = 10, kNotStored = 11, kStillWritable = 14 };
    int status = in_child([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return int{kUnreachable};
        if (access(dir.path().c_str(), R_OK | X_OK) != 0) return int{kUnreachable};
        if (access(dir.path().c_str(), W_OK) == 0) return int{kStillWritable};
        set_current(numbered(8));
        return writeit() ? int{kPassed} : int{kNotStored};
    });
    chmod(dir.path().c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kUnreachable) GTEST_SKIP() << "the temporary directory is out of reach of an unprivileged user";
    ASSERT_EQ(WEXITSTATUS(status), kPassed);
    std::vector<Comment> expected;
    for (int i = 2; i <= 8; ++i) expected.push_back(numbered(i));
    EXPECT_EQ(parse_wall(wall_bytes()), expected);
    EXPECT_EQ(wall_bytes().size(), 7 * kRecord);
    struct stat after;
    ASSERT_EQ(stat(dir.file("LQUIP.DAT").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"LQUIP.DAT"});
}

// An in-place rewrite that fails half-way (here a file-size limit, as a
// full disk would) puts the old bytes back.
TEST_F(WallTest, FailedInPlaceRewriteLeavesBothNamesWhole) {
    TempDir other;
    write_comments(1, 7);
    ASSERT_EQ(link(dir.file("LQUIP.DAT").c_str(), other.file("LQUIP.DAT").c_str()), 0);
    const std::string before = wall_bytes();
    int status = in_child([] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim = {500, 500};
        setrlimit(RLIMIT_FSIZE, &lim);
        set_current(numbered(8));
        StoreResult r = writeit();
        return r.status == StoreStatus::failed && !r.reason.empty() ? 0 : 3;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failure was not reported";
    EXPECT_EQ(wall_bytes(), before);
    EXPECT_EQ(other.read("LQUIP.DAT"), before);
}

// Unfinished walls of killed writers are cleared only when no writer can
// be using them: while the wall's flock is held, every one; without file
// locking, only this program's own.
TEST_F(WallTest, LeftoverTemporaryWallsGoOnlyWhenSurelyDead) {
    const std::string own = "LQUIP.DAT.new-3-abc123", foreign = "LQUIP.DAT.new-7-xyz789",
                      unowned = "LQUIP.DAT.new-q1w2e3";
    struct Case {
        const char *what;
        int flock_failure;
        std::vector<std::string> left;
    } cases[] = {
        {"file locking works", 0, {"LQUIP.DAT"}},
        {"no file locking", ENOLCK, {"LQUIP.DAT", unowned, foreign}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &name : {own, foreign, unowned}) dir.write(name, "half a wall");
        store_set_owner("3");
        lock_set_flock_failure(c.flock_failure);
        set_current(numbered(1));
        StoreResult r = writeit();
        lock_set_flock_failure(0);
        store_set_owner("0");
        EXPECT_TRUE(r.ok()) << r.reason;
        std::vector<std::string> left = c.left;
        std::sort(left.begin(), left.end());
        EXPECT_EQ(dir_entries(dir.path()), left);
        for (const std::string &name : left) {
            if (name != "LQUIP.DAT") {
                EXPECT_EQ(dir.read(name), "half a wall");
            }
        }
    }
}

std::vector<std::string> storage_log;
void note_storage_log(const char *text) { storage_log.emplace_back(text); }

// A FIFO under a data file's name would hang open() for good. Each is
// refused at once with a log line, and treated as unusable. Run in a child
// with an alarm, so that a hang shows as a failure.
TEST_F(WallTest, DataFilesThatAreNotFilesAreRefusedWithoutHanging) {
    struct Case {
        const char *name;
        std::function<bool()> refused;  // in the child
    } cases[] = {
        {"LQUIP.DAT",
         [] {
             set_current(numbered(1));
             StoreResult w = writeit();
             StoreResult r;
             std::vector<LQUIPDATA> wall = wall_read(&r);
             return w.status == StoreStatus::failed && w.reason == "not a regular file" &&
                    r.status == StoreStatus::failed && wall.empty();
         }},
        {"RANDOM.DAT",
         [] {
             PickResult p = get_random();
             return p.status == PickStatus::nothing && p.reason == "not a regular file" && wall_state().current.buffer[0] == '\0';
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        TempDir side;
        const std::string note = side.file("log");
        int status = in_child([&] {
            alarm(10);
            lock_set_hooks(nullptr, note_storage_log);
            bool refused = c.refused();
            FILE *f = std::fopen(note.c_str(), "w");
            for (const std::string &line : storage_log) std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
            return refused ? 0 : 1;
        });
        ASSERT_TRUE(WIFEXITED(status)) << "hung on the FIFO (signal " << WTERMSIG(status) << ")";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        std::string log = read_file(note);
        EXPECT_NE(log.find("Not a regular file, not used: " + path + "\n"), std::string::npos) << log;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        unlink(path.c_str());
        EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{});
    }
}

// --- the sample RANDOM.DAT, as the build makes it ------------------------

TEST(SampleRemarks, AllFit) {
    std::string bytes = read_file(LQUIP_SAMPLE_RANDOM);
    ASSERT_EQ(bytes.size() % kRandom, 0u);
    ASSERT_GE(bytes.size() / kRandom, 25u);
    for (size_t at = 0; at < bytes.size(); at += kRandom) {
        std::string text = until_zero(bytes.substr(at, kRandom));
        EXPECT_FALSE(text.empty()) << "record " << at / kRandom;
        EXPECT_LE(text.size(), 80u);
    }
}

}  // namespace
