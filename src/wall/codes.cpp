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

#include "platform/utf8.h"

#include <array>
#include <string>
#include <string_view>

namespace {

struct ColourCode {
    char code;
    std::string_view sequence;  // as od_printf reads it
    uint8_t attribute;          // what that sequence sets
};

// One table for both outputs, so a code can never mean one colour in the
// session and another on the tool's terminal or the web page.
constexpr ColourCode colour_codes[] = {
    {'1', "`blue`", 0x01},          {'2', "`green`", 0x02},
    {'3', "`cyan`", 0x03},          {'4', "`red`", 0x04},
    {'5', "`magenta`", 0x05},       {'6', "`yellow`", 0x06},
    {'7', "`white`", 0x07},         {'8', "`grey`", 0x07},
    {'9', "`bright blue`", 0x09},   {'0', "`bright green`", 0x0A},
    {'!', "`bright cyan`", 0x0B},   {'@', "`bright red`", 0x0C},
    {'#', "`bright magenta`", 0x0D}, {'$', "`bright yellow`", 0x0E},
    {'%', "`bright white`", 0x0F},
};

// Where each code's entry is, worked out when the program is compiled, so
// a code is found at once and nothing is written when the program starts.
constexpr size_t NO_CODE = sizeof colour_codes / sizeof colour_codes[0];
constexpr std::array<uint8_t, 128> code_index = [] {
    std::array<uint8_t, 128> index{};
    for (uint8_t &i : index) i = NO_CODE;
    for (size_t i = 0; i < NO_CODE; ++i) index[static_cast<unsigned char>(colour_codes[i].code)] = static_cast<uint8_t>(i);
    return index;
}();

const ColourCode *colour_code(char code) {
    const unsigned char c = static_cast<unsigned char>(code);
    if (c >= code_index.size() || code_index[c] == NO_CODE) return nullptr;
    return &colour_codes[code_index[c]];
}

// What a macro produces; empty for a character that is no macro.
std::string_view macro_text(char code, const Viewer &viewer) {
    switch (code) {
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

// Walks a stored text: plain characters and macro texts go to text(),
// colour codes to colour(). A pair whose second character means nothing
// vanishes, and so does a lone trailing backtick.
// Plain characters go in runs, up to the next backtick.
template <typename Text, typename Colour>
void walk_codes(const char *in, const Viewer &viewer, Text &&text, Colour &&colour) {
    for (const char *p = in; *p != '\0'; ++p) {
        if (*p != '`') {
            const char *run = p;
            while (p[1] != '\0' && p[1] != '`') ++p;
            text(std::string_view(run, static_cast<size_t>(p - run + 1)));
            continue;
        }
        if (p[1] == '\0') break;
        ++p;
        if (const ColourCode *c = colour_code(*p))
            colour(*c);
        else
            text(macro_text(*p, viewer));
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
    walk_codes(
        in, viewer, [&out](std::string_view t) { out.append(t); },
        [&out](const ColourCode &c) { out.append(c.sequence); });
    return out.c_str();
}

void color_walk(const char *in, const Viewer &viewer, CodeSink &sink) {
    if (in == nullptr) return;
    walk_codes(
        in, viewer, [&sink](std::string_view t) { sink.text(t); },
        [&sink](const ColourCode &c) { sink.colour(c.code, c.sequence, c.attribute); });
}

std::vector<ShownRun> color_runs(const char *in, const Viewer &viewer, uint8_t start) {
    std::vector<ShownRun> runs;
    if (in == nullptr) return runs;
    uint8_t attribute = start;
    walk_codes(
        in, viewer,
        [&](std::string_view t) {
            if (t.empty()) return;
            if (runs.empty() || runs.back().attribute != attribute) runs.push_back({attribute, {}});
            runs.back().text.append(t);
        },
        [&](const ColourCode &c) { attribute = c.attribute; });
    return runs;
}

std::string color_plain(const char *in, const Viewer &viewer) {
    std::string out;
    for (const ShownRun &run : color_runs(in, viewer, 0x07)) out += run.text;
    return out;
}

std::string cp437_from_typed(std::string_view typed) {
    std::string name(typed);
    utf8_text_to_cp437(name.data());
    name.resize(std::char_traits<char>::length(name.c_str()));
    return name;
}
