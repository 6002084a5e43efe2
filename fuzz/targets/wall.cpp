// LQUIP.DAT as any other tool may have left it. The wall reads as the
// file's whole records, byte for byte; each is shown as the DISPLAY session
// shows it; and a comment added to it leaves the newest seven whole records,
// the new one last, with no lock file or temporary file behind.
#include <cstring>
#include <vector>

#include "door/viewer.h"
#include "wall/codes.h"
#include "door/startup.h"
#include "wall/wall.h"
#include "session/output.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const TempDir &dir = fuzz::scratch();
    fuzz::screen_session();
    static const bool named = set_datafile_paths(dir.path().c_str());
    fuzz::require(named, "the data directory does not fit");
    dir.write("LQUIP.DAT", fuzz::bytes(data, size));

    constexpr size_t R = sizeof(LQUIPDATA);
    const std::vector<LQUIPDATA> wall = wall_read();
    if (wall.size() != size / R) fuzz::finding("%zu bytes read as %zu records", size, wall.size());
    for (size_t i = 0; i < wall.size(); ++i) {
        fuzz::require(std::memcmp(&wall[i], data + i * R, R) == 0, "a record differs from the file");
        auto name = field_cstr(wall[i].name);
        auto location = field_cstr(wall[i].location);
        auto comment = field_cstr(wall[i].buffer);
        od_printf("`bright cyan`%-36s %42s\n\r", name.data(), location.data());
        od_printf("`bright green`%s\n\r", color_convert(comment.data(), session_viewer()));
    }
    fuzz::check_screen();

    wall_state().current = LQUIPDATA{};
    copy_field(wall_state().current.name, "Ann Lee");
    copy_field(wall_state().current.location, "Tulsa, OK");
    copy_field(wall_state().current.buffer, "`9Hello`% from the fuzzer");
    fuzz::require(writeit().ok(), "a comment could not be added");
    const std::string after = dir.read("LQUIP.DAT");
    const size_t kept = wall.size() < WALL_RECORDS - 1 ? wall.size() : WALL_RECORDS - 1;
    if (after.size() != (kept + 1) * R) fuzz::finding("the new wall has %zu bytes", after.size());
    const size_t first = wall.size() - kept;
    for (size_t i = 0; i < kept; ++i)
        fuzz::require(std::memcmp(after.data() + i * R, &wall[first + i], R) == 0, "an old record changed");
    fuzz::require(std::memcmp(after.data() + kept * R, &wall_state().current, R) == 0, "the new record is not last");
    std::string left = fuzz::list_dir(dir.path());
    if (left != "LQUIP.DAT") fuzz::finding("left in the data directory: %s", left.c_str());
    return 0;
}
