// The door's wall and remarks: the storage of store.cpp on the files that
// paths.h names, with the working records the sessions fill.
#include "wall/wall.h"

#include <cstring>
#include <string_view>

#include "platform/clock.h"
#include "wall/paths.h"


namespace {

// Copies a stored text into a field, within the field, always terminated.
template <size_t N>
void set_text(char (&field)[N], std::string_view text) {
    size_t len = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), len);
    std::memset(field + len, 0, N - len);
}

}  // namespace

StoreResult writeit() {
    const LQUIPDATA added = wall_state().current;
    return wall_rewrite(wall_paths().datafile, [&added](std::vector<LQUIPDATA> &records) {
        records.push_back(added);
        return true;
    });
}

PickResult get_random() {
    wall_state().current.buffer[0] = '\0';
    PickResult picked = remark_pick(wall_paths().randfile, clock_now(), wall_state().cur_rand);
    if (picked.status == PickStatus::picked) set_text(wall_state().current.buffer, field_text(wall_state().cur_rand.buffer));
    return picked;
}

std::vector<LQUIPDATA> wall_read(StoreResult *why) {
    std::vector<LQUIPDATA> wall;
    StoreResult r = wall_load(wall_paths().datafile, wall);
    if (!r.ok()) wall.clear();
    if (why) *why = r;
    return wall;
}
