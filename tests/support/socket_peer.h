// The caller's end of a connection that the door was handed as a socket:
// what arrived so far, and whether the door's side shut it down, read the
// way a terminal program reads.
#pragma once

#include <string>
#include <string_view>

// One end of a connection: what arrived so far, and whether the other side
// is gone.
class Peer {
public:
    explicit Peer(int fd) : fd_(fd) {}
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    int fd() const { return fd_; }
    void send(std::string_view bytes);
    bool wait_for(std::string_view needle, int timeout_ms = 5000);
    // True once the other side has shut the connection down (end of file).
    bool wait_closed(int timeout_ms = 5000);
    const std::string &received() const { return got_; }
    void clear() { got_.clear(); }
    void close_now();

private:
    void pump(int timeout_ms);
    int fd_;
    bool eof_ = false;
    std::string got_;
};
