// LEAGUE.DAT as a league board reads it at the start of every transaction,
// whatever a crash, a disk or a hand left there: the reader refuses it with
// a reason, or gives a store within its bounds (seven entries, every field
// within its width) that the writer turns into text the reader takes back
// as the very same store.
#include "league/config.h"
#include "league/store.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text = fuzz::bytes(data, size);
    LeagueStore store;
    std::string why;
    if (!league_store_parse(text, store, why)) {
        fuzz::require(!why.empty(), "a refusal without a reason");
        return 0;
    }
    fuzz::require(store.wall.size() <= LEAGUE_WALL_MAX && store.last_read.size() <= LEAGUE_WALL_MAX &&
                      store.removed.size() <= LEAGUE_REMOVED_MAX && store.links.size() <= LEAGUE_LINKS_MAX,
                  "a store past its bounds was taken");
    for (const LeagueEntry &e : store.wall)
        fuzz::require(e.name.size() <= LEAGUE_NAME_MAX && e.location.size() <= LEAGUE_LOCATION_MAX &&
                          e.text.size() <= LEAGUE_TEXT_MAX && e.origin_name.size() <= LEAGUE_ORIGIN_NAME_MAX,
                      "an entry past its widths was taken");
    LeagueStore again;
    fuzz::require(league_store_parse(league_store_format(store), again, why) && again == store,
                  "the store does not read back as it is written");
    return 0;
}
