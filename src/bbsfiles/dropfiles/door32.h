// DOOR32.SYS: what it says of the caller's line, and the line chosen from
// it. The reader itself is with the others (dropfiles.h).
#pragma once
#include <cstdint>

#include "bbsfiles/dropfiles/fields.h"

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

// The caller's line as the file said, judged on this process's open
// descriptors. serial_device_set: LQUIP.CFG names a SerialDevice.
Door32Line door32_line(const Door32 &said, bool serial_device_set);

// Makes the fields say what the file said of local and remote, whatever
// was read after it: baud 0 and no port for a local caller, the file's
// rate (or a stand-in for 0) for a remote one.
void door32_settle(DropFile &d);
