// The entry store and the merge; see store.h.
#include "league/store.h"

#include <algorithm>

#include "league/config.h"
#include "league/text.h"

namespace {

// Keeps the league's comments in memory as a wall of the newest seven, and turns the whole store
// into text and back. Comments come in through league_merge, which refuses ids on the wall or
// among the removed, and keys at or below the floor; what falls off the wall or out of the removed
// list raises that floor, so late copies stay out. league_store_format writes the sections in the
// one order league_store_parse accepts. Nothing here touches the disk, so a caller must save the
// store after a change for it to last.
constexpr std::string_view MAGIC = "LQUIP-LEAGUE-STORE 1";

bool key_less(const LeagueEntry &a, const LeagueEntry &b) { return a.key() < b.key(); }

void prune_removed(LeagueStore &store) {
    if (!store.floor) return;
    const LeagueKey floor = *store.floor;
    std::erase_if(store.removed, [&](const LeagueKey &k) { return k <= floor; });
}

// The floor only ever rises; lowering it would let displaced comments back in.
void raise_floor(LeagueStore &store, const LeagueKey &key) {
    if (!store.floor || *store.floor < key) store.floor = key;
}

// --- the text form --------------------------------------------------------

std::string key_text(const LeagueKey &k) {
    return league_time_format(k.posted) + " " + league_id_format(k.id);
}

bool parse_key(std::string_view text, LeagueKey &k) {
    size_t a = text.find(' ');
    if (a == std::string_view::npos || !league_time_parse(text.substr(0, a), k.posted)) return false;
    text.remove_prefix(a + 1);
    size_t b = text.find(' ');
    if (b == std::string_view::npos || !ftn_parse(text.substr(0, b), k.id.origin)) return false;
    return league_parse_u64(text.substr(b + 1), LEAGUE_SERIAL_MAX, k.id.serial) && k.id.serial != 0;
}

void put_field(std::string &out, std::string_view key, const std::string &value) {
    std::string v;
    league_escape(value, v);
    league_put_line(out, key, v);
}

void put_record(std::string &out, const LeagueRecord &r) {
    put_field(out, "Name", r.name);
    put_field(out, "Location", r.location);
    put_field(out, "Text", r.text);
}

void put_fields(std::string &out, const LeagueEntry &e) {
    put_field(out, "Origin", e.origin_name);
    put_record(out, league_record_of(e));
}

// Walks the body's lines with one key expected at a time. at_ moves only when the key fits, while
// tried_ stays on the line last looked at, so that a value refused after its line was taken is
// still reported under its own number. It holds a reference, so the vector must outlive it.
class Reader {
public:
    explicit Reader(const std::vector<std::string_view> &lines) : lines_(lines) {}
    bool done() const { return at_ >= lines_.size(); }
    // The line (from 1, within the body) that the last take looked at.
    size_t line() const { return tried_ + 1; }
    bool take(std::string_view key, std::string_view &value) {
        tried_ = at_;
        if (done() || !league_take_value(lines_[at_], key, value)) return false;
        ++at_;
        return true;
    }
    bool peek(std::string_view key) const {
        std::string_view v;
        return !done() && league_take_value(lines_[at_], key, v);
    }
    bool take_field(std::string_view key, size_t max, std::string &out) {
        std::string_view v;
        return take(key, v) && league_unescape(v, out) && out.size() <= max;
    }
    bool take_record(std::string &name, std::string &location, std::string &text) {
        return take_field("Name", LEAGUE_NAME_MAX, name) && take_field("Location", LEAGUE_LOCATION_MAX, location) &&
               take_field("Text", LEAGUE_TEXT_MAX, text);
    }
    bool take_fields(LeagueEntry &e) {
        return take_field("Origin", LEAGUE_ORIGIN_NAME_MAX, e.origin_name) && take_record(e.name, e.location, e.text);
    }

private:
    const std::vector<std::string_view> &lines_;
    size_t at_ = 0, tried_ = 0;
};

}  // namespace

std::vector<LeagueEntry> league_newest_seven(std::vector<LeagueEntry> entries) {
    std::sort(entries.begin(), entries.end(), key_less);
    if (entries.size() > LEAGUE_WALL_MAX)
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(LEAGUE_WALL_MAX));
    return entries;
}

