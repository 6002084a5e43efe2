// wall_lister: prints a data directory's wall, one record a line, oldest
// first, as "name | location | comment" with the stored codes as they are.
// It links the wall library and nothing above it: what a sysop's tool needs
// to work on the wall without a caller, a drop file or a session.
#include <cstdio>

#include "wall/paths.h"
#include "wall/wall.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: wall_lister <data dir>\n", stderr);
        return 2;
    }
    if (!wall_set_paths(argv[1])) {
        std::fprintf(stderr, "wall_lister: the data directory's path is too long: %s\n", argv[1]);
        return 2;
    }
    for (const LQUIPDATA &record : wall_read()) {
        auto name = field_cstr(record.name);
        auto location = field_cstr(record.location);
        auto comment = field_cstr(record.buffer);
        std::printf("%s | %s | %s\n", name.data(), location.data(), comment.data());
    }
    return 0;
}
