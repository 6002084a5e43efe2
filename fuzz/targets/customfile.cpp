// The custom drop file with the LQUIP.CFG lines that describe it. The input
// is the configuration, a form feed, then the file itself, which is found
// as CUSTOM.TXT in the drop-file directory. Names are appended to line by
// line; after the reading they must still fit the widths the drop files
// allow (35 characters for the caller, 39 for the sysop).
#include <cstring>

#include "door/startup.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view input = fuzz::bytes(data, size);
    if (fuzz::names_system_directory(input)) return -1;
    size_t split = input.find('\f');
    std::string_view settings = input.substr(0, split);
    std::string_view file = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    fuzz::read_settings(settings, file, custom_line_function);
    if (std::strlen(od_control.user_name) > 35) fuzz::finding("the caller's name is longer than 35 characters");
    if (std::strlen(od_control.sysop_name) > 39) fuzz::finding("the sysop's name is longer than 39 characters");
    return 0;
}
