// A name as a BBS may write it into a drop file, taken as UTF-8 when it is
// valid UTF-8 beyond ASCII. The CP437 form is never longer than what was
// read, stays terminated within the field, and is kept as it is when read
// again; anything else is left byte for byte.
#include <cstring>
#include <string>

#include "platform/utf8.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A name field of the session record: 36 bytes, terminated.
    char field[36];
    const size_t n = size < sizeof field - 1 ? size : sizeof field - 1;
    std::memcpy(field, data, n);
    field[n] = '\0';
    const std::string before(field);
    const bool translated = utf8_text_to_cp437(field);
    const std::string after(field);
    if (!translated && after != before) fuzz::finding("a name left as it was changed");
    if (after.size() > before.size()) fuzz::finding("the CP437 form is longer than the UTF-8 one");
    if (translated && after.size() == before.size()) fuzz::finding("a translated name lost no byte");
    // A translated name is CP437 now; read again it must not change, unless
    // its bytes happen to be valid UTF-8 themselves.
    char again[36];
    std::memcpy(again, field, sizeof again);
    if (utf8_text_to_cp437(again) && std::strlen(again) > after.size())
        fuzz::finding("a second reading grew the name");
    return 0;
}
