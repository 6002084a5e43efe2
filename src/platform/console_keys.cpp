// The key decoder: escape sequences of xterm, VT100/VT220, rxvt and the Linux
// console, Alt as an Esc prefix or the meta bit, UTF-8 characters. Sequences
// it does not know (mouse reports, status replies) are swallowed whole rather
// than typed as stray characters.
#include "platform/console_keys.h"

#include "platform/cp437.h"
#include "platform/erase_key.h"

namespace {

// PC scan codes of the letters A..Z.
constexpr uint8_t LETTER_SCAN[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

uint16_t function_key(int n) {  // 1..12
    if (n >= 1 && n <= 10) return static_cast<uint16_t>(PCKEY_F1 + ((n - 1) << 8));
    if (n == 11) return PCKEY_F11;
    if (n == 12) return PCKEY_F12;
    return 0;
}

// Final byte of a CSI or SS3 sequence that names a key by itself.
uint16_t letter_key(unsigned char f) {
    switch (f) {
    case 'A': return PCKEY_UP;
    case 'B': return PCKEY_DOWN;
    case 'C': return PCKEY_RIGHT;
    case 'D': return PCKEY_LEFT;
    case 'H': return PCKEY_HOME;
    case 'F': return PCKEY_END;
    case 'P': return function_key(1);
    case 'Q': return function_key(2);
    case 'R': return function_key(3);
    case 'S': return function_key(4);
    case 'Z': return PCKEY_BACKTAB;
    default: return 0;
    }
}

uint16_t tilde_key(int n) {
    switch (n) {
    case 1: case 7: return PCKEY_HOME;
    case 2: return PCKEY_INSERT;
    case 3: return PCKEY_DELETE;
    case 4: case 8: return PCKEY_END;
    case 5: return PCKEY_PGUP;
    case 6: return PCKEY_PGDN;
    case 11: case 12: case 13: case 14: case 15: return function_key(n - 10);
    case 17: case 18: case 19: case 20: case 21: return function_key(n - 11);
    case 23: case 24: return function_key(n - 12);
    default: return 0;
    }
}

// SS3 (Esc O) finals: cursor and function keys, and the keypad in
// application mode, which types its characters.
uint16_t ss3_key(unsigned char f) {
    if (uint16_t k = letter_key(f)) return k;
    if (f >= 'p' && f <= 'y') return static_cast<uint16_t>('0' + (f - 'p'));
    switch (f) {
    case 'M': return PCKEY_ENTER;
    case 'j': return '*';
    case 'k': return '+';
    case 'l': return ',';
    case 'm': return '-';
    case 'n': return '.';
    case 'o': return '/';
    case 'X': return '=';
    default: return 0;
    }
}

// Length of the UTF-8 sequence that lead begins, 0 when it begins none.
size_t utf8_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

enum class Step { key, none, incomplete };

struct Decoded {
    Step step;
    size_t used;
    uint16_t key;
};

// A CSI sequence after Esc [ at position i (the byte after '[').
Decoded decode_csi(std::string_view b, size_t i, size_t start) {
    size_t n = b.size();
    if (i < n && b[i] == '[') {
        // The Linux console's F1..F5: Esc [ [ A..E.
        if (i + 1 >= n) return {Step::incomplete, 0, 0};
        unsigned char f = static_cast<unsigned char>(b[i + 1]);
        uint16_t k = (f >= 'A' && f <= 'E') ? function_key(f - 'A' + 1) : 0;
        return {k ? Step::key : Step::none, i + 2 - start, k};
    }
    int first = -1;
    bool private_params = false;
    size_t j = i;
    for (; j < n; ++j) {
        unsigned char c = static_cast<unsigned char>(b[j]);
        if (c >= 0x30 && c <= 0x3F) {
            if (is_digit(c)) {
                if (first < 0) first = 0;
                if (first < 1000) first = first * 10 + (c - '0');
            } else if (c == ';') {
                if (first < 0) first = 1;
                // Later parameters are modifiers; only the first names a key.
                for (++j; j < n && static_cast<unsigned char>(b[j]) >= 0x30 &&
                          static_cast<unsigned char>(b[j]) <= 0x3F;
                     ++j) {
                }
                --j;
            } else {
                private_params = true;
            }
            continue;
        }
        if (c >= 0x20 && c <= 0x2F) {
            private_params = true;
            continue;
        }
        break;
    }
    if (j >= n) return {Step::incomplete, 0, 0};
    unsigned char f = static_cast<unsigned char>(b[j]);
    size_t used = j + 1 - start;
    if (f < 0x40 || f > 0x7E) {
        // Not a sequence after all: the Esc and '[' stand for themselves and
        // decoding resumes at the byte that broke it.
        return {Step::none, 0, 0};
    }
    if (private_params) return {Step::none, used, 0};
    uint16_t k = f == '~' ? tilde_key(first < 0 ? 0 : first) : letter_key(f);
    return {k ? Step::key : Step::none, used, k};
}

// One key at position i.
Decoded decode_one(std::string_view b, size_t i, bool utf8, bool more_may_follow) {
    size_t n = b.size();
    unsigned char c = static_cast<unsigned char>(b[i]);
    if (c == 0x1B) {
        if (i + 1 >= n) return more_may_follow ? Decoded{Step::incomplete, 0, 0} : Decoded{Step::key, 1, PCKEY_ESC};
        unsigned char next = static_cast<unsigned char>(b[i + 1]);
        if (next == '[') {
            Decoded d = decode_csi(b, i + 2, i);
            if (d.step == Step::incomplete && more_may_follow) return d;
            if (d.step == Step::incomplete || (d.step == Step::none && d.used == 0))
                return {Step::key, 1, PCKEY_ESC};
            return d;
        }
        if (next == 'O') {
            if (i + 2 >= n) {
                if (more_may_follow) return {Step::incomplete, 0, 0};
                return {Step::key, 2, pckey_alt('O')};
            }
            uint16_t k = ss3_key(static_cast<unsigned char>(b[i + 2]));
            return {k ? Step::key : Step::none, 3, k};
        }
        if (uint16_t k = pckey_alt(static_cast<char>(next))) return {Step::key, 2, k};
        // Esc before anything else is Esc; the next byte is decoded by itself.
        return {Step::key, 1, PCKEY_ESC};
    }
    if (c == 0x7F) return {Step::key, 1, erase_key_normal(c)};  // the Backspace key
    if (c < 0x80) return {Step::key, 1, c};

    if (utf8) {
        size_t len = utf8_length(c);
        if (len) {
            if (i + len > n) {
                bool continuations = true;
                for (size_t k = i + 1; k < n; ++k)
                    if ((static_cast<unsigned char>(b[k]) & 0xC0) != 0x80) continuations = false;
                if (continuations && more_may_follow) return {Step::incomplete, 0, 0};
            } else {
                uint32_t cp = c & (0xFF >> (len + 1));
                bool valid = true;
                for (size_t k = 1; k < len; ++k) {
                    unsigned char cc = static_cast<unsigned char>(b[i + k]);
                    if ((cc & 0xC0) != 0x80) valid = false;
                    cp = (cp << 6) | (cc & 0x3F);
                }
                // Overlong forms and surrogates are no characters.
                if (valid && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                              (cp >= 0xD800 && cp <= 0xDFFF)))
                    valid = false;
                if (valid) {
                    int pc = cp437_from_unicode(cp);
                    if (pc < 0) return {Step::none, len, 0};
                    return {Step::key, len, static_cast<uint16_t>(pc)};
                }
            }
        }
    }
    // The meta bit: Alt with the key's own character.
    if (uint16_t k = pckey_alt(static_cast<char>(c & 0x7F))) return {Step::key, 1, k};
    return {Step::key, 1, c};
}

}  // namespace

uint16_t pckey_alt(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (is_letter(c)) return static_cast<uint16_t>(LETTER_SCAN[(c | 0x20) - 'a'] << 8);
    if (c == '0') return 0x8100;
    if (c >= '1' && c <= '9') return static_cast<uint16_t>((0x78 + (c - '1')) << 8);
    return 0;
}

size_t console_decode_keys(std::string_view bytes, bool utf8, bool more_may_follow, uint16_t *keys,
                           size_t max_keys, size_t *count) {
    size_t i = 0, k = 0;
    while (i < bytes.size() && k < max_keys) {
        Decoded d = decode_one(bytes, i, utf8, more_may_follow);
        if (d.step == Step::incomplete) break;
        if (d.step == Step::key) keys[k++] = d.key;
        i += d.used;
    }
    if (count) *count = k;
    return i;
}

std::vector<uint16_t> console_decode(std::string_view bytes, bool utf8) {
    std::vector<uint16_t> out(bytes.size());
    size_t count = 0;
    console_decode_keys(bytes, utf8, false, out.data(), out.size(), &count);
    out.resize(count);
    return out;
}
