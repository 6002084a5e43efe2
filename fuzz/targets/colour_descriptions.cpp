// Colour descriptions, as a setting's value and inside formatted text. A
// description's colour does not depend on the case of its words; with the
// delimiter in force it ends at the first delimiter and means what the text
// before it means; and the whole input, printed as formatted text with the
// door's delimiter and attribute escape, stays on the screen.
#include <cctype>
#include <cstring>
#include <string>

#include "session/output.h"
#include "support/harness.h"

namespace {

uint8_t colour_of(const std::string &text, char check) {
    session_state().colour_check_char = check;
    uint8_t attr = od_colour_config(text.c_str());
    session_state().colour_check_char = 0;
    return attr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::screen_session();
    const std::string text = fuzz::c_text(data, size);

    const uint8_t attr = colour_of(text, 0);
    if (colour_end_pos != nullptr && std::strlen(colour_end_pos) != 0) fuzz::finding("a setting's description ended early");
    std::string upper = text, lower = text;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (colour_of(upper, 0) != attr || colour_of(lower, 0) != attr) fuzz::finding("the case of the words changed the colour");

    const char delimiter = od_control.od_colour_delimiter;
    session_state().colour_check_char = delimiter;
    const uint8_t delimited = od_colour_config(text.c_str());
    const char *end = colour_end_pos;
    session_state().colour_check_char = 0;
    const size_t stop = text.find(delimiter);
    const size_t want = stop == std::string::npos ? text.size() : stop;
    if (end != text.c_str() + want) fuzz::finding("a description did not end at its delimiter");
    if (delimited != colour_of(text.substr(0, want), 0)) fuzz::finding("what follows the delimiter changed the colour");

    od_printf("%s", text.c_str());
    fuzz::check_screen();
    return 0;
}
