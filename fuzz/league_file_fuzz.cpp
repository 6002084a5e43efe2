// libFuzzer target for the league file reader: whatever bytes arrive in the
// inbound, the reader refuses them with a reason or gives an entry whose
// fields fit their widths, and what it accepts the writer gives back byte
// for byte.
//
// Build and run it with clang beside the other targets:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//       fuzz/league_file_fuzz.cpp src/league/address.cpp src/league/text.cpp \
//       src/league/leaguefile.cpp -lcrypto -o build/league_file_fuzz
//   build/league_file_fuzz -max_len=9000 fuzz/corpus/league_file
// A seed corpus: tests/fixtures/league/*.lqf.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "league/leaguefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string secret = "s3cret";
    std::string_view bytes(reinterpret_cast<const char *>(data), size);
    LeagueFile file;
    std::string why;
    // Every sender is a link here, so that the HMAC check is reached; the
    // fuzzer cannot forge it, but it does walk every line before it.
    LeagueRefusal r = league_file_read(bytes, [](const FtnAddress &) { return &secret; }, file, why);
    if (r == LeagueRefusal::None) {
        const LeagueEntry &e = file.entry;
        if (e.name.size() > LEAGUE_NAME_MAX || e.location.size() > LEAGUE_LOCATION_MAX ||
            e.text.size() > LEAGUE_TEXT_MAX || e.origin_name.size() > LEAGUE_ORIGIN_NAME_MAX)
            std::abort();
        std::string again;
        if (!league_file_write(file, secret, again, why) || again != bytes) std::abort();
    } else if (why.empty()) {
        std::abort();
    }
    return 0;
}
