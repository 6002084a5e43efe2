// DOOR.SYS in its 52-, 31- and 5-line forms, read and written back.
#include "bbsfiles/dropfiles/dropfiles.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::text_dropfile(data, size, read_doorsys);
}
