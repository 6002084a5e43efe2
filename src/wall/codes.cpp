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
#include "wall/codes.h"

#include <string>
#include <string_view>

namespace {

// What one code produces; empty for a character that is not a code.
std::string_view expansion(char code, const Viewer &viewer) {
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
    case '*': return viewer.system_name;
    case '+':
        // The viewer's handle wins whatever RealNameDisplay says: the macro
        // greets the reader, it does not sign the comment.
        if (!viewer.handle.empty()) return viewer.handle;
        return viewer.name;
    case 'P': return viewer.sex == 'F' ? "her" : "his";
    case 'S':
        if (viewer.sex == 'F') return "girl";
        if (viewer.sex == 'M') return "guy";
        return "person";
    case 'T': return viewer.sex == 'F' ? "she" : "he";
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

const char *color_convert(const char *in, const Viewer &viewer) {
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
        out.append(expansion(*p, viewer));
    }
    return out.c_str();
}
