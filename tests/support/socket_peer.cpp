// See socket_peer.h.
#include "support/socket_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
    // Clamped at zero because poll takes a negative timeout as wait forever.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Peer::~Peer() { close_now(); }

void Peer::close_now() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void Peer::send(std::string_view bytes) {
    size_t off = 0;
    // Bounds a stalled send: 1000 waits of up to 20 ms give up after about 20 seconds, and the
    // unsent rest is dropped without a report.
    for (int tries = 0; fd_ >= 0 && off < bytes.size() && tries < 1000; ++tries) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would
        // end the test program.
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n > 0) {
            off += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 20);
            continue;
        }
        return;
    }
}

void Peer::pump(int timeout_ms) {
    if (fd_ < 0 || eof_) return;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got_.append(buf, static_cast<size_t>(n));
    // A reset counts as the end just like an orderly shutdown; EAGAIN and EINTR leave the
    // connection open for the next pump.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) eof_ = true;
}

bool Peer::wait_for(std::string_view needle, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Searches everything since the last clear(), so a needle split across two reads still
    // matches.
    while (got_.find(needle) == std::string::npos) {
        if (eof_ || Clock::now() >= deadline) return got_.find(needle) != std::string::npos;
        pump(ms_left(deadline) < 20 ? ms_left(deadline) : 20);
    }
    return true;
}

// Bytes that arrive during the wait are kept for received().
bool Peer::wait_closed(int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!eof_ && Clock::now() < deadline) pump(20);
    return eof_;
}
