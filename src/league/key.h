// A board's signing key, LEAGUE.KEY in its data directory: the seed of its
// Ed25519 key pair, which signs every entry and removal the board makes.
//
//   LQUIP-LEAGUE-KEY 1
//   Seed: 44 characters of base64 (32 bytes)
//
// Made once (`lqwall league key DIR`), mode 0600 and owned by the data
// directory's owner, the user the doors run as, even when the sysop makes
// it as root; never replaced, since the league knows the board by its
// public key.
#pragma once

#include <array>
#include <string>

#include "league/crypto.h"

struct LeagueSigningKey {
    std::array<unsigned char, LEAGUE_SEED_BYTES> seed{};
    std::array<unsigned char, LEAGUE_PUBLIC_BYTES> pub{};
};

// The key's path in data_dir.
std::string league_key_path(const std::string &data_dir);

enum class LeagueKeyMade { Made, Existed, Failed };
// Makes data_dir's key unless it has one; either way key is the board's
// key then. Failed, with why, when it can neither be made nor read.
LeagueKeyMade league_key_make(const std::string &data_dir, LeagueSigningKey &key, std::string &why);

// Reads the key at path. False, with why, when it is missing, cannot be
// read or is not a key file.
bool league_key_read(const std::string &path, LeagueSigningKey &key, std::string &why);

std::string league_key_format(const LeagueSigningKey &key);
bool league_key_parse(std::string_view text, LeagueSigningKey &key, std::string &why);
