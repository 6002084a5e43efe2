// Paths, display names and numbers for the drop-file readers and the
// opening.
//
// makepath keeps the classic one-shared-buffer contract (valid until the
// next call) because its callers copy the result at once. The buffer holds
// any directory that fits the opening's 120-byte exitpath and a DOS file
// name, so an EXITINFO.BBS beside a drop file found through RA and the like
// is never missed for want of room; what it drops is the silent cut: a path
// that does not fit comes back null, since a shortened path names some
// other file. Case changes are ASCII only: drop
// files come from DOS-era formats and a locale must not change what a name
// reads as.
#include "bbsfiles/paths.h"

#include "platform/path.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

char path_buffer[120 + 1 + 12 + 1];

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

const char *makepath(const char *dir, const char *name) {
    if (name == nullptr) return nullptr;
    // Joined aside first: a caller may pass the previous result back in.
    std::string path = path_join(dir != nullptr ? dir : "", name);
    return path_copy(path_buffer, sizeof path_buffer, path) ? path_buffer : nullptr;
}

void toname(char *text) {
    if (text == nullptr || text[0] == '\0') return;
    size_t len = std::strlen(text);
    if (text[len - 1] == '\n') text[--len] = '\0';
    bool start_of_word = true;
    for (size_t i = 0; i < len; ++i) {
        text[i] = start_of_word ? ascii_upper(text[i]) : ascii_lower(text[i]);
        start_of_word = text[i] == ' ';
    }
}

long dropfile_number(const char *line) {
    if (line == nullptr) return 0;
    const char *p = line;
    while (is_blank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Saturates instead of overflowing: a line of forty digits is garbage,
    // but it must not be undefined behaviour.
    unsigned long value = 0;
    const unsigned long limit = static_cast<unsigned long>(LONG_MAX);
    for (; *p >= '0' && *p <= '9'; ++p) {
        unsigned digit = static_cast<unsigned>(*p - '0');
        if (value > (limit - digit) / 10) {
            value = limit;
        } else {
            value = value * 10 + digit;
        }
    }
    long result = static_cast<long>(value);
    return negative ? -result : result;
}

// The directory is read with getdents64 itself: opendir would fstat the
// descriptor it has just opened as a directory, to size a buffer that a
// node's folder never fills. The names come in the order readdir gives.
void list_open_directory(int fd, std::vector<std::string> &names) {
    names.clear();
    alignas(struct dirent64) char buf[2048];
    for (;;) {
        ssize_t n = getdents64(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const struct dirent64 *>(buf + at);
            names.emplace_back(e->d_name);
            at += e->d_reclen;
        }
    }
}

bool list_directory(const char *dir, std::vector<std::string> &names) {
    names.clear();
    int fd = open(dir != nullptr && dir[0] != '\0' ? dir : ".", O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    list_open_directory(fd, names);
    close(fd);
    return true;
}

std::vector<std::string> any_case_matches(const std::vector<std::string> &entries, const char *name) {
    std::vector<std::string> matches;
    for (const std::string &e : entries)
        if (strcasecmp(e.c_str(), name) == 0) matches.push_back(e);
    std::stable_sort(matches.begin(), matches.end(), [&](const std::string &a, const std::string &b) {
        bool ea = a == name, eb = b == name;
        if (ea != eb) return ea;
        return a < b;
    });
    return matches;
}

bool paths_match_tail(const char *text, const char *tail) {
    size_t tl = std::strlen(text), nl = std::strlen(tail);
    if (nl > tl) return false;
    return strcasecmp(text + tl - nl, tail) == 0;
}
