// The remarks' commands: RANDOM.DAT, the ready-made comments the door
// picks for a caller, under its own lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "lqwall/commands.h"
#include "lqwall/entries.h"
#include "lqwall/fields.h"
#include "lqwall/remarks_text.h"
#include "lqwall/site.h"
#include "wall/paths.h"
#include "wall/store.h"

namespace lqwall {

namespace {

// At most this many bad lines are told; the count says the rest.
constexpr size_t PROBLEMS_TOLD = 20;

// Tells a failure itself, so a caller has only to return EXIT_FAILED. The callers run open_site
// before they come here.
bool load_remarks(std::vector<RANDATA> &remarks) {
    StoreResult result = remarks_load(wall_paths().randfile, remarks);
    if (!result.ok()) say(about_file(wall_paths().randfile, result.reason));
    return result.ok();
}

// The common end of the commands that rewrite the remarks. The unchanged status is tested first,
// because it carries no reason of the store's own: what the change function put in problem is told
// instead. Commands whose function always returns true pass an empty problem. The success message
// goes to standard error as well, through say.
int finish(const StoreResult &result, const std::string &problem, const std::string &done) {
    if (result.status == StoreStatus::unchanged) {
        say(problem + "; the remarks are unchanged");
        return EXIT_FAILED;
    }
    if (!result.ok()) {
        say(about_file(wall_paths().randfile, result.reason) + "; the remarks are unchanged");
        return EXIT_FAILED;
    }
    say(done);
    return EXIT_OK;
}

std::string remarks_count(size_t n) { return std::to_string(n) + (n == 1 ? " remark" : " remarks"); }

// The whole of a text file the sysop names, or false with the system's
// reason ("is a directory" for one, which a stream would read as empty).
bool read_text_file(const std::string &path, std::string &text, std::string &why) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Opening a directory for reading succeeds, so it has to be told apart here. The open
    // descriptor is asked rather than the path, so the answer is about the very file that is read
    // below.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        why = "it is a directory";
        return false;
    }
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        // A signal that arrives before any byte was read is no error; the read is simply made
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The reason is taken before close, which may set errno itself. Text may already hold
            // part of the file at this point, so a caller must not use it after false.
            why = std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

}  // namespace

