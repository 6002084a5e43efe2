// The command line of lqwall: one table of commands, each with its options,
// and the parsing they all share.
//
//   lqwall [-d DIR] COMMAND [OPTIONS] [DIR] [OPERANDS]
//
// The data directory is -d DIR (before or after the command) or else the
// command's first operand. Options may stand anywhere among the operands;
// "--" ends them, for a text that begins with a dash. Exit status 2 is a bad
// command line, 1 a command that could not do its work, 0 success.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace lqwall {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

struct CommandOption {
    const char *name;       // long name without "--"
    char short_name;        // 0: none
    bool takes_value;
    const char *help;
};

struct Invocation {
    std::string command;                        // as in the table, e.g. "remarks add"
    std::string dir;                            // the data directory
    std::vector<std::string> operands;          // after the directory
    std::map<std::string, std::string> values;  // options with a value, by long name
    std::map<std::string, bool> flags;          // options without one

    bool has(const std::string &option) const { return flags.count(option) || values.count(option); }
    const std::string *value(const std::string &option) const {
        auto it = values.find(option);
        return it == values.end() ? nullptr : &it->second;
    }
};

struct Command {
    const char *name;            // one word, or a group and a word ("remarks add")
    const char *operands;        // for the usage line, after DIR
    const char *summary;
    std::vector<CommandOption> options;
    int min_operands;
    int max_operands;            // -1: any number
    int (*run)(const Invocation &);
};

// Every command, in the order the help lists them. A new command is one
// entry here and its handler.
const std::vector<Command> &commands();

// Parses and runs; returns the exit status.
int run_command_line(int argc, char **argv);

// "lqwall: " and the message on standard error.
void say(const std::string &message);
// say() and EXIT_USAGE, with a pointer to --help.
int usage_error(const Invocation &inv, const std::string &message);

}  // namespace lqwall
