// CHAIN.TXT, read and written back.
#include "bbsfiles/dropfiles/dropfiles.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::text_dropfile(data, size, read_chain);
}
