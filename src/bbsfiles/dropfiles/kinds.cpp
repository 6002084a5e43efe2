// The table of drop-file kinds, and the walks over it.
#include "bbsfiles/dropfiles/kinds.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "bbsfiles/dropfiles/dropfiles.h"
#include "bbsfiles/dropfiles/search.h"
#include "bbsfiles/paths.h"

namespace {

// Any DORINFO?.DEF, whatever node it is for.
bool names_dorinfo(const char *path) {
    size_t len = std::strlen(path);
    // Twelve is the length of DORINFO?.DEF, and the length test must come before the subtraction
    // so a short path never points before its start. For "/bbs/dorinfo7.def" (17 characters) the
    // comparison starts at offset 5; the character after the seven letters is not checked.
    return paths_match_tail(path, ".DEF") && len >= 12 && strncasecmp(path + len - 12, "DORINFO", 7) == 0;
}

constexpr InfoType dorinfo_types[] = {INFO_DORINFO};
constexpr InfoType chain_types[] = {INFO_CHAIN};
constexpr InfoType sfdoors_types[] = {INFO_SFDOORS};
constexpr InfoType doorsys_types[] = {INFO_DOORSYS_31, INFO_DOORSYS_52, INFO_DOORSYS_5};
constexpr InfoType callinfo_types[] = {INFO_CALLINFO};
constexpr InfoType door32_types[] = {INFO_DOOR32};

constexpr DropFileKind kinds[] = {
    {DropKind::dorinfo, "DORINFO1.DEF", true, names_dorinfo, read_dorinfo, read_dorinfo_lines, nullptr, dorinfo_types},
    {DropKind::chain, "CHAIN.TXT", false, nullptr, read_chain, read_chain_lines, write_chain, chain_types},
    {DropKind::sfdoors, "SFDOORS.DAT", false, nullptr, read_sfdoors, read_sfdoors_lines, write_sfdoors, sfdoors_types},
    {DropKind::doorsys, "DOOR.SYS", false, nullptr, read_doorsys, read_doorsys_lines, write_doorsys, doorsys_types},
    {DropKind::callinfo, "CALLINFO.BBS", false, nullptr, read_callinfo, read_callinfo_lines, nullptr, callinfo_types},
    {DropKind::door32, "DOOR32.SYS", false, nullptr, read_door32, read_door32_lines, nullptr, door32_types},
};

// The search skips DORINFO1.DEF when the node's own file was found, by
// position: the own name must be the first of all.
static_assert(kinds[0].node_own_name);

}  // namespace

std::span<const DropFileKind> dropfile_kinds() { return kinds; }

// The pointer leads into the constant table, so it stays valid for the whole run. INFO_DORINFO is
// 0, the value a fresh DropFile starts with, so an unfilled one also finds the dorinfo entry.
const DropFileKind *dropfile_kind_of_info_type(uint8_t info_type) {
    for (const DropFileKind &k : kinds)
        for (InfoType t : k.info_types)
            if (t == info_type) return &k;
    return nullptr;
}

const DropFileKind *dropfile_kind_named_by(const char *path) {
    for (const DropFileKind &k : kinds) {
        bool named = k.names_file != nullptr ? k.names_file(path) : paths_match_tail(path, k.file_name);
        if (named) return &k;
    }
    return nullptr;
}

void dorinfo_own_name(uint16_t node, char (&name)[16]) {
    // Stays '1' for nodes above 35, which have no single character of their own. Node 12 gives 'A'
    // + 2, so DORINFOC.DEF.
    char which = '1';
    if (node <= 9)
        which = static_cast<char>('0' + node);
    else if (node <= 35)
        which = static_cast<char>('A' + (node - 10));
    static_assert(sizeof "DORINFO1.DEF" <= sizeof name);
    std::memcpy(name, "DORINFO1.DEF", sizeof "DORINFO1.DEF");
    // Index 7 is the character right after the seven letters of DORINFO.
    name[7] = which;
}

void dropfile_search_list(uint16_t node, DropFileSearch &search) {
    search.count = 0;
    // The list points into search.own_name, so a copied DropFileSearch would still refer to the
    // original's buffer.
    dorinfo_own_name(node, search.own_name);
    auto add = [&search](const char *name, const DropFileKind &kind) {
        // Names past the limit are dropped silently; the present table yields seven.
        if (search.count >= DropFileSearch::MAX_NAMES) return;
        search.names[search.count] = name;
        search.kinds[search.count] = &kind;
        ++search.count;
    };
    for (const DropFileKind &k : kinds) {
        // For node 1, and for those above 35, both names are DORINFO1.DEF, listed at positions 0
        // and 1.
        if (k.node_own_name) add(search.own_name, k);
        add(k.file_name, k);
    }
}

bool write_dropfile_back(const char *path, const DropFile &from) {
    const DropFileKind *kind = dropfile_kind_of_info_type(from.od_info_type);
    if (kind == nullptr || kind->write == nullptr) return true;
    // False can come only from the writer itself.
    return kind->write(path, from);
}
