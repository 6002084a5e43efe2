// The entry store and the merge; see store.h.
#include "league/store.h"

#include <algorithm>

#include "league/config.h"
#include "league/text.h"

namespace {

constexpr std::string_view MAGIC = "LQUIP-LEAGUE-STORE 2";
// The magic without its number, so that a file of format 1 gets its own message instead of "not a
// league store".
constexpr std::string_view MAGIC_NAME = "LQUIP-LEAGUE-STORE ";

bool key_less(const LeagueEntry &a, const LeagueEntry &b) { return a.key() < b.key(); }

// Whether an entry of key could still enter the wall: above the floor, and
// above the oldest of a full wall.
bool could_enter(const LeagueStore &store, const LeagueKey &key) {
    // A key equal to the floor is out too: the floor is the key of something already dropped, not
    // the lowest one still allowed.
    if (store.floor && key <= *store.floor) return false;
    // front() is the oldest entry only while the wall is sorted, which league_merge and
    // league_store_parse see to. With room on the wall, being above the floor is enough.
    return store.wall.size() < LEAGUE_WALL_MAX || store.wall.front().key() < key;
}

// Call it after the wall and the floor have their new values, since both decide what stays.
// Removals go by could_enter, but held keys go by the floor alone: a full wall does not drop them.
void prune_removed(LeagueStore &store) {
    std::erase_if(store.removed, [&](const LeagueRemoval &r) { return !could_enter(store, r.key()); });
    std::erase_if(store.held, [&](const LeagueKey &k) { return store.floor && k <= *store.floor; });
}

// The floor only moves up. A lower key is ignored, so callers may pass the keys they drop in any
// order.
void raise_floor(LeagueStore &store, const LeagueKey &key) {
    if (!store.floor || *store.floor < key) store.floor = key;
}

// Past the bound, the oldest removal is folded into the floor: a late copy
// of its entry is then too old instead of removed, and still dropped.
void bound_removed(LeagueStore &store) {
    while (store.removed.size() > LEAGUE_REMOVED_MAX) {
        // Removals are appended as they arrive, not by key, so the oldest has to be searched for.
        auto oldest = std::min_element(store.removed.begin(), store.removed.end(),
                                       [](const LeagueRemoval &a, const LeagueRemoval &b) { return a.key() < b.key(); });
        raise_floor(store, oldest->key());
        store.removed.erase(oldest);
    }
    // Runs even when nothing was over the bound, since the callers have just changed the wall or
    // the removals.
    prune_removed(store);
}

// --- the text form --------------------------------------------------------

std::string key_text(const LeagueKey &k) { return league_time_format(k.posted) + " " + league_id_format(k.id); }

// Expects time, address and serial with one blank between them. Serial 0 is refused. On failure k
// may be partly filled, so callers must drop it.
bool parse_key(std::string_view text, LeagueKey &k) {
    size_t a = text.find(' ');
    if (a == std::string_view::npos || !league_time_parse(text.substr(0, a), k.posted)) return false;
    text.remove_prefix(a + 1);
    size_t b = text.find(' ');
    if (b == std::string_view::npos || !ftn_parse(text.substr(0, b), k.id.origin)) return false;
    return league_parse_u64(text.substr(b + 1), LEAGUE_SERIAL_MAX, k.id.serial) && k.id.serial != 0;
}

// Escaping keeps a CR or LF inside a value from ending the line early and being read back as
// another field.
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

// The signature is held as raw bytes and written as base64. An empty one gives the bare line
// "Signature:", which take_signature reads back as empty.
void put_signature(std::string &out, const std::string &signature) {
    league_put_line(out, "Signature",
                    league_base64(reinterpret_cast<const unsigned char *>(signature.data()), signature.size()));
}

// A cursor over the body's lines that moves forward only. A line with another key is left in
// place, so the caller can try the next kind. It keeps a reference to the vector, which must
// outlive it.
class Reader {
public:
    explicit Reader(const std::vector<std::string_view> &lines) : lines_(lines) {}
    bool done() const { return at_ >= lines_.size(); }
    // The line (from 1, within the body) that the last take looked at.
    size_t line() const { return tried_ + 1; }
    bool take(std::string_view key, std::string_view &value) {
        // Noted before at_ moves, so an error in the value still names the line it came from,
        // although the cursor has passed it.
        tried_ = at_;
        if (done() || !league_take_value(lines_[at_], key, value)) return false;
        ++at_;
        return true;
    }
    // Tests the key alone and moves neither the cursor nor the line kept for errors; a bad value
    // is found by the take that follows.
    bool peek(std::string_view key) const {
        std::string_view v;
        return !done() && league_take_value(lines_[at_], key, v);
    }
    // The bound is on the unescaped bytes: "\0D" takes three characters in the file and counts as
    // one.
    bool take_field(std::string_view key, size_t max, std::string &out) {
        std::string_view v;
        return take(key, v) && league_unescape(v, out) && out.size() <= max;
    }
    bool take_record(std::string &name, std::string &location, std::string &text) {
        return take_field("Name", LEAGUE_NAME_MAX, name) && take_field("Location", LEAGUE_LOCATION_MAX, location) &&
               take_field("Text", LEAGUE_TEXT_MAX, text);
    }
    // An empty signature, or one of its exact size.
    bool take_signature(std::string &out) {
        std::string_view v;
        if (!take("Signature", v)) return false;
        out.clear();
        if (v.empty()) return true;
        unsigned char sig[LEAGUE_SIGNATURE_BYTES];
        if (!league_base64_parse(v, sig, sizeof sig)) return false;
        out.assign(reinterpret_cast<const char *>(sig), sizeof sig);
        return true;
    }
    bool take_number(std::string_view key, uint64_t &n) {
        std::string_view v;
        return take(key, v) && league_parse_u64(v, LEAGUE_SERIAL_MAX, n);
    }

private:
    const std::vector<std::string_view> &lines_;
    size_t at_ = 0, tried_ = 0;
};

bool parse_link(std::string_view v, LeagueLinkState &l) {
    std::string_view parts[4];
    for (int i = 0; i < 4; ++i) {
        size_t blank = v.find(' ');
        // A blank must follow the first three parts and must not follow the fourth. "A 1 2" fails
        // at i = 2 for want of a blank, and "A 1 2 3 4" fails at i = 3 for having one.
        if ((blank == std::string_view::npos) != (i == 3)) return false;
        parts[i] = v.substr(0, blank);
        if (blank != std::string_view::npos) v.remove_prefix(blank + 1);
    }
    return ftn_parse(parts[0], l.address) && league_parse_u64(parts[1], LEAGUE_SERIAL_MAX, l.sent) &&
           league_parse_u64(parts[2], LEAGUE_SERIAL_MAX, l.received) &&
           league_parse_u64(parts[3], LEAGUE_SERIAL_MAX, l.acked);
}

}  // namespace

