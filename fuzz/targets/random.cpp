// RANDOM.DAT as any other tool may have left it: the pick is the text of
// one of its whole records, up to its first zero or 80 characters, and
// terminated; a file without a whole record gives an empty text.
#include <cstring>

#include "door/startup.h"
#include "wall/wall.h"
#include "platform/clock.h"
#include "support/harness.h"

namespace {
uint32_t now_value;
uint32_t fake_now() { return now_value; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool named = set_datafile_paths(fuzz::scratch().path().c_str());
    fuzz::require(named, "the data directory does not fit");
    fuzz::scratch().write("RANDOM.DAT", fuzz::bytes(data, size));
    // The pick follows the clock; the input chooses the moment.
    now_value = fuzz::input_hash(data, size);
    clock_set_source(fake_now);

    std::memset(wall_state().current.buffer, 'x', sizeof wall_state().current.buffer);
    fuzz::require(get_random().status != PickStatus::busy, "the remarks' lock could not be had");
    clock_set_source(nullptr);
    fuzz::require(std::memchr(wall_state().current.buffer, '\0', sizeof wall_state().current.buffer) != nullptr, "the remark has no terminator");

    constexpr size_t R = sizeof(RANDATA);
    const std::string_view got(wall_state().current.buffer);
    if (size < R) {
        fuzz::require(got.empty(), "a remark from a file without a whole record");
        return 0;
    }
    for (size_t at = 0; at + R <= size; at += R) {
        const char *record = reinterpret_cast<const char *>(data + at);
        if (std::memcmp(record, &wall_state().cur_rand, R) == 0 && got == std::string_view(record, strnlen(record, R - 1)))
            return 0;
    }
    fuzz::finding("the remark is none of the file's records");
}