LeagueMerge league_merge(LeagueStore &store, const LeagueEntry &entry) {
    const LeagueKey key = entry.key();
    // Ids are looked up before the floor is tested, so a copy of something still on the wall is a
    // duplicate even when the floor has passed it.
    for (const LeagueEntry &e : store.wall)
        if (e.id == entry.id) return LeagueMerge::Duplicate;
    for (const LeagueKey &k : store.removed)
        if (k.id == entry.id) return LeagueMerge::Duplicate;
    if (store.floor && key <= *store.floor) return LeagueMerge::TooOld;

    std::vector<LeagueEntry> all = store.wall;
    all.push_back(entry);
    std::sort(all.begin(), all.end(), key_less);
    // With a full wall of seven the newcomer makes eight, and the lowest key goes into the floor.
    // If that is the newcomer itself, the lookup below misses it and the answer is TooOld, yet the
    // floor has moved, so the store has changed all the same.
    while (all.size() > LEAGUE_WALL_MAX) {
        raise_floor(store, all.front().key());
        all.erase(all.begin());
    }
    store.wall = std::move(all);
    prune_removed(store);
    for (const LeagueEntry &e : store.wall)
        if (e.id == entry.id) return LeagueMerge::Added;
    return LeagueMerge::TooOld;  // older than seven that are kept
}

bool league_remove(LeagueStore &store, size_t index) {
    if (index >= store.wall.size()) return false;
    // The key is kept when the entry goes, for a late copy from another link would otherwise be
    // merged as new.
    store.removed.push_back(store.wall[index].key());
    store.wall.erase(store.wall.begin() + static_cast<std::ptrdiff_t>(index));
    // Past the bound, the oldest removed id is folded into the floor: a late
    // copy of it is then too old instead of a duplicate, and still dropped.
    while (store.removed.size() > LEAGUE_REMOVED_MAX) {
        auto oldest = std::min_element(store.removed.begin(), store.removed.end());
        raise_floor(store, *oldest);
        store.removed.erase(oldest);
    }
    prune_removed(store);
    return true;
}

bool league_edit(LeagueStore &store, size_t index, const LeagueEntry &fields) {
    if (index >= store.wall.size()) return false;
    LeagueEntry &e = store.wall[index];
    // Only these three change: id and posted time stay, so the key, the wall's order and the
    // duplicate test still hold. They are cut to the widths that league_store_parse demands, or
    // the saved store could not be read back.
    e.name = fields.name.substr(0, LEAGUE_NAME_MAX);
    e.location = fields.location.substr(0, LEAGUE_LOCATION_MAX);
    e.text = fields.text.substr(0, LEAGUE_TEXT_MAX);
    return true;
}

std::vector<LeagueRecord> league_unknown_records(const LeagueStore &store, const std::vector<LeagueRecord> &wall) {
    std::vector<LeagueRecord> unknown;
    for (size_t i = 0; i < wall.size(); ++i) {
        const LeagueRecord &r = wall[i];
        auto is_r = [&](const LeagueRecord &x) { return x == r; };
        const size_t in_store = static_cast<size_t>(std::count_if(
            store.wall.begin(), store.wall.end(), [&](const LeagueEntry &e) { return league_record_of(e) == r; }));
        const size_t in_read = static_cast<size_t>(std::count_if(store.last_read.begin(), store.last_read.end(), is_r));
        // The older copies are the ones the store knows; a copy past them
        // came later.
        const size_t older = static_cast<size_t>(std::count_if(wall.begin(), wall.begin() + static_cast<std::ptrdiff_t>(i), is_r));
        // Equal records are told apart by count alone. With one copy in the store, none in
        // last_read and three on the wall, max is 1: the first is known and the next two are
        // unknown. The larger count is used, not the sum, because a record may be in both lists.
        if (older >= std::max(in_store, in_read)) unknown.push_back(r);
    }
    return unknown;
}

// Each entry goes through league_remove so that its key is remembered and a late copy does not
// bring it back.
void league_clear(LeagueStore &store) {
    while (!store.wall.empty()) league_remove(store, store.wall.size() - 1);
}

uint64_t league_next_serial(LeagueStore &store, int64_t now) {
    uint64_t by_time = now > 0 ? static_cast<uint64_t>(now) * 1000 : 0;
    // At 1714566896 the first serial is 1714566896000 and a second one in the same second is
    // 1714566896001. A clock set back loses to last_serial + 1, so serials below the bound still
    // rise.
    uint64_t serial = std::max(store.last_serial + 1, by_time);
    if (serial > LEAGUE_SERIAL_MAX || serial == 0) serial = LEAGUE_SERIAL_MAX;
    store.last_serial = serial;
    return serial;
}

