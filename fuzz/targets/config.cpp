// LQUIP.CFG as the opening reads it, with the door's own keyword hook
// behind a check of what the reader hands it: a keyword of at most 32
// characters without blanks, one the reader does not know itself, and a
// value without line ends or comment.
#include <cstring>

#include "bbsfiles/settings.h"
#include "door/startup.h"
#include "support/harness.h"

namespace {

void checking_hook(char *keyword, char *options) {
    size_t len = strnlen(keyword, 64);
    if (len > 32) fuzz::finding("a keyword of %zu characters reached the hook", len);
    if (std::strpbrk(keyword, " \t") != nullptr) fuzz::finding("a keyword with a blank reached the hook");
    if (std::strpbrk(options, "\r\n;") != nullptr) fuzz::finding("a line end or comment reached the hook");
    if (settings_keyword_index(keyword) >= 0 || settings_keyword_ignored(keyword))
        fuzz::finding("the known keyword %s reached the hook", keyword);
    custom_line_function(keyword, options);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view input = fuzz::bytes(data, size);
    if (fuzz::names_system_directory(input)) return -1;
    fuzz::read_settings(input, "", checking_hook);
    return 0;
}
