// The form table is built once from the CP437 table, so both directions
// rest on the same 256 entries.
#include "platform/utf8.h"

#include <array>
#include <cstring>
#include <string>

#include "platform/cp437.h"

namespace {

// Translates between CP437 and UTF-8. Going out, each CP437 byte is looked up in a table of
// ready-made UTF-8 forms and copied whole. Coming in, a decoder owned by the caller is fed one
// byte at a time and gives a code point at a sequence's last byte. The in-place translation runs
// that decoder over the text twice, first to validate and then to write.
struct FormTable {
    std::array<Utf8Form, 256> forms{};
    FormTable() {
        for (int ch = 0; ch < 256; ++ch) {
            Utf8Form &f = forms[static_cast<size_t>(ch)];
            if (ch < 0x80) {
                f.length = 1;
                f.bytes[0] = static_cast<char>(ch);
                continue;
            }
            std::string s;
            utf8_append(s, cp437_to_unicode(static_cast<uint8_t>(ch)));
            f.length = static_cast<uint8_t>(s.size());
            std::memcpy(f.bytes, s.data(), s.size());
        }
    }
};

const FormTable &table() {
    static const FormTable t;
    return t;
}

Utf8Result more() { return {Utf8Step::more, 0}; }
Utf8Result invalid() { return {Utf8Step::invalid, 0}; }

Utf8Result begin(Utf8Decoder &d, uint8_t byte) {
    // Drops whatever sequence was pending; the other decoder fields need no reset, since a lead
    // byte sets them and nothing reads them while left is 0.
    d.left = 0;
    if (byte < 0x80) return {Utf8Step::character, byte};
    if (byte >= 0xC2 && byte <= 0xDF) {
        d.cp = byte & 0x1Fu;
        d.left = 1;
        d.least = 0x80;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        d.cp = byte & 0x0Fu;
        d.left = 2;
        d.least = 0x800;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        d.cp = byte & 0x07u;
        d.left = 3;
        d.least = 0x10000;
    } else {
        // A continuation byte with nothing to continue, C0, C1 (always
        // overlong) or F5 and above (beyond Unicode).
        return invalid();
    }
    return more();
}

}  // namespace

Utf8Result utf8_step(Utf8Decoder &d, uint8_t byte) {
    if (d.left == 0) return begin(d, byte);
    if ((byte & 0xC0) != 0x80) return begin(d, byte);
    d.cp = (d.cp << 6) | (byte & 0x3Fu);
    if (--d.left > 0) return more();
    const uint32_t cp = d.cp;
    // The length is known only from the lead byte, so overlong forms show up here: E0 80 80 gives
    // 0, below its least of 0x800, while E2 82 AC gives 0x20AC and passes.
    if (cp < d.least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid();
    return {Utf8Step::character, cp};
}

const Utf8Form &cp437_utf8_form(uint8_t ch) { return table().forms[ch]; }

size_t cp437_to_utf8(const char *in, size_t n, char *out, size_t room, size_t *taken) {
    const FormTable &t = table();
    size_t i = 0, o = 0;
    for (; i < n; ++i) {
        const Utf8Form &f = t.forms[static_cast<uint8_t>(in[i])];
        // A form is never split, so up to two bytes of room may stay unused, and *taken tells the
        // caller where to resume.
        if (o + f.length > room) break;
        std::memcpy(out + o, f.bytes, f.length);
        o += f.length;
    }
    *taken = i;
    return o;
}

bool utf8_text_to_cp437(char *text) {
    bool beyond_ascii = false;
    Utf8Decoder d;
    for (const char *p = text; *p != '\0'; ++p) {
        const uint8_t byte = static_cast<uint8_t>(*p);
        if (byte >= 0x80) beyond_ascii = true;
        // Read before the step, which changes left: utf8_step restarts silently on a broken
        // sequence, and only this shows that one was pending.
        const bool inside = d.left > 0;
        Utf8Result r = utf8_step(d, byte);
        if (r.step == Utf8Step::invalid) return false;
        if (inside && (byte & 0xC0) != 0x80) return false;  // a sequence broken off
    }
    if (!beyond_ascii || d.left > 0) return false;
    size_t out = 0;
    d = Utf8Decoder{};
    for (const char *p = text; *p != '\0'; ++p) {
        Utf8Result r = utf8_step(d, static_cast<uint8_t>(*p));
        if (r.step != Utf8Step::character) continue;
        const int ch = r.cp < 0x80 ? static_cast<int>(r.cp) : cp437_from_unicode(r.cp);
        // Writing in place is safe for the unread input: each character takes at least one byte
        // and yields exactly one, so out never passes p.
        text[out++] = ch > 0 ? static_cast<char>(ch) : '?';
    }
    text[out] = '\0';
    return true;
}