std::string league_store_format(const LeagueStore &s) {
    std::string out;
    out += MAGIC;
    out += "\r\n";
    league_put_line(out, "Serial", std::to_string(s.last_serial));
    if (s.floor) league_put_line(out, "Floor", key_text(*s.floor));
    for (const LeagueEntry &e : s.wall) {
        league_put_line(out, "Entry", key_text(e.key()));
        put_fields(out, e);
    }
    for (const LeagueKey &k : s.removed) league_put_line(out, "Removed", key_text(k));
    for (const LeagueOutboxItem &item : s.outbox) {
        league_put_line(out, "Outbox", key_text(item.entry.key()));
        put_fields(out, item.entry);
        league_put_line(out, "Seen-By", ftn_format_list(item.seen_by));
        league_put_line(out, "Targets", ftn_format_list(item.targets));
    }
    for (const LeagueRecord &r : s.last_read) {
        league_put_line(out, "Read", "");
        put_record(out, r);
    }
    // A file cut short at a line's end could otherwise pass as a shorter store; the parser insists
    // on End as its last line.
    league_put_line(out, "End", "");
    return out;
}

bool league_store_parse(std::string_view text, LeagueStore &out, std::string &why) {
    if (text.size() > LEAGUE_STORE_MAX) {
        why = "larger than " + std::to_string(LEAGUE_STORE_MAX) + " bytes";
        return false;
    }
    std::vector<std::string_view> lines;
    size_t bad = 0;
    if (!league_split_lines(text, lines, bad)) {
        why = "line " + std::to_string(bad) + " not ended by CR LF";
        return false;
    }
    if (lines.empty() || lines[0] != MAGIC) {
        why = "not a league store";
        return false;
    }
    std::vector<std::string_view> body(lines.begin() + 1, lines.end());
    Reader r(body);
    LeagueStore s;
    auto fail = [&](const char *what) {
        why = "line " + std::to_string(r.line() + 1) + ": " + what;
        return false;
    };
    std::string_view v;
    if (!r.take("Serial", v) || !league_parse_u64(v, LEAGUE_SERIAL_MAX, s.last_serial)) return fail("bad serial");
    if (r.peek("Floor")) {
        LeagueKey k;
        if (!r.take("Floor", v) || !parse_key(v, k)) return fail("bad floor");
        s.floor = k;
    }
    // Each section may be empty, but they come in this order: an Entry after a Removed line is
    // taken by no loop and ends as "expected End".
    while (r.peek("Entry")) {
        LeagueEntry e;
        LeagueKey k;
        if (!r.take("Entry", v) || !parse_key(v, k)) return fail("bad entry");
        e.posted = k.posted;
        e.id = k.id;
        if (!r.take_fields(e)) return fail("bad entry field");
        if (s.wall.size() >= LEAGUE_WALL_MAX) return fail("more than seven entries");
        s.wall.push_back(std::move(e));
    }
    while (r.peek("Removed")) {
        LeagueKey k;
        if (!r.take("Removed", v) || !parse_key(v, k)) return fail("bad removed id");
        if (s.removed.size() >= LEAGUE_REMOVED_MAX) return fail("too many removed ids");
        s.removed.push_back(k);
    }
    while (r.peek("Outbox")) {
        LeagueOutboxItem item;
        LeagueKey k;
        if (!r.take("Outbox", v) || !parse_key(v, k)) return fail("bad outbox entry");
        item.entry.posted = k.posted;
        item.entry.id = k.id;
        if (!r.take_fields(item.entry)) return fail("bad outbox field");
        if (!r.take("Seen-By", v) || !ftn_parse_list(v, LEAGUE_SEEN_BY_MAX, item.seen_by)) return fail("bad seen-by");
        if (!r.take("Targets", v) || !ftn_parse_list(v, LEAGUE_LINKS_MAX, item.targets)) return fail("bad targets");
        if (s.outbox.size() >= LEAGUE_OUTBOX_MAX) return fail("too many outbox entries");
        s.outbox.push_back(std::move(item));
    }
    while (r.peek("Read")) {
        LeagueRecord rec;
        if (!r.take("Read", v) || !v.empty() || !r.take_record(rec.name, rec.location, rec.text))
            return fail("bad record read");
        if (s.last_read.size() >= LEAGUE_WALL_MAX) return fail("more than seven records read");
        s.last_read.push_back(std::move(rec));
    }
    if (!r.take("End", v) || !v.empty() || !r.done()) return fail("expected End");
    // The wall comes out in key order, as league_merge leaves it, however the file listed it.
    std::sort(s.wall.begin(), s.wall.end(), key_less);
    // out is replaced only now, so a refused file leaves the caller's store as it was.
    out = std::move(s);
    return true;
}
