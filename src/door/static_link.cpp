// Stand-ins for the wholly static door, when it is built with libcrypto
// (the crypto benchmark's comparison; libsodium needs none of this).
//
// libcrypto's archive carries code that could load modules (dlopen) and
// look up hosts (getaddrinfo, gethostbyname). The door uses neither: it
// reads no OpenSSL configuration and computes only HMAC-SHA256 over files
// it writes. In a static program those calls would drag in glibc's static
// loader and resolver, which need this very glibc's shared files at run
// time anyway. The static link wraps them (-Wl,--wrap=...) to these, which
// refuse, so that code stays out of the door and nothing in it can ever
// load a module or resolve a name. Other links never name these symbols.
#include <netdb.h>

#include <cstddef>

extern "C" {

void *__wrap_dlopen(const char *, int) { return nullptr; }

int __wrap_getaddrinfo(const char *, const char *, const struct addrinfo *, struct addrinfo **result) {
    if (result) *result = nullptr;
    return EAI_FAIL;
}

// Nothing is ever allocated by the stand-in above.
void __wrap_freeaddrinfo(struct addrinfo *) {}

struct hostent *__wrap_gethostbyname(const char *) { return nullptr; }

}
