#include "platform/lazy_library.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include <dlfcn.h>

namespace quorvel {

namespace {

struct LazyLibraryTable {
    std::mutex mutex;
    std::map<std::string, void*> handles;
};

LazyLibraryTable& lazyLibraryTable()
{
    // Never destroyed: a worker thread may still bind during process exit.
    static auto* table = new LazyLibraryTable;
    return *table;
}

[[noreturn]] void lazyLibraryFail(const char* soname, const char* symbol, const char* reason)
{
    std::fprintf(stderr, "Quorvel cannot use %s (needed for %s): %s\n", soname, symbol,
                 reason ? reason : "unknown error");
    std::fflush(stderr);
    std::abort();
}

} // namespace

extern "C" void* quorvel_lazy_bind(const char* soname, const char* symbol, void** slot) noexcept
{
    LazyLibraryTable& table = lazyLibraryTable();
    void* handle = nullptr;
    {
        const std::lock_guard lock(table.mutex);
        auto found = table.handles.find(soname);
        if (found == table.handles.end()) {
            dlerror();
            handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
            if (!handle)
                lazyLibraryFail(soname, symbol, dlerror());
            found = table.handles.emplace(soname, handle).first;
        }
        handle = found->second;
    }
    dlerror();
    void* address = dlsym(handle, symbol);
    if (!address)
        lazyLibraryFail(soname, symbol, dlerror());
    // Other threads read the slot without a lock; a torn or stale read only
    // sends them through this function once more.
    std::atomic_ref<void*>(*slot).store(address, std::memory_order_release);
    return address;
}

bool lazyLibraryOpened(const char* soname)
{
    LazyLibraryTable& table = lazyLibraryTable();
    const std::lock_guard lock(table.mutex);
    return table.handles.contains(soname);
}

} // namespace quorvel
