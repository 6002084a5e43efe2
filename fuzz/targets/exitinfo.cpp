// EXITINFO.BBS of any size: read beside a drop file, then written back with
// new session values. The write-back may touch only the bytes of the fields
// the session changes, at the offsets of the layout the size chose; every
// other byte goes back as it came.
#include <set>

#include "bbs/dropfile_record.h"
#include "bbsfiles/exitinfo.h"
#include "support/harness.h"

namespace {

struct Layout {
    size_t least;        // the smallest file of this layout
    size_t record;       // what the write-back writes
    std::set<size_t> changes;
};

// Largest first: the first layout whose least size the file reaches.
const Layout layouts[] = {
    {2363, 2363, {0x2B3, 0x2B4, 0x2D1, 0x2D2, 0x50D, 0x50E, 0x525, 0x7B4}},
    {1493, 1493, {0x175, 0x176, 0x183, 0x184, 0x1B3, 0x1B4, 0x1DB, 476 + 0x2C3}},
    {477, 644, {0x175, 0x176, 0x183, 0x184, 0x1B3, 0x1B4, 0x1C5}},
    {452, 476, {0x175, 0x176, 0x183, 0x184, 0x1B3, 0x1B4, 0x1DB}},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const TempDir &dir = fuzz::scratch();
    dir.write("EXITINFO.BBS", fuzz::bytes(data, size));
    fuzz::fresh_record();
    read_exitinfo(dir.path().c_str());
    fuzz::check_record_texts();

    const Layout *layout = nullptr;
    for (const Layout &l : layouts)
        if (layout == nullptr && size >= l.least) layout = &l;
    const bool kept = od_control.od_extended_info != 0;
    if (kept != (layout != nullptr)) fuzz::finding("a file of %zu bytes was %s", size, kept ? "kept" : "refused");
    if (!kept) return 0;

    // The session's own values, whatever they are.
    uint32_t h = fuzz::input_hash(data, size);
    od_control.user_timelimit = static_cast<int16_t>(h);
    od_control.user_time_used = static_cast<uint16_t>(h >> 7);
    od_control.user_security = static_cast<uint16_t>(h >> 13);
    od_control.user_wantchat = static_cast<uint8_t>(h >> 19);
    od_control.sysop_next = static_cast<uint8_t>(h >> 24);
    fuzz::require(write_exitinfo(), "the write-back of a record that was read failed");

    const std::string after = dir.read("EXITINFO.BBS");
    const size_t want_size = size > layout->record ? size : layout->record;
    if (after.size() != want_size)
        fuzz::finding("a record of %zu bytes was written back as %zu", size, after.size());
    for (size_t i = 0; i < after.size(); ++i) {
        const char before = i < size ? static_cast<char>(data[i]) : '\0';
        if (after[i] != before && layout->changes.count(i) == 0)
            fuzz::finding("the write-back of %zu bytes changed byte %zu", size, i);
    }
    return 0;
}
