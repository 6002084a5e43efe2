// The one way paths are joined: the data directory and its files, a node
// directory and its drop files, a BBS directory and EXITINFO.BBS. A path
// is a std::string; where a record's fixed field must hold it, path_copy
// puts it there whole or not at all, never cut (a cut path names another
// file).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// dir, a '/' unless dir is empty or already ends in one, and name.
std::string path_join(std::string_view dir, std::string_view name);

// path and its terminator into out when they fit; otherwise out is
// emptied and the answer is false.
bool path_copy(char *out, size_t out_size, std::string_view path);
