// Binds the stubs cmake/lazy-stubs.sh writes for the network and git
// libraries (libcurl, libcrypto, libgit2 and the thirty libraries they pull
// in): the program loads them on its first call into one of them, after the
// window is shown, instead of before main. Loading them cost a fifth of the
// start-up and a third of its memory over a bare Qt window.

#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {
extern void* tarnwick_lazy_slots[];
extern const char* const tarnwick_lazy_names[];
extern const char* const tarnwick_lazy_sonames[];
extern const unsigned char tarnwick_lazy_library[];
extern const unsigned tarnwick_lazy_libraries;

// The function of a stub's slot, which it then holds. A library or function
// that is not there ends the program, as the loader would at its start.
void* tarnwick_lazy_bind(std::size_t slot)
{
    static std::mutex lock;
    static void* handles[8];
    const std::lock_guard<std::mutex> held(lock);
    const unsigned library = tarnwick_lazy_library[slot];
    if (library >= sizeof handles / sizeof handles[0] || library >= tarnwick_lazy_libraries)
        std::abort();
    if (handles[library] == nullptr) {
        handles[library] = dlopen(tarnwick_lazy_sonames[library], RTLD_NOW | RTLD_LOCAL);
        if (handles[library] == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", tarnwick_lazy_sonames[library], dlerror());
            std::abort();
        }
    }
    void* function = dlsym(handles[library], tarnwick_lazy_names[slot]);
    if (function == nullptr) {
        std::fprintf(stderr, "%s has no %s\n", tarnwick_lazy_sonames[library], tarnwick_lazy_names[slot]);
        std::abort();
    }
    __atomic_store_n(&tarnwick_lazy_slots[slot], function, __ATOMIC_RELEASE);
    return function;
}
}
