// The door's wall and remarks: the storage of store.cpp on the files that
// paths.h names, with the working records the sessions fill.
#include "wall/wall.h"

#include <cstring>
#include <string_view>

#include "platform/clock.h"
#include "wall/paths.h"

LQUIPDATA current;
RANDATA cur_rand;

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
    const LQUIPDATA added = current;
    return wall_rewrite(datafile, [&added](std::vector<LQUIPDATA> &records) {
        records.push_back(added);
        return true;
    });
}

PickResult get_random() {
    current.buffer[0] = '\0';
    PickResult picked = remark_pick(randfile, clock_now(), cur_rand);
    if (picked.status == PickStatus::picked) set_text(current.buffer, field_text(cur_rand.buffer));
    return picked;
}

std::vector<LQUIPDATA> wall_read(StoreResult *why) {
    std::vector<LQUIPDATA> wall;
    StoreResult r = wall_load(datafile, wall);
    if (!r.ok()) wall.clear();
    if (why) *why = r;
    return wall;
}
