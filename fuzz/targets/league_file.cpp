// The league file reader on whatever arrives in the mailer's inbound, past
// every signature: before the reader sees the input, each entry and removal
// block in it is signed anew with the key the member list gives its
// signer, and the file's HMAC is made anew, so that the fuzzer's bytes reach
// the checks of the entries' fields and not only the HMAC's and the
// signatures'. The reader refuses a file with a reason, or gives entries
// within their widths and free of bytes a terminal acts on, each verified;
// a file with nothing refused in it is what the writer makes of the result,
// byte for byte. What it gives then goes through the store's merge and
// removal, whose text form must read back as written.
#include <algorithm>
#include <vector>

#include "league/crypto.h"
#include "league/leaguefile.h"
#include "league/store.h"
#include "league/text.h"
#include "support/harness.h"

namespace {

const std::string kSecret = "s3cret";
// RFC 8032's first test key: the signer of lquip-league(5)'s example,
// which is this target's seed.
const char kSeed[] = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";

const unsigned char *seed() {
    static unsigned char s[LEAGUE_SEED_BYTES];
    static const bool ok = league_base64_parse(kSeed, s, sizeof s);
    fuzz::require(ok, "the seed does not read");
    return s;
}

// Every board one key, 2:5020/3 a moderator.
const LeagueMemberList &members() {
    static const LeagueMemberList list = [] {
        unsigned char pub[LEAGUE_PUBLIC_BYTES];
        league_public_key(seed(), pub);
        std::string text;
        for (const char *a : {"2:5020/1", "2:5020/2", "32767:32767/32767.32767"})
            text += std::string(a) + " " + league_base64(pub, sizeof pub) + " board B\n";
        text += "2:5020/3 " + league_base64(pub, sizeof pub) + " moderator M\n";
        return league_members_parse(text);
    }();
    return list;
}

std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(at));
            break;
        }
        lines.emplace_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// The input with every block's signature line and the HMAC made anew.
std::string signed_anew(std::string_view input) {
    std::vector<std::string> lines = split(input);
    const bool whole = input.size() >= 2 && input.substr(input.size() - 2) == "\r\n";
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool entry = lines[i].rfind("Entry: ", 0) == 0, removal = lines[i].rfind("Removal: ", 0) == 0;
        const size_t count = entry ? 6 : removal ? 3 : 0;
        if (count == 0 || i + count >= lines.size() || lines[i + count].rfind("Signature:", 0) != 0) continue;
        std::string message = entry ? "LQUIP-LEAGUE-ENTRY 2\r\n" : "LQUIP-LEAGUE-REMOVAL 2\r\n";
        for (size_t k = 0; k < count; ++k) message += lines[i + k] + "\r\n";
        unsigned char sig[LEAGUE_SIGNATURE_BYTES];
        if (league_sign(seed(), message, sig)) lines[i + count] = "Signature: " + league_base64(sig, sizeof sig);
        i += count;
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i + 1 == lines.size() && lines[i].rfind("HMAC-SHA256: ", 0) == 0) {
            out += "HMAC-SHA256: " + league_hmac(kSecret, out) + (whole ? "\r\n" : "");
            return out;
        }
        out += lines[i] + (i + 1 < lines.size() || whole ? "\r\n" : "");
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > LEAGUE_FILE_MAX + 64) return 0;
    const std::string bytes = signed_anew(fuzz::bytes(data, size));
    LeagueFile file;
    std::vector<LeagueItemRefusal> refused;
    std::string why;
    LeagueRefusal r = league_file_read(bytes, [](const FtnAddress &) { return &kSecret; }, members(), file, refused,
                                       why);
    if (r != LeagueRefusal::None) {
        fuzz::require(!why.empty(), "a refusal without a reason");
        return 0;
    }
    for (const LeagueItemRefusal &item : refused)
        fuzz::require(!item.what.empty() && !item.why.empty(), "an entry refused without naming it and why");
    for (const LeagueEntry &e : file.entries) {
        fuzz::require(league_entry_fault(e).empty(), "an entry with a fault was taken");
        const LeagueMember *m = members().find(e.id.origin);
        fuzz::require(m && league_verify(m->key.data(), league_entry_signed(e),
                                         reinterpret_cast<const unsigned char *>(e.signature.data())),
                      "an entry was taken whose signature its origin's key does not give");
    }
    if (refused.empty()) {
        std::string again;
        fuzz::require(league_file_write(file, kSecret, again, why) && again == bytes,
                      "the reader took bytes the writer would not give");
    }
    LeagueStore store;
    for (const LeagueRemoval &rm : file.removals) league_apply_removal(store, rm);
    for (const LeagueEntry &e : file.entries) league_merge(store, e);
    fuzz::require(store.wall.size() <= LEAGUE_WALL_MAX && store.removed.size() <= LEAGUE_REMOVED_MAX,
                  "the store grew past its bounds");
    const std::string text = league_store_format(store);
    LeagueStore back;
    fuzz::require(league_store_parse(text, back, why) && back == store, "the store does not read back as written");
    return 0;
}