// An unknown address gets a new state with all stamps 0, so asking for a link can change the
// store. The reference is good until links next grows, so do not keep it over another call.
LeagueLinkState &LeagueStore::link(const FtnAddress &address) {
    for (LeagueLinkState &l : links)
        if (l.address == address) return l;
    links.push_back({address, 0, 0, 0});
    return links.back();
}

// Looks by id and not by key, so a removal is found even when it carries another posting time than
// the entry.
const LeagueRemoval *LeagueStore::removal(const LeagueId &id) const {
    for (const LeagueRemoval &r : removed)
        if (r.id == id) return &r;
    return nullptr;
}

// Sorts oldest first and cuts from the front. Equal ids are not merged and no floor is involved;
// league_merge handles both for the store.
std::vector<LeagueEntry> league_newest_seven(std::vector<LeagueEntry> entries) {
    std::sort(entries.begin(), entries.end(), key_less);
    if (entries.size() > LEAGUE_WALL_MAX)
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(LEAGUE_WALL_MAX));
    return entries;
}

// The order of the tests decides the answer: an id on the wall or among the removals is reported
// as such before its age is looked at. These early returns leave the store unchanged.
LeagueMerge league_merge(LeagueStore &store, const LeagueEntry &entry) {
    const LeagueKey key = entry.key();
    for (const LeagueEntry &e : store.wall)
        if (e.id == entry.id) return LeagueMerge::Duplicate;
    if (store.removal(entry.id)) return LeagueMerge::Removed;
    if (store.floor && key <= *store.floor) return LeagueMerge::TooOld;
    // An entry that gets this far is either taken or falls below the floor, so it is no longer
    // waiting for the clock.
    std::erase(store.held, key);

    std::vector<LeagueEntry> all = store.wall;
    all.push_back(entry);
    std::sort(all.begin(), all.end(), key_less);
    // With a wall posted at 10, 20 and so on to 70, an entry at 15 pushes out 10 and the floor
    // becomes 10. An entry at 5 is itself the oldest of eight: it drops out, the floor becomes 5,
    // and the wall is as before.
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

LeagueApplied league_apply_removal(LeagueStore &store, const LeagueRemoval &removal) {
    for (LeagueRemoval &r : store.removed)
        if (r.id == removal.id) {
            // Only a signed removal arriving over an unsigned one changes anything. A second
            // signed one is a duplicate, so copies going round the league stop here.
            if (!r.signature.empty() || removal.signature.empty()) return LeagueApplied::Duplicate;
            r = removal;
            return LeagueApplied::Kept;
        }
    // The entry's own key, when it is here, is the one that counts: a
    // removal naming another time for it is still about this id.
    LeagueRemoval kept = removal;
    LeagueApplied result = LeagueApplied::Kept;
    for (auto e = store.wall.begin(); e != store.wall.end(); ++e)
        if (e->id == removal.id) {
            kept.posted = e->posted;
            // The erase makes e invalid, so the loop must end here. An id is on the wall at most
            // once, since league_merge refuses duplicates.
            store.wall.erase(e);
            result = LeagueApplied::Removed;
            break;
        }
    // Asked only when the entry was not on the wall. A removal whose entry could not enter anyway
    // need not be remembered.
    if (result == LeagueApplied::Kept && !could_enter(store, kept.key())) return LeagueApplied::TooOld;
    store.removed.push_back(std::move(kept));
    bound_removed(store);
    return result;
}

// False, with nothing changed, when index is past the wall. The floor does not fall when the wall
// gets shorter, so entries that dropped off earlier cannot fill the gap.
bool league_remove(LeagueStore &store, size_t index, const FtnAddress &by, const std::string &signature) {
    if (index >= store.wall.size()) return false;
    const LeagueEntry &e = store.wall[index];
    LeagueRemoval r{e.id, e.posted, by, signature};
    // An earlier removal of the same id gives way, so the id is listed once. This and the copy
    // into r come before the wall's erase, because e refers to the element that goes.
    std::erase_if(store.removed, [&](const LeagueRemoval &x) { return x.id == e.id; });
    store.removed.push_back(std::move(r));
    store.wall.erase(store.wall.begin() + static_cast<std::ptrdiff_t>(index));
    bound_removed(store);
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
        // The larger count is used, not the sum, because one record can be both on the store's
        // wall and in last_read. If both know A once and wall is A, A, B, the first A has 0 older
        // copies and is known, the second has 1 and is news, and so is B.
        if (older >= std::max(in_store, in_read)) unknown.push_back(r);
    }
    return unknown;
}

