// Stored colour codes and macros, as a comment holds them, converted for a
// viewer and shown as the DISPLAY session shows them. A text without codes
// converts to itself; converted in two halves split anywhere but inside a
// code, it gives the two halves of the whole; and it never grows beyond its
// length times the widest thing one code becomes.
#include <algorithm>
#include <string>

#include "door/viewer.h"
#include "wall/codes.h"
#include "session/output.h"
#include "support/fuzz.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::screen_session();
    const std::string in = fuzz::c_text(data, size);
    const uint32_t h = fuzz::input_hash(data, size);
    // A viewer filled to the brim now and then, without terminators.
    copy_field(od_control.system_name, "The Quiet Harbour BBS");
    copy_field(od_control.sysop_name, "Sam Sysop");
    copy_field(od_control.user_name, "Ann Lee");
    copy_field(od_control.user_handle, h & 1 ? "Nightowl" : "");
    copy_field(od_control.user_location, "Tulsa, OK");
    if (h & 2) std::fill(std::begin(od_control.system_name), std::end(od_control.system_name), 'S');
    if (h & 4) std::fill(std::begin(od_control.user_handle), std::end(od_control.user_handle), 'H');
    od_control.user_sex = "MF\0x"[(h >> 3) % 4];

    const std::string whole = color_convert(in.c_str(), session_viewer());
    const size_t widest = std::max({sizeof od_control.system_name, sizeof od_control.user_handle,
                                    sizeof od_control.user_name, sizeof "`bright magenta`"});
    if (whole.size() > in.size() * widest) fuzz::finding("%zu characters became %zu", in.size(), whole.size());
    if (in.find('`') == std::string::npos && whole != in) fuzz::finding("a text without codes changed");

    size_t at = in.empty() ? 0 : (h >> 5) % (in.size() + 1);
    std::string head = in.substr(0, at), tail = in.substr(at);
    if (ends_in_open_code(head)) {
        head.pop_back();
        tail = in.substr(at - 1);
    }
    const std::string first = color_convert(head.c_str(), session_viewer());
    const std::string second = color_convert(tail.c_str(), session_viewer());
    if (first + second != whole) fuzz::finding("the halves split at %zu convert differently", at);

    od_printf("`bright green`%s\n\r", color_convert(in.c_str(), session_viewer()));
    fuzz::check_screen();
    return 0;
}
