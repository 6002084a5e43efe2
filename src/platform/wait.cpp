// The yield between supervision passes: one poll on the caller's line and
// the sysop's keyboard, so that a door waiting for a key sleeps in the
// kernel instead of spinning. The sleep ends by the next whole second of the
// wall clock at the latest, because the supervision clocks count in whole
// seconds and must see each one. The console is brought up to date first,
// since nothing else will draw it while the door sleeps, and what was
// gathered for the caller is handed over: nothing waits unsent while the
// door does.
#include "platform/wait.h"

#include <poll.h>
#include <time.h>

#include <initializer_list>

#include "platform/console.h"
#include "platform/line.h"

void wait_for_input(int max_ms) {
    console_refresh(true);
    line_flush();
    // Input already taken into the line's or the console's buffers shows in
    // no poll, and a poll that said readable has not been read yet.
    if (line_input_news() || console_key_waiting()) return;

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    int to_next_second = static_cast<int>(1000 - now.tv_nsec / 1000000);
    if (to_next_second < 1) to_next_second = 1;
    int timeout = max_ms < 0 ? to_next_second : (max_ms < to_next_second ? max_ms : to_next_second);

    pollfd fds[3];
    nfds_t n = 0;
    const int line_fd = line_input_fd();
    for (int fd : {line_fd, console_input_fd(), console_sysop_input_fd()})
        if (fd >= 0) fds[n++] = pollfd{fd, POLLIN, 0};
    int r = poll(n ? fds : nullptr, n, timeout);
    // The wait was a look at the line: the pass after it reads only when
    // the poll said there is something to read.
    if (line_fd >= 0 && r >= 0) line_poll_result(fds[0].revents);
}
