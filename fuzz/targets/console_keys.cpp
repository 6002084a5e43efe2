// What the sysop's terminal sends, decoded into keys. The console reads in
// pieces: it decodes what it has, leaves an unfinished sequence for the next
// read and, when nothing more comes, takes the rest as it stands, with room
// for only so many keys at a time. However the bytes are cut into reads and
// however little room there is, the keys must be those of all the bytes
// decoded at once.
#include <vector>

#include "platform/console_keys.h"
#include "support/harness.h"

namespace {

std::vector<uint16_t> decode_in_pieces(std::string_view all, bool utf8, uint32_t cuts) {
    std::vector<uint16_t> keys;
    std::string pending;
    size_t at = 0;
    auto take = [&](bool final) {
        for (;;) {
            uint16_t got[64];
            size_t room = 1 + cuts % 5, count = 99;
            size_t used = console_decode_keys(pending, utf8, !final, got, room, &count);
            if (used > pending.size()) fuzz::finding("%zu of %zu bytes used", used, pending.size());
            if (count > room) fuzz::finding("%zu keys in room for %zu", count, room);
            keys.insert(keys.end(), got, got + count);
            pending.erase(0, used);
            if (used == 0 || pending.empty()) return;
        }
    };
    while (at < all.size()) {
        size_t piece = 1 + cuts % 7;
        cuts = cuts * 1103515245u + 12345u;
        pending.append(all.substr(at, piece));
        at += piece < all.size() - at ? piece : all.size() - at;
        take(false);
    }
    take(true);
    if (!pending.empty()) fuzz::finding("%zu bytes were never decoded", pending.size());
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view all = fuzz::bytes(data, size);
    const uint32_t cuts = fuzz::input_hash(data, size);
    for (bool utf8 : {true, false}) {
        const std::vector<uint16_t> whole = console_decode(all, utf8);
        if (whole.size() > size) fuzz::finding("%zu bytes gave %zu keys", size, whole.size());
        if (decode_in_pieces(all, utf8, cuts) != whole)
            fuzz::finding("keys read in pieces differ from the whole (%s)", utf8 ? "UTF-8" : "8-bit");
    }
    return 0;
}
