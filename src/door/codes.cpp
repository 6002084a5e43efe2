// Stored colour codes and macros.
//
// Comments keep the two-character codes their authors typed; this file turns
// them into colour sequences for od_printf and fills the macros in for
// whoever is looking, so one stored comment greets every viewer by name.
//
// The result lives in one buffer owned by this file and reused by every call,
// as the callers expect ("use it before the next call"). It grows instead of
// cutting: 80 characters of codes can expand to some three thousand (forty
// system names of 39 characters), and a comment must be shown whole. The
// buffer is never freed, so nothing that runs while the program ends can find
// it gone.
#include "door/codes.h"

#include <cstring>
#include <string>
#include <string_view>

#include "session/control.h"

namespace {

// A session-record text may have been filled without a terminator by some
// path we do not control; never read past its field.
template <size_t N>
std::string_view session_text(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

// What one code produces; empty for a character that is not a code.
std::string_view expansion(char code) {
    switch (code) {
    case '1': return "`blue`";
    case '2': return "`green`";
    case '3': return "`cyan`";
    case '4': return "`red`";
    case '5': return "`magenta`";
    case '6': return "`yellow`";
    case '7': return "`white`";
    case '8': return "`grey`";
    case '9': return "`bright blue`";
    case '0': return "`bright green`";
    case '!': return "`bright cyan`";
    case '@': return "`bright red`";
    case '#': return "`bright magenta`";
    case '$': return "`bright yellow`";
    case '%': return "`bright white`";
    case '*': return session_text(od_control.system_name);
    case '+':
        // The viewer's handle wins whatever RealNameDisplay says: the macro
        // greets the reader, it does not sign the comment.
        if (od_control.user_handle[0] != '\0') return session_text(od_control.user_handle);
        return session_text(od_control.user_name);
    case 'P': return od_control.user_sex == 'F' ? "her" : "his";
    case 'S':
        if (od_control.user_sex == 'F') return "girl";
        if (od_control.user_sex == 'M') return "guy";
        return "person";
    case 'T': return od_control.user_sex == 'F' ? "she" : "he";
    default: return {};
    }
}

std::string &out_buffer() {
    static std::string *out = [] {
        auto *s = new std::string;
        s->reserve(512);
        return s;
    }();
    return *out;
}

}  // namespace

const char *color_convert(const char *in) {
    std::string &out = out_buffer();
    out.clear();
    if (in == nullptr) return out.c_str();
    for (const char *p = in; *p != '\0'; ++p) {
        if (*p != '`') {
            out.push_back(*p);
            continue;
        }
        if (p[1] == '\0') break;  // a lone trailing backtick shows nothing
        ++p;
        out.append(expansion(*p));
    }
    return out.c_str();
}
