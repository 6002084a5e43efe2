// What a telnet client sends, through the line's filter as the line reads
// it, in pieces the input decides, with answers gathered in a room the
// input decides. Data never grows, answers are whole three-byte commands
// within their room, and plain text gets through again after any noise.
// And the door's own output, doubled and read back by a fresh filter, is
// the data it was, with nothing to answer.
#include <cstring>
#include <vector>

#include "platform/telnet.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint32_t h = fuzz::input_hash(data, size);
    TelnetState state;
    if (h & 1) {
        uint8_t offer[TELNET_OFFER_SIZE];
        if (telnet_offer(state, offer, sizeof offer) != TELNET_OFFER_SIZE) fuzz::finding("no room for the offer");
    }
    std::vector<uint8_t> buf(data, data + size);
    size_t at = 0;
    while (at < size) {
        size_t piece = 1 + h % 97;
        h = h * 1103515245u + 12345u;
        if (piece > size - at) piece = size - at;
        std::vector<uint8_t> reply(64 + 8, 0xAA);
        const size_t room = h % 64;
        size_t reply_len = 0;
        const size_t kept = telnet_filter(state, buf.data() + at, piece, reply.data(), room, reply_len);
        if (kept > piece) fuzz::finding("%zu data bytes out of %zu", kept, piece);
        if (reply_len > room || reply_len % 3 != 0) fuzz::finding("answers of %zu bytes in room for %zu", reply_len, room);
        for (size_t i = 0; i < reply_len; i += 3)
            if (reply[i] != TELNET_IAC || reply[i + 1] < 251) fuzz::finding("an answer that is no option command");
        for (size_t i = room; i < reply.size(); ++i)
            if (reply[i] != 0xAA) fuzz::finding("an answer written past its room");
        at += piece;
    }

    // One byte ends an option, IAC SE a subnegotiation; then text is text.
    const uint8_t after[] = {'x', TELNET_IAC, 240, 'h', 'i'};
    uint8_t copy[sizeof after];
    std::memcpy(copy, after, sizeof after);
    uint8_t reply[16];
    size_t reply_len = 0;
    const size_t kept = telnet_filter(state, copy, sizeof copy, reply, sizeof reply, reply_len);
    if (kept < 2 || copy[kept - 2] != 'h' || copy[kept - 1] != 'i') fuzz::finding("the caller is still muted");

    std::vector<uint8_t> escaped(2 * size + 1);
    size_t used = 0;
    const size_t len = telnet_escape(data, size, escaped.data(), escaped.size(), used);
    if (used != size) fuzz::finding("%zu of %zu bytes escaped in room for all", used, size);
    TelnetState fresh;
    size_t answers = 0;
    const size_t back = telnet_filter(fresh, escaped.data(), len, reply, sizeof reply, answers);
    if (back != size || std::memcmp(escaped.data(), data, size) != 0 || answers != 0)
        fuzz::finding("doubled output read back as other data");
    return 0;
}
