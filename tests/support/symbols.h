// What a built program holds: the names it defines, for tests that a
// program links only the layers it should.
#pragma once

#include <cstdio>
#include <set>
#include <string>

// The names a program defines, demangled and without their parameter lists.
inline std::set<std::string> defined_symbols(const std::string &program) {
    std::set<std::string> names;
    std::string command = "nm -C --defined-only '" + program + "' 2>/dev/null";
    FILE *nm = popen(command.c_str(), "r");
    if (nm == nullptr) return names;
    char line[4096];
    while (std::fgets(line, sizeof line, nm) != nullptr) {
        std::string entry(line);
        // "<address> <type> <name>"
        size_t name_at = entry.find(' ', entry.find(' ') + 1);
        if (name_at == std::string::npos) continue;
        std::string name = entry.substr(name_at + 1);
        name = name.substr(0, name.find_first_of("(\n"));
        names.insert(name);
    }
    pclose(nm);
    return names;
}

