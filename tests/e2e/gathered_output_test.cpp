// What a caller receives from whole sessions of the built door, compared
// byte for byte with recordings made before the door gathered its output
// into one write per screen. Gathering changes how the bytes are handed to
// the kernel, never which bytes or in what order; these recordings hold
// every attribute change, echo, backspace and preview of a DISPLAY and of a
// long INPUT session for an ANSI, an AVATAR and a plain caller.
//
// The keys are typed the way a caller types them: in bursts, each after the
// prompt it answers has shown, so that some echoes are gathered together
// and others go out alone at the wait that follows them.
//
// A wait of the door's own, for another node's lock, hands the caller what
// was gathered before it starts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "e2e/door_run.h"

using namespace door_e2e;

namespace {

// Everything the caller received, against the recording of that name.
void expect_recorded(PtySession &door, const std::string &name) {
    const std::string want = read_file(std::string(LQUIP_FIXTURES) + "/output/" + name);
    ASSERT_FALSE(want.empty()) << name;
    EXPECT_TRUE(door.output() == want) << name << "; received: " << words_only(door.output()).substr(0, 600);
    EXPECT_EQ(door.output().size(), want.size()) << name;
}

// Codes of every kind and the viewer's macros, so that the attribute bytes
// and the texts filled in for the viewer both show.
const std::vector<Comment> kWall = {
    {"Ada", "Lovelace Lane", "`2green `4red `9bright blue `%bright white `0and back"},
    {"Bob", "Builder Bay", "Hello `+, you `S! `Pmother says `Tis `*fine`*."},
    {"Cy", "Cyan City", "`!`@`#`$`% all bright `1`2`3`4`5`6`7`8 all dim"},
    {"Di", "Dim Dale", "plain words, no codes at all, up to the last column of the line!"},
    {"Ed", "Echo End", "`1`1`1 the same code again and again `1`1 sends it once"},
};

struct Terminal3 {
    Terminal t;
    const char *name;
};
const Terminal3 kTerminals[] = {
    {Terminal::ansi, "ansi"}, {Terminal::avatar, "avatar"}, {Terminal::plain, "plain"}};

// The caller seated at site with kWall, the door started in mode and
// waiting at its first prompt; null (with the failure reported) otherwise.
std::unique_ptr<PtySession> start_on_the_wall(const DoorSite &site, Terminal t, const char *mode,
                                              const std::string &prompt) {
    seat_caller(site, t);
    site.wall(kWall);
    auto door = site.run(mode);
    if (door->wait_for(prompt)) return door;
    ADD_FAILURE() << mode << " never showed its prompt: " << door->output() << door->stderr_text();
    return nullptr;
}

TEST(CallerBytes, DisplayOfACodedWallIsUnchanged) {
    for (const Terminal3 &term : kTerminals) {
        SCOPED_TRACE(term.name);
        DoorSite site;
        auto door = start_on_the_wall(site, term.t, "DISPLAY", "<Press any key>");
        ASSERT_TRUE(door);
        door->send(" ");
        expect_clean_exit(*door, term.name);
        expect_recorded(*door, std::string("display-") + term.name + ".bin");
    }
}

// L, a line with codes and backspaces (BS and DEL alike), N at the preview, a
// second line, Y.
TEST(CallerBytes, InputSessionIsUnchanged) {
    for (const Terminal3 &term : kTerminals) {
        SCOPED_TRACE(term.name);
        DoorSite site;
        auto door = start_on_the_wall(site, term.t, "INPUT", "Get me outta here!\n\r");
        ASSERT_TRUE(door);
        door->send("l");
        ASSERT_TRUE(wait_for_count(*door, ">", 1));
        door->send("`2Hi `9there`+!!\b\b?\x7f\r");
        ASSERT_TRUE(wait_for_count(*door, "(Y/N) ", 1));
        door->send("xn");
        ASSERT_TRUE(wait_for_count(*door, ">", 2));
        door->send("\b\bok `4then\r");
        ASSERT_TRUE(wait_for_count(*door, "(Y/N) ", 2));
        door->send("y");
        expect_clean_exit(*door, term.name);
        expect_recorded(*door, std::string("input-") + term.name + ".bin");
    }
}

// Another node rewrites LQUIP.DAT in place (it holds the wall's exclusive
// flock) while this one starts a DISPLAY: the heading is on the caller's
// screen while the door waits, not after the flock, and the wall is read
// only once the writer is done.
TEST(CallerBytes, TheCallerSeesTheHeadingWhileTheDoorWaitsForAWriter) {
    DoorSite site;
    seat_caller(site, Terminal::plain);
    site.wall(kWall);
    const std::string wall = site.data_dir() + "/LQUIP.DAT";
    int held = open(wall.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    auto door = site.run("DISPLAY");
    const bool heading_seen = door->wait_for("had this to say...\n\r", 10000);
    const bool wall_seen_early = door->output().find("Lovelace Lane") != std::string::npos;
    close(held);
    EXPECT_TRUE(heading_seen) << "the heading waited behind the writer: " << door->output();
    EXPECT_FALSE(wall_seen_early) << "the wall was read under a writer's flock";
    ASSERT_TRUE(door->wait_for("<Press any key>", 10000)) << door->output() << door->stderr_text();
    EXPECT_NE(door->output().find("Lovelace Lane"), std::string::npos);
    door->send(" ");
    expect_clean_exit(*door, "DISPLAY after the writer");
}

// The writers' lock file is theirs alone: a DISPLAY reads the wall at once
// while a live node holds LQUIP.DAX, or while one that died left it behind,
// and leaves it as it found it.
TEST(CallerBytes, ADisplayDoesNotWaitForTheWritersLockFile) {
    for (bool live : {true, false}) {
        SCOPED_TRACE(live ? "a live holder" : "a lock file left behind");
        DoorSite site;
        seat_caller(site, Terminal::plain);
        site.wall(kWall);
        const std::string lock = site.data_dir() + "/LQUIP.DAX";
        int held = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(held, 0);
        if (live) {
            ASSERT_EQ(flock(held, LOCK_EX), 0);
        } else {
            close(held);
        }

        auto door = site.run("DISPLAY");
        ASSERT_TRUE(door->wait_for("<Press any key>", 10000)) << door->output() << door->stderr_text();
        EXPECT_NE(door->output().find("Lovelace Lane"), std::string::npos);
        door->send(" ");
        expect_clean_exit(*door, "DISPLAY beside a lock file");
        struct stat st;
        EXPECT_EQ(stat(lock.c_str(), &st), 0) << "the writers' lock file was touched";
        size_t lock_names = 0;  // no queue entry or unfinished lock file either
        if (DIR *d = opendir(site.data_dir().c_str())) {
            while (dirent *e = readdir(d)) lock_names += std::strncmp(e->d_name, "LQUIP.DAX", 9) == 0;
            closedir(d);
        }
        EXPECT_EQ(lock_names, 1u);
        if (live) close(held);
    }
}

}  // namespace
