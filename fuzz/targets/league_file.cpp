// The league file reader on whatever arrives in the mailer's inbound: it
// refuses the bytes with a reason, or gives an entry whose fields fit their
// widths and which the writer turns back into the very same bytes, so that
// nothing the reader takes is other than what a board could have sent.
// Every sender counts as a link here, so that every line before the HMAC
// check is walked; the fuzzer cannot forge the HMAC itself.
#include "league/leaguefile.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string secret = "s3cret";
    std::string_view bytes = fuzz::bytes(data, size);
    LeagueFile file;
    std::string why;
    LeagueRefusal r = league_file_read(bytes, [](const FtnAddress &) { return &secret; }, file, why);
    if (r != LeagueRefusal::None) {
        fuzz::require(!why.empty(), "a refusal without a reason");
        return 0;
    }
    const LeagueEntry &e = file.entry;
    fuzz::require(e.name.size() <= LEAGUE_NAME_MAX && e.location.size() <= LEAGUE_LOCATION_MAX &&
                      e.text.size() <= LEAGUE_TEXT_MAX && e.origin_name.size() <= LEAGUE_ORIGIN_NAME_MAX,
                  "a field past its width was taken");
    std::string again;
    fuzz::require(league_file_write(file, secret, again, why) && again == bytes,
                  "the reader took bytes the writer would not give");
    return 0;
}
