// Between the terminal's characters and CP437.
#include "lqwall/text.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cstdio>

#include "platform/cp437.h"

namespace lqwall {

namespace {

// The door sets this byte as its attribute escape: shown to a caller, it
// and the byte after it turn into a colour change.
constexpr uint8_t ATTRIBUTE_ESCAPE = 0x80;

// The next code point of UTF-8 text at i, moving i past it; -1 for a
// malformed sequence (overlong forms and surrogates included).
long next_utf8(std::string_view s, size_t &i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t b = byte(i);
    if (b < 0x80) {
        ++i;
        return b;
    }
    int extra;
    uint32_t cp;
    uint32_t least;
    if ((b & 0xE0) == 0xC0) {
        extra = 1, cp = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2, cp = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3, cp = b & 0x07, least = 0x10000;
    } else {
        return -1;
    }
    if (i + static_cast<size_t>(extra) >= s.size()) return -1;
    for (int k = 1; k <= extra; ++k) {
        uint8_t c = byte(i + static_cast<size_t>(k));
        if ((c & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    i += static_cast<size_t>(extra) + 1;
    return static_cast<long>(cp);
}

std::string describe(uint32_t cp) {
    char text[32];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
    std::string shown;
    if (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0)) {
        shown = "\"";
        utf8_append(shown, cp);
        shown += "\" ";
    }
    return shown + "(" + text + ")";
}

// Whether a stored byte may go to callers as it is.
bool storable(uint8_t byte, uint32_t cp, std::string &problem) {
    if (byte < 0x20 || byte == 0x7F) {
        problem = "the character " + describe(cp) +
                  " is a control character in code page 437: the door would send it to callers as one";
        return false;
    }
    if (byte == ATTRIBUTE_ESCAPE) {
        problem = "the character " + describe(cp) +
                  " is byte 0x80 in code page 437, which the door takes as a colour escape";
        return false;
    }
    return true;
}

}  // namespace

Charset terminal_charset() {
    // The program's locale is never changed globally: only the character
    // set is asked for, from a locale object made for the purpose.
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return Charset::utf8;
    const char *codeset = nl_langinfo_l(CODESET, loc);
    Charset result = Charset::ascii;
    if (codeset == nullptr || strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0) {
        result = Charset::utf8;
    } else if (strcasecmp(codeset, "ANSI_X3.4-1968") == 0) {
        // The C locale: nobody chose it, and today's terminals are UTF-8.
        result = Charset::utf8;
    } else if (strcasecmp(codeset, "IBM437") == 0 || strcasecmp(codeset, "CP437") == 0) {
        result = Charset::cp437;
    }
    freelocale(loc);
    return result;
}

bool to_cp437(std::string_view typed, Charset from, std::string &stored, std::string &problem) {
    stored.clear();
    for (size_t i = 0; i < typed.size();) {
        uint8_t byte;
        uint32_t cp;
        if (from == Charset::cp437) {
            byte = static_cast<uint8_t>(typed[i++]);
            cp = cp437_to_unicode(byte);
        } else if (from == Charset::ascii) {
            byte = static_cast<uint8_t>(typed[i++]);
            cp = byte;
            if (byte >= 0x80) {
                problem = "the text is not ASCII, which is what this terminal's locale says it sends "
                          "(use a UTF-8 locale, such as LANG=C.UTF-8)";
                return false;
            }
        } else {
            long next = next_utf8(typed, i);
            if (next < 0) {
                problem = "the text is not valid UTF-8";
                return false;
            }
            cp = static_cast<uint32_t>(next);
            int mapped = cp == 0 ? -1 : cp437_from_unicode(cp);
            if (mapped < 0) {
                problem = "the character " + describe(cp) + " has no place in code page 437";
                return false;
            }
            byte = static_cast<uint8_t>(mapped);
        }
        if (!storable(byte, cp, problem)) return false;
        stored.push_back(static_cast<char>(byte));
    }
    return true;
}

std::string from_cp437(std::string_view stored, Charset to) {
    std::string out;
    out.reserve(stored.size());
    for (char ch : stored) {
        uint8_t byte = static_cast<uint8_t>(ch);
        switch (to) {
        case Charset::cp437: out.push_back(ch); break;
        case Charset::ascii: out.push_back(cp437_to_ascii(byte)); break;
        case Charset::utf8: utf8_append(out, cp437_to_unicode(byte)); break;
        }
    }
    return out;
}

std::string json_string(std::string_view utf8) {
    std::string out = "\"";
    for (char ch : utf8) {
        uint8_t b = static_cast<uint8_t>(ch);
        if (ch == '"') {
            out += "\\\"";
        } else if (ch == '\\') {
            out += "\\\\";
        } else if (b < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", b);
            out += esc;
        } else {
            out.push_back(ch);
        }
    }
    return out + "\"";
}

}  // namespace lqwall
