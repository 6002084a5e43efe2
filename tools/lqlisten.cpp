// lqlisten: serves a command on a TCP port of the loopback address, one
// process per connection with the connection as its standard input and
// output, the way a BBS hands a telnet caller to a door. tools/telnet.sh
// runs it so that a telnet client on this machine can try the door.
//
//     lqlisten [--nodes N] PORT COMMAND [ARG...]
//
// Every "%N" in an ARG becomes the connection's node number: the lowest one
// no live connection holds, from 1. PORT 0 takes any free port; the port is
// said on standard error either way.
//
// Trade-offs:
// - Loopback only, and not a setting: this is a way to try the door, not a
//   BBS, and nobody from another machine may reach a door started so.
// - Each connection runs in a session of its own, so a Ctrl-C in the
//   sysop's terminal reaches the listener alone. The listener then hangs
//   every caller up the same way: it shuts the connection down, the door
//   sees its carrier go, writes its drop file back and ends. Whatever is
//   still running after a bound is killed with its process group, and so
//   is anything a connection's process leaves behind when it ends.
// - The listener keeps its own copy of each connection for that hang-up and
//   closes it the moment the connection's process ends, so the client sees
//   the end at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int DEFAULT_NODES = 16;
constexpr int MOST_NODES = 250;
// How long the doors get to end by themselves once their callers are hung
// up: a door writes its drop file and log, then exits.
constexpr auto STOP_GRACE = std::chrono::seconds(10);

struct Connection {
    pid_t pid = -1;   // also the process group: each runs setsid()
    int fd = -1;      // the listener's copy of the caller's socket
    int node = 0;
    std::string peer;
};

std::vector<Connection> connections;
int wake_pipe[2] = {-1, -1};
volatile sig_atomic_t stop_requested = 0;

void on_signal(int sig) {
    if (sig != SIGCHLD) stop_requested = 1;
    int saved = errno;
    char byte = 0;
    ssize_t n = write(wake_pipe[1], &byte, 1);
    (void)n;
    errno = saved;
}

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "lqlisten: %s\n", text);
    std::fflush(stderr);
}

[[noreturn]] void usage() {
    std::fputs("usage: lqlisten [--nodes N] PORT COMMAND [ARG...]\n"
               "Serves COMMAND on 127.0.0.1:PORT, one process per connection, the\n"
               "connection as its standard input and output. Each \"%N\" in an ARG\n"
               "becomes the connection's node number. PORT 0 takes any free port.\n",
               stderr);
    std::exit(2);
}

bool parse_number(const char *text, long low, long high, long &out) {
    if (text == nullptr || *text == '\0') return false;
    char *end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    out = value;
    return true;
}

void install_handlers() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, nullptr);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int open_listener(long port, long &bound_port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    bound_port = ntohs(addr.sin_port);
    return fd;
}

int free_node(int most) {
    for (int node = 1; node <= most; ++node) {
        bool taken = false;
        for (const Connection &c : connections) taken = taken || c.node == node;
        if (!taken) return node;
    }
    return 0;
}

std::string with_node(const std::string &arg, int node) {
    std::string out;
    for (size_t i = 0; i < arg.size(); ++i) {
        if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == 'N') {
            out += std::to_string(node);
            ++i;
        } else {
            out += arg[i];
        }
    }
    return out;
}

// The connection's process: its own session, default signal dispositions,
// the caller on descriptors 0 and 1, standard error as the listener's.
[[noreturn]] void run_connection(int fd, const std::vector<std::string> &command, int node) {
    struct sigaction dflt {};
    dflt.sa_handler = SIG_DFL;
    sigemptyset(&dflt.sa_mask);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &dflt, nullptr);
    setsid();
    if (dup2(fd, 0) < 0 || dup2(fd, 1) < 0) _exit(127);
    if (fd > 1) close(fd);
    std::vector<std::string> args;
    for (const std::string &a : command) args.push_back(with_node(a, node));
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "lqlisten: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
}

