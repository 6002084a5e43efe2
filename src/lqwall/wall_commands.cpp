// The wall's commands: list, remove, clear, edit, add, export, html.
//
// Every change is one whole rewrite under the wall's lock (wall/store.h):
// what N names is looked up inside the lock, against the wall as it is at
// that moment, and a refusal leaves the file untouched. The page named by
// WallPage is rewritten inside the same lock.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "lqwall/commands.h"
#include "lqwall/entries.h"
#include "lqwall/fields.h"
#include "lqwall/site.h"
#include "lqwall/terminal.h"
#include "wall/lordlock.h"
#include "wall/page.h"
#include "wall/paths.h"
#include "wall/shown.h"
#include "wall/store.h"

namespace lqwall {

namespace {

constexpr const char *DEFAULT_VIEWER = "Guest";

std::string plural(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool load_wall(std::vector<LQUIPDATA> &wall) {
    StoreResult result = wall_load(datafile, wall);
    if (!result.ok()) say(result.reason);
    return result.ok();
}

// The outcome of a change, told the sysop. problem is what the transform
// refused, empty when it had nothing to do.
int finish_change(const StoreResult &result, const std::string &problem, const std::string &done,
                  const Settings &settings) {
    if (result.status == StoreStatus::unchanged) {
        if (problem.empty()) {
            say(done);
            return EXIT_OK;
        }
        say(problem + "; the wall is unchanged");
        return EXIT_FAILED;
    }
    if (!result.ok()) {
        say(result.reason + "; the wall is unchanged");
        return EXIT_FAILED;
    }
    say(done);
    return wall_page_written(settings) ? EXIT_OK : EXIT_FAILED;
}

bool read_selectors(const Invocation &inv, std::vector<Selector> &selectors) {
    for (const std::string &operand : inv.operands) {
        Selector s;
        if (!parse_selector(operand, s, true)) return false;
        selectors.push_back(s);
    }
    return true;
}

std::string describe(const LQUIPDATA &record) {
    return entry_id(record) + " (" + from_cp437(field_text(record.name), terminal_charset()) + ")";
}

// One field's column for list: padded as stored, then converted, so CP437
// letters count as one column each.
std::string column(std::string_view stored, size_t width, Charset charset) {
    std::string padded(stored);
    if (padded.size() < width) padded.resize(width, ' ');
    return from_cp437(padded, charset);
}

}  // namespace

int cmd_list(const Invocation &inv) {
    if (inv.has("raw") && inv.has("plain")) return usage_error(inv, "--raw and --plain do not go together");
    const std::string *sex = inv.value("sex");
    if (sex != nullptr && *sex != "M" && *sex != "F" && *sex != "m" && *sex != "f")
        return usage_error(inv, "--sex is M or F");
    Settings settings;
    if (!open_site(inv, settings)) return EXIT_FAILED;
    const Charset charset = terminal_charset();
    std::string viewer_name = DEFAULT_VIEWER;
    if (const std::string *v = inv.value("viewer")) {
        std::string problem;
        if (!to_cp437(*v, charset, viewer_name, problem))
            return usage_error(inv, "--viewer cannot be shown as a caller's name: " + problem);
    }
    Viewer viewer{viewer_name, viewer_name, sex ? static_cast<char>(std::toupper((*sex)[0])) : '\0',
                  settings.system_name};

    std::vector<LQUIPDATA> wall;
    if (!load_wall(wall)) return EXIT_FAILED;
    const bool raw = inv.has("raw");
    const bool colour = !raw && !inv.has("plain") && isatty(STDOUT_FILENO);
    std::string out;
    for (size_t i = 0; i < wall.size(); ++i) {
        const LQUIPDATA &r = wall[i];
        char number[32];
        std::snprintf(number, sizeof number, "%2zu  ", i + 1);
        out += number + entry_id(r) + "  ";
        const std::string name = column(field_text(r.name), sizeof r.name - 1, charset);
        const std::string location = from_cp437(field_text(r.location), charset);
        if (colour)
            out += ansi_attribute(SHOWN_AUTHOR) + name + "  " + location + ansi_reset();
        else
            out += name + "  " + location;
        out += "\n" + std::string(4 + ID_DIGITS + 2, ' ');
        if (raw)
            out += from_cp437(field_text(r.buffer), charset);
        else
            out += terminal_runs(shown_comment(r, viewer), colour, charset);
        out += "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_FAILED;
}

int cmd_remove(const Invocation &inv) {
    std::vector<Selector> selectors;
    if (!read_selectors(inv, selectors)) return usage_error(inv, "N is a position (1, 2, ...) or an id of 7 hex digits");
    Settings settings;
    if (!open_site(inv, settings)) return EXIT_FAILED;
    follow_wall_page(settings);
    std::string problem, done;
    StoreResult result = wall_rewrite(datafile, [&](std::vector<LQUIPDATA> &wall) {
        std::vector<size_t> indexes;
        if (!resolve(selectors, wall, indexes, problem)) return false;
        std::string names;
        for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
            names = describe(wall[*it]) + (names.empty() ? "" : ", ") + names;
            wall.erase(wall.begin() + static_cast<std::ptrdiff_t>(*it));
        }
        done = "removed " + plural(indexes.size(), "entry", "entries") + ": " + names;
        return true;
    });
    return finish_change(result, problem, done, settings);
}

int cmd_clear(const Invocation &inv) {
    Settings settings;
    if (!open_site(inv, settings)) return EXIT_FAILED;
    follow_wall_page(settings);
    std::string done = "the wall is already empty";
    StoreResult result = wall_rewrite(datafile, [&](std::vector<LQUIPDATA> &wall) {
        if (wall.empty()) return false;
        done = "removed all " + plural(wall.size(), "entry", "entries");
        wall.clear();
        return true;
    });
    return finish_change(result, "", done, settings);
}

int cmd_edit(const Invocation &inv) {
    Selector selector;
    if (!parse_selector(inv.operands.front(), selector, true))
        return usage_error(inv, "N is a position (1, 2, ...) or an id of 7 hex digits");
    struct Change {
        const char *option;
        Field field;
        std::string stored;
        bool given = false;
    } changes[] = {{"name", Field::name, {}}, {"location", Field::location, {}}, {"text", Field::text, {}}};
    const Charset charset = terminal_charset();
    bool any = false;
    for (Change &c : changes) {
        const std::string *typed = inv.value(c.option);
        if (typed == nullptr) continue;
        std::string problem;
        if (!prepare_field(c.field, *typed, charset, c.stored, problem)) {
            say(problem + "; the wall is unchanged");
            return EXIT_FAILED;
        }
        c.given = any = true;
    }
    if (!any) return usage_error(inv, "say what to change: --name, --location or --text");
    Settings settings;
    if (!open_site(inv, settings)) return EXIT_FAILED;
    follow_wall_page(settings);
    std::string problem, done, new_id;
    StoreResult result = wall_rewrite(datafile, [&](std::vector<LQUIPDATA> &wall) {
        std::vector<size_t> indexes;
        if (!resolve({selector}, wall, indexes, problem)) return false;
        LQUIPDATA &r = wall[indexes.front()];
        const std::string old = describe(r);
        if (changes[0].given) store_field(r.name, changes[0].stored);
        if (changes[1].given) store_field(r.location, changes[1].stored);
        if (changes[2].given) store_field(r.buffer, changes[2].stored);
        new_id = entry_id(r);
        done = "edited entry " + std::to_string(indexes.front() + 1) + ": " + old + " is now " + new_id;
        return true;
    });
    int status = finish_change(result, problem, done, settings);
    if (result.ok()) std::printf("%s\n", new_id.c_str());
    return status;
}

int cmd_add(const Invocation &inv) {
    const std::string *name = inv.value("name");
    const std::string *location = inv.value("location");
    if (name == nullptr || location == nullptr) return usage_error(inv, "add needs --name and --location");
    const Charset charset = terminal_charset();
    LQUIPDATA record = {};
    std::string stored, problem;
    for (auto [field, typed] : {std::pair{Field::name, name}, std::pair{Field::location, location},
                                std::pair{Field::text, &inv.operands.front()}}) {
        if (!prepare_field(field, *typed, charset, stored, problem)) {
            say(problem + "; the wall is unchanged");
            return EXIT_FAILED;
        }
        if (field == Field::name) store_field(record.name, stored);
        if (field == Field::location) store_field(record.location, stored);
        if (field == Field::text) store_field(record.buffer, stored);
    }
    Settings settings;
    if (!open_site(inv, settings)) return EXIT_FAILED;
    follow_wall_page(settings);
    std::string done;
    StoreResult result = wall_rewrite(datafile, [&](std::vector<LQUIPDATA> &wall) {
        wall.push_back(record);
        done = "added " + entry_id(record) + " as entry " +
               std::to_string(wall.size() < WALL_RECORDS ? wall.size() : WALL_RECORDS);
        if (wall.size() > WALL_RECORDS)
            done += "; the oldest " + plural(wall.size() - WALL_RECORDS, "entry", "entries") + " dropped off: " +
                    describe(wall.front());
        return true;
    });
    int status = finish_change(result, "", done, settings);
    if (result.ok()) std::printf("%s\n", entry_id(record).c_str());
    return status;
}

int cmd_export(const Invocation &inv) {
    Settings settings;
    if (!open_site(inv, settings)) return EXIT_FAILED;
    std::vector<LQUIPDATA> wall;
    if (!load_wall(wall)) return EXIT_FAILED;
    const Viewer viewer = wall_public_viewer(settings.system_name);
    std::string out = "{\n  \"system\": " + json_string(cp437_utf8(settings.system_name)) +
                      ",\n  \"viewer\": " + json_string(std::string(viewer.handle)) + ",\n  \"entries\": [";
    for (size_t i = 0; i < wall.size(); ++i) {
        const LQUIPDATA &r = wall[i];
        auto text = field_cstr(r.buffer);
        out += i == 0 ? "\n" : ",\n";
        out += "    {\"position\": " + std::to_string(i + 1) + ", \"id\": " + json_string(entry_id(r)) +
               ",\n     \"name\": " + json_string(cp437_utf8(field_text(r.name))) +
               ",\n     \"location\": " + json_string(cp437_utf8(field_text(r.location))) +
               ",\n     \"text\": " + json_string(cp437_utf8(field_text(r.buffer))) +
               ",\n     \"shown\": " + json_string(cp437_utf8(color_plain(text.data(), viewer))) + "}";
    }
    out += wall.empty() ? "]\n}\n" : "\n  ]\n}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_FAILED;
}

int cmd_html(const Invocation &inv) {
    Settings settings;
    if (!open_site(inv, settings)) return EXIT_FAILED;
    const Viewer viewer = wall_public_viewer(settings.system_name);
    const std::string *output = inv.value("output");
    if (output == nullptr) {
        std::vector<LQUIPDATA> wall;
        if (!load_wall(wall)) return EXIT_FAILED;
        const std::string html = wall_page_html(wall, viewer);
        std::fwrite(html.data(), 1, html.size(), stdout);
        return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_FAILED;
    }
    // Read and written inside the wall's lock, like the page a change
    // rewrites, so that this page can never overwrite a newer one.
    if (!get_access_hard(datafile)) {
        say(std::string(datafile) + " is busy: another node kept its lock too long");
        return EXIT_FAILED;
    }
    std::vector<LQUIPDATA> wall;
    std::string reason;
    bool ok = load_wall(wall);
    if (ok && !wall_page_write(output->c_str(), wall, viewer, reason)) {
        say("cannot write the page: " + reason);
        ok = false;
    }
    unlock_file(datafile);
    return ok ? EXIT_OK : EXIT_FAILED;
}

}  // namespace lqwall
