// Small pieces the deterministic fuzz loops share.
#pragma once

#include <cctype>
#include <random>
#include <string>

// s with each letter's case chosen at random, as sysops and BBSes write keywords.
inline std::string random_case(std::string s, std::mt19937 &rng) {
    for (char &c : s)
        c = static_cast<char>(rng() % 2 ? std::tolower(static_cast<unsigned char>(c))
                                        : std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Whether a text ends inside a stored colour code: a backtick with nothing
// after it.
inline bool ends_in_open_code(const std::string &s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '`') continue;
        if (i + 1 == s.size()) return true;
        ++i;
    }
    return false;
}