void accept_one(int listener, const std::vector<std::string> &command, int most) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = accept4(listener, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) return;
    char address[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    std::string who = std::string(address) + ":" + std::to_string(ntohs(peer.sin_port));

    int node = free_node(most);
    if (node == 0) {
        static const char busy[] = "All nodes are busy; try again later.\r\n";
        ssize_t n = send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL);
        (void)n;
        close(fd);
        say("%s turned away: all %d nodes are busy", who.c_str(), most);
        return;
    }
    pid_t pid = fork();
    if (pid < 0) {
        say("cannot start a process for %s: %s", who.c_str(), std::strerror(errno));
        close(fd);
        return;
    }
    // Every other descriptor of ours is close-on-exec.
    if (pid == 0) run_connection(fd, command, node);
    connections.push_back({pid, fd, node, who});
    say("node %d: caller %s connected", node, who.c_str());
}

void reap() {
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) return;
        for (size_t i = 0; i < connections.size(); ++i) {
            Connection &c = connections[i];
            if (c.pid != pid) continue;
            // Nothing of a connection outlives it.
            kill(-pid, SIGKILL);
            close(c.fd);
            if (WIFEXITED(status))
                say("node %d: caller %s gone, exit code %d", c.node, c.peer.c_str(), WEXITSTATUS(status));
            else
                say("node %d: caller %s gone, ended by signal %d", c.node, c.peer.c_str(), WTERMSIG(status));
            connections.erase(connections.begin() + static_cast<long>(i));
            break;
        }
    }
}

void drain_wake_pipe() {
    char buf[64];
    while (read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
}

// Hangs every caller up, gives the doors their grace, then kills what is
// left. Returns once no connection's process is running.
void stop_all() {
    if (!connections.empty()) say("hanging up %zu caller(s)", connections.size());
    for (const Connection &c : connections) shutdown(c.fd, SHUT_RDWR);
    auto deadline = std::chrono::steady_clock::now() + STOP_GRACE;
    while (!connections.empty() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{wake_pipe[0], POLLIN, 0};
        poll(&p, 1, 100);
        drain_wake_pipe();
        reap();
    }
    for (const Connection &c : connections) {
        say("node %d: still running; killed", c.node);
        kill(-c.pid, SIGKILL);
        kill(c.pid, SIGKILL);  // in case it had not made its group yet
    }
    for (const Connection &c : connections) {
        int status = 0;
        while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
        }
        close(c.fd);
    }
    connections.clear();
}

}  // namespace

int main(int argc, char **argv) {
    int arg = 1;
    long most = DEFAULT_NODES;
    if (arg < argc && std::strcmp(argv[arg], "--nodes") == 0) {
        if (arg + 1 >= argc || !parse_number(argv[arg + 1], 1, MOST_NODES, most)) usage();
        arg += 2;
    }
    long port = 0;
    if (arg + 1 >= argc || !parse_number(argv[arg], 0, 65535, port)) usage();
    std::vector<std::string> command(argv + arg + 1, argv + argc);

    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        say("cannot make a pipe: %s", std::strerror(errno));
        return 1;
    }
    install_handlers();
    long bound = 0;
    int listener = open_listener(port, bound);
    if (listener < 0) {
        say("cannot listen on 127.0.0.1:%ld: %s", port, std::strerror(errno));
        return 1;
    }
    say("listening on 127.0.0.1:%ld; connect with: telnet 127.0.0.1 %ld; Ctrl-C stops", bound, bound);

    while (!stop_requested) {
        pollfd p[2] = {{listener, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        int r = poll(p, 2, 1000);
        if (r < 0 && errno != EINTR) break;
        drain_wake_pipe();
        reap();
        if (!stop_requested && r > 0 && (p[0].revents & POLLIN)) accept_one(listener, command, static_cast<int>(most));
    }
    close(listener);
    stop_all();
    say("stopped");
    return 0;
}
