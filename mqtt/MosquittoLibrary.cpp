// MosquittoLibrary.cpp - opening libmosquitto on first use.
#include "MosquittoLibrary.h"

#include <dlfcn.h>

#include <string>

namespace {

// Opens libmosquitto once per process and fills a table of function pointers from it. Load runs
// LoadOnce through a function-local static, so later calls get the stored outcome, success or
// failure, without another attempt. LoadOnce goes from dlopen through the symbol lookups to
// mosquitto_lib_init, and sets bOk only at the end of that path.
struct Loaded {
    MosquittoLibrary lib;
    bool bOk = false;
    std::string strError;
};

Loaded LoadOnce() {
    Loaded loaded;
    // Local: its symbols stay out of the way of anything else the process loads. Never closed:
    // client threads may still run in it when the process ends.
    void* pHandle = dlopen(MosquittoLibrary::kFileName, RTLD_NOW | RTLD_LOCAL);
    if (pHandle == nullptr) {
        // dlerror clears its message when read, so the pointer is fetched once and kept for both
        // the test and the text.
        const char* pWhy = dlerror();
        loaded.strError = std::string("cannot load ") + MosquittoLibrary::kFileName + " (" +
                          (pWhy != nullptr ? pWhy : "unknown error") +
                          "); the broker modes need the package libmosquitto1";
        return loaded;
    }
    bool bAll = true;
// The test of bAll in each expansion stops the lookups at the first missing symbol, which is the
// one strError names.
#define NASSCOUT_MOSQUITTO_LOOKUP(name)                                                            \
    if (bAll) {                                                                                    \
        loaded.lib.name = reinterpret_cast<decltype(&::name)>(dlsym(pHandle, #name));              \
        if (loaded.lib.name == nullptr) {                                                          \
            loaded.strError = std::string(MosquittoLibrary::kFileName) +                           \
                              " has no " #name                                                     \
                              "; the broker modes need libmosquitto 2.0 or later";                 \
            bAll = false;                                                                          \
        }                                                                                          \
    }
    NASSCOUT_MOSQUITTO_FUNCTIONS(NASSCOUT_MOSQUITTO_LOOKUP)
#undef NASSCOUT_MOSQUITTO_LOOKUP
    if (!bAll)
        return loaded;
    // Initialisation goes through the table itself, so it has to wait until the lookups have
    // succeeded.
    loaded.lib.mosquitto_lib_init();
    loaded.bOk = true;
    return loaded;
}

} // namespace

const MosquittoLibrary* MosquittoLibrary::Load(std::string& strError) {
    static const Loaded loaded = LoadOnce(); // thread-safe initialisation
    if (!loaded.bOk) {
        strError = loaded.strError;
        return nullptr;
    }
    return &loaded.lib;
}