// Goes from the newest down, so no erase has to shift entries. No signature is passed, so these
// removals stay on this board.
void league_clear(LeagueStore &store, const FtnAddress &by) {
    while (!store.wall.empty()) league_remove(store, store.wall.size() - 1, by);
}

namespace {

uint64_t next_stamp(uint64_t &last, int64_t now_ms) {
    // A clock before 1970 counts as 0; cast as it is, a negative time would become a huge stamp.
    uint64_t by_time = now_ms > 0 ? static_cast<uint64_t>(now_ms) : 0;
    // After 100, a clock at 50 gives 101 and a clock at 500 gives 500, so a clock set back does
    // not bring an old stamp round again.
    uint64_t stamp = std::max(last + 1, by_time);
    if (stamp > LEAGUE_SERIAL_MAX || stamp == 0) stamp = LEAGUE_SERIAL_MAX;
    last = stamp;
    return stamp;
}

}  // namespace

// Serials and views count apart, so drawing one leaves the other alone. The new value is only in
// memory until the store is written.
uint64_t league_next_serial(LeagueStore &store, int64_t now_ms) { return next_stamp(store.last_serial, now_ms); }
uint64_t league_next_view(LeagueStore &store, int64_t now_ms) { return next_stamp(store.last_view, now_ms); }

// The order of the groups is part of the format: league_store_parse takes them in this sequence
// and fails on a line out of place. Change both together.
std::string league_store_format(const LeagueStore &s) {
    std::string out;
    out += MAGIC;
    out += "\r\n";
    league_put_line(out, "Serial", std::to_string(s.last_serial));
    league_put_line(out, "View", std::to_string(s.last_view));
    if (s.changed != 0) league_put_line(out, "Changed", std::to_string(s.changed));
    if (s.floor) league_put_line(out, "Floor", key_text(*s.floor));
    for (const LeagueEntry &e : s.wall) {
        league_put_line(out, "Entry", key_text(e.key()));
        put_field(out, "Origin", e.origin_name);
        put_record(out, league_record_of(e));
        put_signature(out, e.signature);
    }
    for (const LeagueRemoval &r : s.removed) {
        league_put_line(out, "Removed", key_text(r.key()));
        league_put_line(out, "By", ftn_format(r.by));
        put_signature(out, r.signature);
    }
    for (const LeagueLinkState &l : s.links)
        league_put_line(out, "Link", ftn_format(l.address) + " " + std::to_string(l.sent) + " " +
                                         std::to_string(l.received) + " " + std::to_string(l.acked));
    // Written even when nothing is owed, since the parser requires the line, unlike Changed and
    // Floor.
    league_put_line(out, "Send", ftn_format_list(s.send));
    for (const LeagueKey &k : s.held) league_put_line(out, "Held", key_text(k));
    for (const LeagueRecord &r : s.last_read) {
        // The empty value only marks where a record starts; its three fields follow.
        league_put_line(out, "Read", "");
        put_record(out, r);
    }
    league_put_line(out, "End", "");
    return out;
}

