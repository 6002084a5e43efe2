// The league's cryptography over libsodium, or over libcrypto when the
// crypto benchmark builds the door to compare (LQUIP_CRYPTO_LIBCRYPTO);
// see crypto.h.
#include "league/crypto.h"

#include <cstring>

#ifdef LQUIP_CRYPTO_LIBCRYPTO

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace {

// The library's built-in algorithms only: the system's OpenSSL
// configuration, which could name modules to load, is never read.
bool ready() {
    // A function-local static is initialised once, even when threads race to the first call. The
    // outcome is kept for the life of the process, so a failed start is not tried again.
    static const bool ok = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
    return ok;
}

// The caller owns the key and must free it. Null comes back when the library cannot make one.
EVP_PKEY *private_key(const unsigned char *seed) {
    return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, LEAGUE_SEED_BYTES);
}

}  // namespace

const char *league_crypto_library() { return "libcrypto"; }

bool league_random_bytes(unsigned char *out, size_t size) {
    // RAND_bytes reports success only as 1, so any other result counts as failure and out must
    // then not be used.
    return ready() && RAND_bytes(out, static_cast<int>(size)) == 1;
}

bool league_public_key(const unsigned char *seed, unsigned char *pub) {
    if (!ready()) return false;
    EVP_PKEY *key = private_key(seed);
    // size goes in as the room in pub and comes back as the bytes written, hence the second
    // comparison after the call.
    size_t size = LEAGUE_PUBLIC_BYTES;
    bool ok = key && EVP_PKEY_get_raw_public_key(key, pub, &size) == 1 && size == LEAGUE_PUBLIC_BYTES;
    EVP_PKEY_free(key);
    return ok;
}

bool league_sign(const unsigned char *seed, std::string_view message, unsigned char *signature) {
    if (!ready()) return false;
    EVP_PKEY *key = private_key(seed);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    size_t size = LEAGUE_SIGNATURE_BYTES;
    // The chain stops at the first failure, so a null key or context is never passed on. The
    // digest argument is null because Ed25519 does its own hashing, and the message is signed in
    // one call since the algorithm does not work in pieces here.
    bool ok = key && ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestSign(ctx, signature, &size, reinterpret_cast<const unsigned char *>(message.data()),
                             message.size()) == 1 &&
              size == LEAGUE_SIGNATURE_BYTES;
    // Both free functions accept null, so this one path cleans up whatever was made, on success
    // and failure alike.
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

bool league_verify(const unsigned char *pub, std::string_view message, const unsigned char *signature) {
    if (!ready()) return false;
    EVP_PKEY *key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub, LEAGUE_PUBLIC_BYTES);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // EVP_DigestVerify may return 0 for a wrong signature or a negative value for other errors.
    // Comparing with 1 matters, as a negative value taken as a bool would count as a match.
    bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, signature, LEAGUE_SIGNATURE_BYTES,
                               reinterpret_cast<const unsigned char *>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

bool league_hmac_sha256(std::string_view key, std::string_view message, unsigned char *mac) {
    if (!ready()) return false;
    unsigned int size = 0;
    // HMAC returns null on failure, which the conversion to bool turns into false. The length it
    // reports is checked as well.
    return HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                reinterpret_cast<const unsigned char *>(message.data()), message.size(), mac, &size) &&
           size == LEAGUE_MAC_BYTES;
}

// The time taken does not depend on where the buffers differ, as it would with memcmp. Both must
// hold at least size bytes.
bool league_equal_secret(const void *a, const void *b, size_t size) { return CRYPTO_memcmp(a, b, size) == 0; }

#else

#include <sodium.h>

namespace {

// sodium_init picks the implementations for this processor and opens the
// system's random source: the first league call pays for it, never a start.
bool ready() {
    // sodium_init gives 0 on the first success, 1 when already initialised and -1 on failure, so
    // both 0 and 1 count as ready.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

}  // namespace

const char *league_crypto_library() { return "libsodium"; }

bool league_random_bytes(unsigned char *out, size_t size) {
    if (!ready()) return false;
    // This call returns nothing to check, so a failed initialisation is the only failure reported
    // to the caller.
    randombytes_buf(out, size);
    return true;
}

bool league_public_key(const unsigned char *seed, unsigned char *pub) {
    // libsodium derives both halves of the pair together, so the secret half needs a buffer
    // although only pub is wanted.
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    bool ok = ready() && crypto_sign_seed_keypair(pub, secret, seed) == 0;
    // Wiped whether or not the derivation worked. sodium_memzero is used because a plain memset of
    // a buffer about to go out of scope may be optimised away.
    sodium_memzero(secret, sizeof secret);
    return ok;
}

bool league_sign(const unsigned char *seed, std::string_view message, unsigned char *signature) {
    // Callers hold only the seed, so the full pair is derived again for every signature. pub is
    // needed by the call and then dropped.
    unsigned char pub[crypto_sign_PUBLICKEYBYTES], secret[crypto_sign_SECRETKEYBYTES];
    bool ok = ready() && crypto_sign_seed_keypair(pub, secret, seed) == 0 &&
              crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char *>(message.data()),
                                   message.size(), secret) == 0;
    sodium_memzero(secret, sizeof secret);
    return ok;
}

// False covers both a signature that does not match and a library that would not start; callers
// cannot tell the two apart.
bool league_verify(const unsigned char *pub, std::string_view message, const unsigned char *signature) {
    return ready() && crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char *>(message.data()),
                                                  message.size(), pub) == 0;
}

bool league_hmac_sha256(std::string_view key, std::string_view message, unsigned char *mac) {
    if (!ready()) return false;
    // The streaming calls are used because their init takes a key of any length, whereas the
    // one-shot crypto_auth_hmacsha256 expects a fixed 32-byte key.
    crypto_auth_hmacsha256_state state;
    bool ok = crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char *>(key.data()), key.size()) == 0 &&
              crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char *>(message.data()),
                                            message.size()) == 0 &&
              crypto_auth_hmacsha256_final(&state, mac) == 0;
    // The state is derived from the key, so it is wiped like a key, also after a failed step.
    sodium_memzero(&state, sizeof state);
    return ok;
}

bool league_equal_secret(const void *a, const void *b, size_t size) {
    // sodium_memcmp needs no initialisation.
    return sodium_memcmp(a, b, size) == 0;
}

#endif
