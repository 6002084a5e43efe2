// The league's cryptography: Ed25519 signatures of entries and removals,
// HMAC-SHA256 of a whole file under a link's secret, and the random bytes a
// new key is made of.
//
// One library does it all, linked statically (CMake's LQUIP_CRYPTO picks
// it: libsodium unless the crypto benchmark builds the door with libcrypto
// to compare). Nothing of it runs when a program starts: the library is
// initialised by the first call here, so a session that posts nothing and
// a DISPLAY never touch it. Every call is false when the library cannot be
// initialised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr size_t LEAGUE_SEED_BYTES = 32;        // an Ed25519 secret key's seed
constexpr size_t LEAGUE_PUBLIC_BYTES = 32;      // an Ed25519 public key
constexpr size_t LEAGUE_SIGNATURE_BYTES = 64;   // an Ed25519 signature
constexpr size_t LEAGUE_MAC_BYTES = 32;         // an HMAC-SHA256

// The library's name, as the benchmarks print it.
const char *league_crypto_library();

bool league_random_bytes(unsigned char *out, size_t size);
bool league_public_key(const unsigned char seed[LEAGUE_SEED_BYTES], unsigned char pub[LEAGUE_PUBLIC_BYTES]);
bool league_sign(const unsigned char seed[LEAGUE_SEED_BYTES], std::string_view message,
                 unsigned char signature[LEAGUE_SIGNATURE_BYTES]);
bool league_verify(const unsigned char pub[LEAGUE_PUBLIC_BYTES], std::string_view message,
                   const unsigned char signature[LEAGUE_SIGNATURE_BYTES]);
bool league_hmac_sha256(std::string_view key, std::string_view message, unsigned char mac[LEAGUE_MAC_BYTES]);
// Compares in a time that does not depend on where the bytes differ.
bool league_equal_secret(const void *a, const void *b, size_t size);
