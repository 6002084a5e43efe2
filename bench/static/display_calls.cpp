// The floor the door's own system calls set: static, and makes the calls a
// DISPLAY of the benchmark's wall makes, in the door's order, on the same
// files and with the same sizes, and does nothing else (no parsing, no
// formatting, no screen). The display benchmark starts it behind the same
// caller as the door, so its figure against the do-nothing program is what
// those calls cost before the door does any work of its own.
//
// Usage: display_calls NODE DATA (as the door's first two operands). It
// appends to DATA/FLOOR.LOG where the door appends to its node's log, and
// leaves the wall alone (it only reads it, as the door does).
//
// Kept in step with the door by hand: the benchmark prints the door's own
// count of calls beside it, and the two should stay within a few.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

namespace {

// About what the door sends of the benchmark's full wall: the heading, then
// the rest once the wall has been read.
constexpr size_t HEADING_BYTES = 80;
constexpr size_t SCREEN_BYTES = 2055;

char screen[SCREEN_BYTES];

void on_signal(int) {}

bool wrote(int fd, const char *p, size_t n) { return write(fd, p, n) == static_cast<ssize_t>(n); }

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    const std::string node = argv[1], data = argv[2];
    char buf[4096];
    struct stat st {};

    // The opening: the data directory, the configuration in both places,
    // the node's folder, its drop file.
    if (faccessat(AT_FDCWD, (data + "/.").c_str(), R_OK | X_OK, AT_EACCESS) != 0) return 3;
    for (const std::string &cfg : {data + "/LQUIP.CFG", std::string("LQUIP.CFG")}) {
        int fd = open(cfg.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        if (fstat(fd, &st) != 0 || read(fd, buf, static_cast<size_t>(st.st_size) + 1) < 0) return 3;
        close(fd);
        break;
    }
    // The drop file is the node folder's one file.
    int dir = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_DIRECTORY);
    if (dir < 0) return 4;
    std::string drop_name;
    for (long got; (got = syscall(SYS_getdents64, dir, buf, 2048)) > 0;) {
        for (long at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buf + at);
            if (entry->d_name[0] != '.') drop_name = entry->d_name;
            at += entry->d_reclen;
        }
    }
    close(dir);
    int drop = open((node + "/" + drop_name).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (drop < 0 || fstat(drop, &st) != 0) return 5;
    if (read(drop, buf, static_cast<size_t>(st.st_size) + 1) < 0) return 5;
    close(drop);

    // The session's signals, the line, the crash handlers.
    struct sigaction handler {}, ignore {};
    handler.sa_handler = on_signal;
    ignore.sa_handler = SIG_IGN;
    for (int s : {SIGHUP, SIGTERM, SIGINT}) sigaction(s, &handler, nullptr);
    struct stat in {}, out {};
    if (fstat(0, &in) != 0 || fstat(1, &out) != 0) return 6;
    const int flags = fcntl(0, F_GETFL);
    termios modes {};
    if (S_ISCHR(in.st_mode)) ioctl(0, TCGETS, &modes);
    sigaction(SIGPIPE, &ignore, nullptr);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGSYS, SIGXCPU, SIGXFSZ})
        sigaction(s, &handler, nullptr);
    fcntl(0, F_SETFL, flags | O_NONBLOCK);
    if (S_ISSOCK(in.st_mode)) {
        int domain = 0;
        socklen_t len = sizeof domain;
        getsockopt(0, SOL_SOCKET, SO_DOMAIN, &domain, &len);
    } else {
        fcntl(1, F_GETFL);
    }

    // The first pass sees the key typed ahead; the heading goes out.
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && read(0, buf, 512) < 0) return 7;
    std::memset(screen, 'x', sizeof screen);
    if (!wrote(1, screen, HEADING_BYTES)) return 8;

    // The log, its header with the local date, the wall under its shared
    // lock, the log's two entries, the rest of the screen.
    int log = open((data + "/FLOOR.LOG").c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_APPEND | O_NONBLOCK | O_CLOEXEC,
                   0666);
    if (log < 0 || fstat(log, &st) != 0) return 9;
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    if (!wrote(log, screen, 88)) return 9;
    int wall = open((data + "/LQUIP.DAT").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (wall < 0 || flock(wall, LOCK_SH | LOCK_NB) != 0 || fstat(wall, &st) != 0) return 10;
    if (pread(wall, buf, static_cast<size_t>(st.st_size) < sizeof buf ? static_cast<size_t>(st.st_size) : sizeof buf,
              0) < 0)
        return 10;
    close(wall);
    if (!wrote(log, screen, 26) || !wrote(log, screen, 26)) return 9;
    close(log);
    if (!wrote(1, screen + HEADING_BYTES, SCREEN_BYTES - HEADING_BYTES)) return 8;
    fcntl(0, F_SETFL, flags);
    return 0;
}
