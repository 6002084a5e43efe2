// The remarks' text form as a sysop may hand it to lqwall remarks import:
// every remark read is whole, within its 80 bytes, terminated, and holds
// nothing the door would send to callers as a control or a colour escape;
// a text made of them by export reads back as the same remarks.
#include <cstring>

#include "lqwall/remarks_text.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(fuzz::bytes(data, size));
    for (lqwall::Charset charset : {lqwall::Charset::utf8, lqwall::Charset::cp437}) {
        std::vector<RANDATA> records;
        std::vector<lqwall::RemarksProblem> problems;
        lqwall::parse_remarks_text(text, charset, records, problems);
        for (const RANDATA &r : records) {
            const char *end = static_cast<const char *>(std::memchr(r.buffer, '\0', sizeof r.buffer));
            fuzz::require(end != nullptr, "a remark without its terminator");
            fuzz::require(end != r.buffer, "an empty remark");
            for (const char *p = r.buffer; p < end; ++p) {
                const auto byte = static_cast<uint8_t>(*p);
                fuzz::require(byte >= 0x20 && byte != 0x7F && byte != 0x80, "a byte the door would not show as text");
            }
        }
        for (const lqwall::RemarksProblem &p : problems) fuzz::require(p.line >= 1, "a problem on no line");
        size_t lost = 0;
        const std::string back = lqwall::remarks_as_text(records, lost);
        std::vector<RANDATA> again;
        lqwall::parse_remarks_text(back, lqwall::Charset::utf8, again, problems);
        if (lost == 0) {
            fuzz::require(problems.empty(), "exported remarks do not import");
            fuzz::require(again.size() == records.size(), "exported remarks import as others");
            if (!records.empty())
                fuzz::require(std::memcmp(again.data(), records.data(), records.size() * sizeof(RANDATA)) == 0,
                              "exported remarks import as others");
        }
    }
    return 0;
}
