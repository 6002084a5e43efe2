// DOOR32.SYS: what it says of the caller's line, and the line chosen from
// it. The reader itself is with the others (dropfiles.h).
#pragma once
#include <cstdint>

// What the last DOOR32.SYS read said of the line.
struct Door32 {
    long comm_type = 0;   // 0 local, 1 serial, 2 telnet
    long handle = -1;     // -1 also for an empty line
    uint32_t rate = 0;    // as the file gives it
};
// What the DOOR32.SYS read last said, for the opening of the line.
struct Door32State {
    Door32 door32_said;
};
inline Door32State &door32_state() {
    static Door32State state{};
    return state;
}

enum class Door32Way : uint8_t {
    local,           // no line: comm type 0 and rate 0
    stdio,           // standard input and output
    descriptor,      // the inherited descriptor fd, both ways
    serial_device,   // SerialDevice of LQUIP.CFG
};
struct Door32Line {
    Door32Way way;
    int fd;          // for descriptor; -1 otherwise
};

// The caller's line as the file says, judged on this process's open
// descriptors. serial_device_set: LQUIP.CFG names a SerialDevice.
Door32Line door32_line(bool serial_device_set);

// Makes the session record say what the file says of local and remote,
// whatever was read after it: baud 0 and no port for a local caller, the
// file's rate (or a stand-in for 0) for a remote one.
void door32_settle();
