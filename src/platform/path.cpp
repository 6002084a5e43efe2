/*
 * Builds paths as strings and copies them, whole or not at all, into fixed buffers.
 */
#include "platform/path.h"

#include <cstring>

std::string path_join(std::string_view dir, std::string_view name) {
    std::string path(dir);
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

bool path_copy(char *out, size_t out_size, std::string_view path) {
    if (out_size == 0) return false;
    // The added 1 is the terminator: 79 characters fit an 80-byte out, 80 do not.
    if (path.size() + 1 > out_size) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, path.data(), path.size());
    out[path.size()] = '\0';
    return true;
}
