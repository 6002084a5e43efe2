// The yield: it sleeps, but never past the next whole second, and it
// returns at once for input that is already waiting.
#include "platform/wait.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "platform/child.h"
#include "platform/line.h"

namespace {

double wall_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

TEST(Wait, NeverSleepsPastTheNextWholeSecond) {
    for (int i = 0; i < 2; ++i) {
        double before = wall_seconds();
        wait_for_input(60000);
        double after = wall_seconds();
        // By the next second at the latest; the bound is loose for a busy machine.
        EXPECT_LT(after - before, 3.0);
        EXPECT_GE(after, before);
    }
    wait_for_input(0);
}

TEST(Wait, InputAlreadyTakenInIsNotSleptOn) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t pid = start_child(
        [] {
            if (line_open("", 0, 0) != LineOpenResult::ok) return 10;
            for (int i = 0; i < 50 && !line_byte_waiting(); ++i) wait_for_input(100);
            if (!line_byte_waiting()) return 11;
            // The byte sits in the line's buffer now, where poll cannot see
            // it: ten yields in a row must all come back at once rather than
            // each sleep to the next second.
            timespec start{}, end{};
            clock_gettime(CLOCK_MONOTONIC, &start);
            for (int i = 0; i < 10; ++i) wait_for_input(60000);
            clock_gettime(CLOCK_MONOTONIC, &end);
            double took = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
            if (line_read_byte() != 'k') return 12;
            return took < 5.0 ? 0 : 13;
        },
        sv[1], sv[1], {sv[0], sv[1]});
    close(sv[1]);
    write_all_fd(sv[0], "k");
    ChildResult r = finish_child(pid, 20000);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);
    close(sv[0]);
}

}  // namespace