// Everything is read into s and moved to out at the very end, so a file that fails halfway leaves
// the caller's store as it was.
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
        if (!lines.empty() && lines[0] == std::string(MAGIC_NAME) + "1")
            why = "is of the first league format, which this version no longer reads: remove it, and the wall's "
                  "comments are taken in as this board's own";
        else
            why = "not a league store";
        return false;
    }
    // These are views into text, which must stay in place until the parse is over.
    std::vector<std::string_view> body(lines.begin() + 1, lines.end());
    Reader r(body);
    LeagueStore s;
    auto fail = [&](const char *what) {
        why = "line " + std::to_string(r.line() + 1) + ": " + what;
        return false;
    };
    std::string_view v;
    if (!r.take_number("Serial", s.last_serial)) return fail("bad serial");
    if (!r.take_number("View", s.last_view)) return fail("bad view stamp");
    // Peeking first makes the line optional: when it is missing the stamp stays 0, but one that is
    // there and malformed is an error.
    if (r.peek("Changed") && !r.take_number("Changed", s.changed)) return fail("bad change stamp");
    if (r.peek("Floor")) {
        LeagueKey k;
        if (!r.take("Floor", v) || !parse_key(v, k)) return fail("bad floor");
        s.floor = k;
    }
    while (r.peek("Entry")) {
        LeagueEntry e;
        LeagueKey k;
        if (!r.take("Entry", v) || !parse_key(v, k)) return fail("bad entry");
        e.posted = k.posted;
        e.id = k.id;
        if (!r.take_field("Origin", LEAGUE_ORIGIN_NAME_MAX, e.origin_name) ||
            !r.take_record(e.name, e.location, e.text) || !r.take_signature(e.signature))
            return fail("bad entry field");
        if (s.wall.size() >= LEAGUE_WALL_MAX) return fail("more than seven entries");
        s.wall.push_back(std::move(e));
    }
    while (r.peek("Removed")) {
        LeagueRemoval rm;
        LeagueKey k;
        if (!r.take("Removed", v) || !parse_key(v, k)) return fail("bad removed id");
        rm.id = k.id;
        rm.posted = k.posted;
        if (!r.take("By", v) || !ftn_parse(v, rm.by) || !r.take_signature(rm.signature)) return fail("bad removal");
        if (s.removed.size() >= LEAGUE_REMOVED_MAX) return fail("too many removals");
        s.removed.push_back(std::move(rm));
    }
    while (r.peek("Link")) {
        LeagueLinkState l;
        if (!r.take("Link", v) || !parse_link(v, l)) return fail("bad link");
        if (s.links.size() >= LEAGUE_LINKS_MAX) return fail("too many links");
        s.links.push_back(l);
    }
    if (!r.take("Send", v) || !ftn_parse_list(v, LEAGUE_LINKS_MAX, s.send)) return fail("bad send list");
    while (r.peek("Held")) {
        LeagueKey k;
        if (!r.take("Held", v) || !parse_key(v, k)) return fail("bad held entry");
        if (s.held.size() >= LEAGUE_HELD_MAX) return fail("too many held entries");
        s.held.push_back(k);
    }
    while (r.peek("Read")) {
        LeagueRecord rec;
        if (!r.take("Read", v) || !v.empty() || !r.take_record(rec.name, rec.location, rec.text))
            return fail("bad record read");
        if (s.last_read.size() >= LEAGUE_WALL_MAX) return fail("more than seven records read");
        s.last_read.push_back(std::move(rec));
    }
    // End shows that the file is complete: one cut off at a line's end fails here, and so does one
    // with lines after End.
    if (!r.take("End", v) || !v.empty() || !r.done()) return fail("expected End");
    // The file's order is not relied on: could_enter and the index of league_remove need the
    // oldest entry first.
    std::sort(s.wall.begin(), s.wall.end(), key_less);
    out = std::move(s);
    return true;
}
