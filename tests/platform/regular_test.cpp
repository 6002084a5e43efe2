// Opening a file the door expects to be a plain file: whatever stands under
// the name, the open returns at once, and only a regular file (directly or
// through a symbolic link) is kept. A forked child with an alarm runs each
// open, so that a hang fails the row instead of the suite.
#include "platform/regular.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/child.h"
#include "support/pty_session.h"

namespace {

const char *name_of(RegularOpen r) {
    switch (r) {
    case RegularOpen::opened: return "opened";
    case RegularOpen::missing: return "missing";
    case RegularOpen::not_regular: return "not regular";
    case RegularOpen::failed: return "failed";
    }
    return "?";
}

TEST(RegularOpen, OnlyARegularFileIsKeptAndNothingBlocks) {
    TempDir dir;
    dir.write("file", "line one\nline two\n");
    ASSERT_EQ(symlink(dir.file("file").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0666), 0);
    ASSERT_EQ(symlink(dir.file("fifo").c_str(), dir.file("fifo-link").c_str()), 0);
    dir.write("dir/x", "");

    struct Case {
        std::string path;
        int flags;
        RegularOpen want;
    } cases[] = {
        {dir.file("file"), O_RDONLY, RegularOpen::opened},
        {dir.file("link"), O_RDONLY, RegularOpen::opened},
        {dir.file("file"), O_WRONLY | O_APPEND, RegularOpen::opened},
        {dir.file("missing"), O_RDONLY, RegularOpen::missing},
        {dir.file("dangling"), O_RDONLY, RegularOpen::missing},
        {"", O_RDONLY, RegularOpen::missing},
        // Read: open() of a FIFO would wait for a writer.
        {dir.file("fifo"), O_RDONLY, RegularOpen::not_regular},
        {dir.file("fifo-link"), O_RDONLY, RegularOpen::not_regular},
        // Write (the log): it would wait for a reader.
        {dir.file("fifo"), O_WRONLY | O_APPEND | O_CREAT, RegularOpen::not_regular},
        {dir.file("dir"), O_RDONLY, RegularOpen::not_regular},
        {"/dev/null", O_RDONLY, RegularOpen::not_regular},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + " flags " + std::to_string(c.flags));
        pid_t pid = start_child(
            [&] {
                alarm(5);
                RegularOpen why = RegularOpen::failed;
                int fd = regular_open(c.path.c_str(), c.flags, 0666, &why);
                if (why != c.want) {
                    std::fprintf(stderr, "got %s\n", name_of(why));
                    return 3;
                }
                if ((fd >= 0) != (c.want == RegularOpen::opened)) return 4;
                if (fd < 0) return c.want == RegularOpen::not_regular && errno != EINVAL && errno != ENXIO ? 5 : 0;
                // Kept blocking and close-on-exec, like any file the door opens.
                int fl = fcntl(fd, F_GETFL), fdfl = fcntl(fd, F_GETFD);
                if ((fl & O_NONBLOCK) != 0 || (fdfl & FD_CLOEXEC) == 0) return 6;
                return 0;
            },
            -1, -1);
        ChildResult r = finish_child(pid, 8000);
        EXPECT_FALSE(r.timed_out) << "the open hung";
        EXPECT_TRUE(r.exited) << "signal " << r.signal << (r.signal == SIGALRM ? " (the open hung)" : "");
        EXPECT_EQ(r.code, 0);
    }
}

TEST(RegularOpen, AStreamReadsTheWholeFile) {
    TempDir dir;
    dir.write("LQUIP.CFG", "SystemName Quip Station\nNode 3\n");
    FILE *f = regular_fopen_read(dir.file("LQUIP.CFG").c_str());
    ASSERT_NE(f, nullptr);
    char buf[64];
    std::string text;
    while (std::fgets(buf, sizeof buf, f) != nullptr) text += buf;
    std::fclose(f);
    EXPECT_EQ(text, "SystemName Quip Station\nNode 3\n");

    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0666), 0);
    RegularOpen why = RegularOpen::opened;
    EXPECT_EQ(regular_fopen_read(dir.file("fifo").c_str(), &why), nullptr);
    EXPECT_EQ(why, RegularOpen::not_regular);
}

}  // namespace
