// The crypto library stays usable until the process has ended. By default it
// frees its global state from an exit handler, while detached threads (a
// sign-in waiting for its callback, a release request) may still be sealing or
// hashing: they would then use freed locks and crash the exit. The process
// ends right after, so nothing needs freeing. The link makes every program
// keep this file (see core/CMakeLists.txt); its initializer runs before main,
// ahead of any other first use of the library.
#include <openssl/crypto.h>

extern "C" {
extern const bool elvast_crypto_kept_until_exit;
const bool elvast_crypto_kept_until_exit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}
