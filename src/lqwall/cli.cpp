// lqwall's command table and the parsing every command shares.
#include "lqwall/cli.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "lqwall/commands.h"
#include "platform/version.h"
#include "wall/store.h"

namespace lqwall {

namespace {

// These two stand outside the command table because find_option offers them to every command.
// run_command_line recognises them by address, not by name, so find_option has to hand back
// pointers to these very objects.
const CommandOption dir_option{"dir", 'd', true, "the data directory (LQUIP.CFG, LQUIP.DAT, RANDOM.DAT)"};
const CommandOption help_option{"help", 'h', false, "this help"};

}  // namespace

// Built at the first call and kept until the program ends, so the pointers find_command and
// find_option return into it stay valid. The two numbers before each handler are the fewest and
// the most operands, the data directory not counted.
const std::vector<Command> &commands() {
    static const std::vector<Command> table = {
        {"list", "",
         "show the wall, oldest first: position, id, name, location and text",
         {{"raw", 0, false, "the stored colour codes as typed, no colour"},
          {"plain", 0, false, "no colour at all"},
          {"viewer", 0, true, "fill the macros in for this handle (default: Guest)"},
          {"sex", 0, true, "the viewer's sex for the macros: M or F (default: unknown)"},
          {"league", 0, false, "also where each entry comes from: its origin board, posting time and id"}},
         0, 0, cmd_list},
        {"remove", "N...", "remove entries, each by position or id",
         {{"league", 0, false,
           "from every board: a removal signed here (on the entry's origin board or a moderator's)"}},
         1, -1, cmd_remove},
        {"clear", "", "remove every entry", {}, 0, 0, cmd_clear},
        {"edit", "N",
         "change an entry's name, location or text",
         {{"name", 0, true, "the new name (35 characters)"},
          {"location", 0, true, "the new location (25 characters)"},
          {"text", 0, true, "the new text (80 characters, codes included)"}},
         1, 1, cmd_edit},
        {"add", "TEXT",
         "add a comment of the sysop's own",
         {{"name", 0, true, "the name it is signed with (35 characters)"},
          {"location", 0, true, "the location (25 characters)"}},
         1, 1, cmd_add},
        {"export", "", "print the wall as JSON", {{"json", 0, false, "JSON (the only form)"}}, 0, 0, cmd_export},
        {"html", "",
         "write the wall as a web page",
         {{"output", 'o', true, "write it to FILE by rename instead of standard output"}},
         0, 0, cmd_html},
        {"remarks list", "", "show RANDOM.DAT's remarks, numbered", {}, 0, 0, cmd_remarks_list},
        {"remarks add", "TEXT", "add a remark", {}, 1, 1, cmd_remarks_add},
        {"remarks remove", "N...", "remove remarks by number", {}, 1, -1, cmd_remarks_remove},
        {"remarks import", "FILE",
         "replace the remarks with those of a text file: one a line, '#' and blank lines skipped",
         {{"append", 0, false, "add them to the remarks instead"},
          {"cp437", 0, false, "the file is in code page 437, not UTF-8"}},
         1, 1, cmd_remarks_import},
        {"remarks export", "", "print the remarks in the text form import reads", {}, 0, 0, cmd_remarks_export},
        {"league toss", "",
         "merge the league files of the mailer's inbound into the wall, and send on what is queued",
         {}, 0, 0, cmd_league_toss},
        {"league send", "", "send this board's view to every link that lacks it, and queue what waited", {}, 0, 0,
         cmd_league_send},
        {"league key", "",
         "make the board's signing key LEAGUE.KEY once, and print its line for the league's member list",
         {}, 0, 0, cmd_league_key},
        {"check", "",
         "report on the set-up; exit status 1 when something needs the sysop",
         {{"dropfile", 0, true, "also say which drop file the door would read in DIR, and whom it describes"},
          {"node", 0, true, "the node number the BBS passes the door (default: as the door settles it)"},
          {"user", 0, true, "make the file checks as this user, the one the BBS runs doors as"}},
         0, 0, cmd_check},
    };
    return table;
}

void say(const std::string &message) {
    std::fprintf(stderr, "lqwall: %s\n", message.c_str());
}

int usage_error(const Invocation &inv, const std::string &message) {
    say(message);
    // The command is still empty when the mistake comes before or in the command's name, so the
    // hint then names the general help. After "remarks add" has been recognised it reads 'lqwall
    // remarks add --help'.
    if (inv.command.empty())
        std::fputs("Try 'lqwall --help'.\n", stderr);
    else
        std::fprintf(stderr, "Try 'lqwall %s --help'.\n", inv.command.c_str());
    return EXIT_USAGE;
}

namespace {

void print_option(const CommandOption &o) {
    char left[64];
    if (o.short_name != 0)
        std::snprintf(left, sizeof left, "-%c, --%s%s", o.short_name, o.name, o.takes_value ? " VALUE" : "");
    else
        std::snprintf(left, sizeof left, "    --%s%s", o.name, o.takes_value ? " VALUE" : "");
    std::printf("  %-24s %s\n", left, o.help);
}

void print_help() {
    std::puts("Usage: lqwall [-d DIR] COMMAND [OPTIONS] [DIR] [OPERANDS]\n"
              "Looks after Lastquip's wall and remarks in the data directory DIR, while nodes run.\n"
              "N is a position as 'list' shows it, or an entry's id (7 hex digits).\n\nCommands:");
    for (const Command &c : commands()) {
        std::string left = std::string(c.name) + (c.operands[0] ? " " : "") + c.operands;
        std::printf("  %-24s %s\n", left.c_str(), c.summary);
    }
    std::puts("\n'lqwall COMMAND --help' tells a command's options; 'lqwall --version' the version.\n"
              "Exit status: 0 done, 1 not done (or, for check, something needs the sysop), 2 a bad command line.");
}

void print_command_help(const Command &c) {
    std::printf("Usage: lqwall %s [OPTIONS] DIR%s%s\n%s\n\nOptions:\n", c.name, c.operands[0] ? " " : "",
                c.operands, c.summary);
    print_option(dir_option);
    for (const CommandOption &o : c.options) print_option(o);
    print_option(help_option);
}

// Matches the whole name only, so a grouped command must arrive already joined with one space, as
// "remarks add". Null when the table has no such name.
const Command *find_command(const std::string &name) {
    for (const Command &c : commands())
        if (name == c.name) return &c;
    return nullptr;
}

// Whether any command's name begins with "group ".
bool is_group(const std::string &word) {
    // The space is part of the comparison, and keeps a command or a partial word from passing as a
    // group. "remarks" is compared as the 8 characters "remarks " and matches "remarks list";
    // "remark " and "list " match nothing.
    for (const Command &c : commands())
        if (std::strncmp(c.name, (word + " ").c_str(), word.size() + 1) == 0) return true;
    return false;
}

// A short_name of 0 means that a long name was typed. Options without a short letter hold 0 too,
// but the letter is compared only when one was given, so they are never matched by it.
const CommandOption *find_option(const Command &c, const std::string &long_name, char short_name) {
    auto matches = [&](const CommandOption &o) {
        return short_name != 0 ? o.short_name == short_name : long_name == o.name;
    };
    // The shared options are tried first, so an entry in a command's own list that reused "dir",
    // "help", 'd' or 'h' would not be reached by that spelling.
    if (matches(dir_option)) return &dir_option;
    if (matches(help_option)) return &help_option;
    for (const CommandOption &o : c.options)
        if (matches(o)) return &o;
    return nullptr;
}

}  // namespace

int run_command_line(int argc, char **argv) {
    // Its own owner tag for temporary walls, never a node's number: without
    // file locking a writer removes the temporaries tagged as its own, and
    // the tool's must never pass for node 0's, nor node 0's for the tool's.
    char owner[16];
    // The process id keeps two runs of the tool at the same time apart: process 4321 gets "t4321".
    // A ten-digit id still fits the 16 bytes with its terminator. The tag is set before any
    // handler can write.
    std::snprintf(owner, sizeof owner, "t%ld", static_cast<long>(getpid()));
    store_set_owner(owner);
    Invocation inv;
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t i = 0;
    // -d DIR may come before the command.
    while (i < args.size() && !args[i].empty() && args[i][0] == '-') {
        if (args[i] == "-h" || args[i] == "--help") {
            print_help();
            return EXIT_OK;
        }
        if (args[i] == "--version") {
            std::printf("lqwall (Lastquip) %s\n", version);
            return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_FAILED;
        }
        if ((args[i] == "-d" || args[i] == "--dir") && i + 1 < args.size()) {
            inv.values["dir"] = args[i + 1];
            i += 2;
        } else if (args[i].rfind("--dir=", 0) == 0) {
            inv.values["dir"] = args[i].substr(6);
            ++i;
        } else {
            return usage_error(inv, "unknown option before the command: " + args[i]);
        }
    }
    if (i >= args.size()) return usage_error(inv, "no command given");
    std::string name = args[i++];
    // The table holds grouped commands under their joined name, so a group's word has to take the
    // next argument before the lookup: "remarks" and "add" become "remarks add".
    if (is_group(name)) {
        if (i >= args.size() || args[i] == "--help" || args[i] == "-h") {
            // Help asked for goes to standard output; help for a mistake
            // goes with the complaint.
            const bool asked = i < args.size();
            FILE *to = asked ? stdout : stderr;
            std::fprintf(to, "Usage: lqwall %s COMMAND ...\n", name.c_str());
            for (const Command &c : commands())
                if (std::strncmp(c.name, (name + " ").c_str(), name.size() + 1) == 0)
                    std::fprintf(to, "  %-24s %s\n", c.name, c.summary);
            return asked ? EXIT_OK : usage_error(inv, "'" + name + "' needs a command");
        }
        name += " " + args[i++];
    }
    const Command *command = find_command(name);
    if (command == nullptr) return usage_error(inv, "unknown command: " + name);
    // From here on usage_error points to this command's own help instead of the general one.
    inv.command = command->name;

    std::vector<std::string> operands;
    bool options_end = false;
    for (; i < args.size(); ++i) {
        const std::string &a = args[i];
        // A lone "-" is an operand, which is how "remarks import -" gets its standard input, and
        // so is an empty argument. After "--" everything is an operand, so a comment's text may
        // begin with a dash.
        if (options_end || a.size() < 2 || a[0] != '-') {
            operands.push_back(a);
            continue;
        }
        if (a == "--") {
            options_end = true;
            continue;
        }
        std::string long_name, value;
        bool has_value = false;
        char short_name = 0;
        if (a[1] == '-') {
            long_name = a.substr(2);
            // Only the first '=' divides, so "--text=a=b" gives the value "a=b". "--text=" gives
            // an empty value but still counts as having one, and the next argument is not taken
            // for it.
            size_t eq = long_name.find('=');
            if (eq != std::string::npos) {
                value = long_name.substr(eq + 1);
                long_name.resize(eq);
                has_value = true;
            }
        } else {
            // Everything behind the letter is its value, so "-oFILE" is "-o FILE". Short options
            // can therefore not be bundled: "-dh" names the directory "h" and does not ask for
            // help.
            short_name = a[1];
            if (a.size() > 2) {
                value = a.substr(2);
                has_value = true;
            }
        }
        const CommandOption *option = find_option(*command, long_name, short_name);
        if (option == nullptr) return usage_error(inv, "unknown option: " + a);
        // Answered at once, before the directory and the operand counts are checked, so "lqwall
        // remove --help" works with nothing else given. Mistakes further left on the line are
        // still told first.
        if (option == &help_option) {
            print_command_help(*command);
            return EXIT_OK;
        }
        if (option->takes_value) {
            if (!has_value) {
                // The next argument is taken as it stands, even when it begins with a dash:
                // "--text -hello" sets the text to "-hello". The increment makes the loop pass
                // over it, so it is not read again as an option or operand.
                if (i + 1 >= args.size()) return usage_error(inv, "--" + std::string(option->name) + " needs a value");
                value = args[++i];
            }
            // Only the directory may be repeated, since it can be given both before and after the
            // command. The last one counts: "-d a list -d b" works on b.
            if (inv.values.count(option->name) && option != &dir_option)
                return usage_error(inv, "--" + std::string(option->name) + " given twice");
            // Filed under the long name however it was typed, so handlers look up "output" for
            // "-o" too.
            inv.values[option->name] = value;
        } else {
            if (has_value) return usage_error(inv, "--" + std::string(option->name) + " takes no value");
            inv.flags[option->name] = true;
        }
    }

    // With -d every operand belongs to the command; without it the first one is the directory and
    // is taken off. "remove /bbs 3" and "-d /bbs remove 3" both leave /bbs as the directory and
    // "3" as the only operand.
    if (const std::string *dir = inv.value("dir")) {
        inv.dir = *dir;
    } else {
        if (operands.empty()) return usage_error(inv, "no data directory given (an operand, or -d DIR)");
        inv.dir = operands.front();
        operands.erase(operands.begin());
    }
    // Reached by "--dir=", by an empty argument after -d and by an empty first operand, as an
    // unset shell variable in quotes would give.
    if (inv.dir.empty()) return usage_error(inv, "the data directory is empty");
    // Counted after the directory has been taken off, which is what the limits in the table
    // assume.
    const int count = static_cast<int>(operands.size());
    if (count < command->min_operands)
        return usage_error(inv, std::string("'") + command->name + "' needs " + command->operands);
    // A negative maximum means no limit. The message quotes the first operand too many: "add /bbs
    // hello there" has two operands where one is allowed, so operands[1], "there", is named. The
    // index is valid because count is greater than the maximum.
    if (command->max_operands >= 0 && count > command->max_operands)
        return usage_error(inv, "too many operands for '" + std::string(command->name) + "': " +
                                    operands[static_cast<size_t>(command->max_operands)] +
                                    (command->max_operands == 1 ? " (quote a text of several words)" : ""));
    inv.operands = std::move(operands);
    return command->run(inv);
}

}  // namespace lqwall
