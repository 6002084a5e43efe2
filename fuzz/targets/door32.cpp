// DOOR32.SYS, read (never written back), and the line it names judged on
// this process's own descriptors.
#include "bbs/dropfile_record.h"
#include "bbsfiles/dropfiles/door32.h"
#include "bbsfiles/dropfiles/dropfiles.h"
#include "session/control.h"
#include "support/harness.h"

// Runs the input through read_door32, then checks that the line choice and the settled baud agree
// with the fields read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::text_dropfile(data, size, read_door32);
    if (od_control.od_info_type != INFO_DOOR32) return 0;
    for (bool serial_device : {false, true}) {
        // Descriptors 0 to 2 are the standard streams, so fd 2 chosen as Door32Way::descriptor is
        // a finding.
        Door32Line line = door32_line(opened_dropfile().door32, serial_device);
        if ((line.way == Door32Way::descriptor) != (line.fd >= 3)) fuzz::finding("a line on descriptor %d", line.fd);
    }
    DropFile &d = opened_dropfile();
    door32_settle(d);
    // Both must hold for baud 0: comm type 0 with rate 9600 must settle to a nonzero baud.
    if ((d.baud == 0) != (d.door32.comm_type == 0 && d.door32.rate == 0))
        fuzz::finding("local is comm type 0 and rate 0 only");
    return 0;
}