int cmd_remarks_list(const Invocation &inv) {
    Settings settings;
    if (!open_site(inv, settings)) return EXIT_FAILED;
    std::vector<RANDATA> remarks;
    if (!load_remarks(remarks)) return EXIT_FAILED;
    const Charset charset = terminal_charset();
    std::string out;
    char number[32];
    for (size_t i = 0; i < remarks.size(); ++i) {
        // Numbers begin at 1, as "remarks remove" takes them, and are padded to three places so
        // that the remarks line up up to number 999.
        std::snprintf(number, sizeof number, "%3zu  ", i + 1);
        out += number + from_cp437(field_text(remarks[i].buffer), charset) + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_FAILED;
}

int cmd_remarks_add(const Invocation &inv) {
    std::string stored, problem;
    // The text is checked before the site is opened, so one that cannot be stored is refused
    // without touching any data.
    if (!prepare_field(Field::remark, inv.operands.front(), terminal_charset(), stored, problem)) {
        say(problem + "; the remarks are unchanged");
        return EXIT_FAILED;
    }
    Settings settings;
    if (!open_site(inv, settings)) return EXIT_FAILED;
    RANDATA record = {};
    store_field(record.buffer, stored);
    std::string done;
    // The message is made inside the function because the remark's number is known only from the
    // list being rewritten: with 12 remarks there it says "added remark 13".
    StoreResult result = remarks_rewrite(wall_paths().randfile, [&](std::vector<RANDATA> &remarks) {
        remarks.push_back(record);
        done = "added remark " + std::to_string(remarks.size());
        return true;
    });
    return finish(result, "", done);
}

int cmd_remarks_remove(const Invocation &inv) {
    std::vector<Selector> selectors;
    for (const std::string &operand : inv.operands) {
        Selector s;
        // Every operand is read before anything is opened, so one mistyped number among several
        // removes nothing. The false refuses ids, which only the wall's entries have.
        if (!parse_selector(operand, s, false)) return usage_error(inv, "N is a remark's number: " + operand);
        selectors.push_back(s);
    }
    Settings settings;
    if (!open_site(inv, settings)) return EXIT_FAILED;
    std::string problem, done;
    StoreResult result = remarks_rewrite(wall_paths().randfile, [&](std::vector<RANDATA> &remarks) {
        std::vector<size_t> indexes;
        // Numbers are looked up in the list being rewritten, not in one loaded earlier, so they
        // are checked against its present length. Returning false gives up the whole removal, and
        // finish tells the problem.
        if (!resolve_positions(selectors, remarks.size(), indexes, problem)) return false;
        // Erased from the highest index down, because each erase moves the later remarks forward.
        // For numbers 2 and 5 the indexes are 1 and 4; erasing 1 first would leave number 6 at
        // index 4, and the wrong remark would go.
        for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
            remarks.erase(remarks.begin() + static_cast<std::ptrdiff_t>(*it));
        done = "removed " + remarks_count(indexes.size()) + "; " + remarks_count(remarks.size()) + " left";
        return true;
    });
    return finish(result, problem, done);
}

int cmd_remarks_import(const Invocation &inv) {
    const std::string &source = inv.operands.front();
    std::string text;
    // The command line's parser passes a lone dash through as an operand. A file really called "-"
    // can be named as "./-".
    if (source == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::string why;
        if (!read_text_file(source, text, why)) {
            say("cannot read " + source + ": " + why);
            return EXIT_FAILED;
        }
    }
    std::vector<RANDATA> imported;
    std::vector<RemarksProblem> problems;
    parse_remarks_text(text, inv.has("cp437") ? Charset::cp437 : Charset::utf8, imported, problems);
    // All or nothing: one line that cannot be stored stops the import before the site is opened.
    // With 25 bad lines, 20 are told one by one and the next message counts the other 5.
    if (!problems.empty()) {
        for (size_t i = 0; i < problems.size() && i < PROBLEMS_TOLD; ++i)
            std::fprintf(stderr, "%s:%lu: %s\n", source.c_str(), problems[i].line, problems[i].what.c_str());
        if (problems.size() > PROBLEMS_TOLD)
            std::fprintf(stderr, "%s: %zu more lines like these\n", source.c_str(), problems.size() - PROBLEMS_TOLD);
        say("nothing imported: " + std::to_string(problems.size()) + " lines of " + source +
            " cannot be stored; the remarks are unchanged");
        return EXIT_FAILED;
    }
    Settings settings;
    if (!open_site(inv, settings)) return EXIT_FAILED;
    const bool append = inv.has("append");
    std::string done;
    StoreResult result = remarks_rewrite(wall_paths().randfile, [&](std::vector<RANDATA> &remarks) {
        // Taken before the list is cleared, since the message says how many remarks were replaced.
        const size_t before = remarks.size();
        if (!append) remarks.clear();
        remarks.insert(remarks.end(), imported.begin(), imported.end());
        if (append)
            done = "added " + remarks_count(imported.size()) + " from " + source + "; " +
                   remarks_count(remarks.size()) + " in all";
        else
            done = "imported " + remarks_count(imported.size()) + " from " + source +
                   (before == 0 ? std::string(" into an empty RANDOM.DAT") : ", replacing the " + remarks_count(before) +
                                                                               " there were");
        return true;
    });
    return finish(result, "", done);
}

int cmd_remarks_export(const Invocation &inv) {
    Settings settings;
    if (!open_site(inv, settings)) return EXIT_FAILED;
    std::vector<RANDATA> remarks;
    if (!load_remarks(remarks)) return EXIT_FAILED;
    size_t lost = 0;
    std::string out = remarks_as_text(remarks, lost);
    std::fwrite(out.data(), 1, out.size(), stdout);
    // The warning goes to standard error, so the exported text stays clean when standard output is
    // redirected to a file. It does not change the exit status, which depends on the output alone.
    if (lost > 0)
        say(remarks_count(lost) + " would not come back from this text as they are (blank, beginning with "
                                  "'#', or ending in blanks)");
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_FAILED;
}

}  // namespace lqwall
