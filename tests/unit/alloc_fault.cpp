#include "alloc_fault.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <link.h>
#endif
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace allocfault {
namespace {

thread_local bool tArmed = false;
thread_local bool tFired = false;
thread_local std::size_t tSkip = 0;
thread_local Throw tWhat = Throw::BadAlloc;
thread_local const std::vector<std::string>* tWatched = nullptr;
thread_local bool tWatchFound = false;
thread_local std::unique_ptr<std::vector<std::string>> tWatchStorage;

struct Range {
    std::uintptr_t begin = 0, end = 0;
};

// The address range of the main executable's loaded segments.
#if defined(_WIN32)
// Windows: the executable's image, from its base address and the image size
// in its PE header.
Range mainExecutable() {
    static const Range range = [] {
        Range r;
        const auto base = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + static_cast<std::uintptr_t>(dos->e_lfanew));
        r.begin = base;
        r.end = base + nt->OptionalHeader.SizeOfImage;
        return r;
    }();
    return range;
}
#else
Range mainExecutable() {
    static const Range range = [] {
        Range r;
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) -> int {
                auto* out = static_cast<Range*>(data);
                out->begin = UINTPTR_MAX;
                for (int i = 0; i < info->dlpi_phnum; ++i) {
                    const auto& ph = info->dlpi_phdr[i];
                    if (ph.p_type != PT_LOAD) continue;
                    const std::uintptr_t b = info->dlpi_addr + ph.p_vaddr;
                    if (b < out->begin) out->begin = b;
                    if (b + ph.p_memsz > out->end) out->end = b + ph.p_memsz;
                }
                return 1; // the first object is the executable
            },
            &r);
        return r;
    }();
    return range;
}
#endif

bool shouldFail(void* caller) {
    if (!tArmed) return false;
    const auto pc = reinterpret_cast<std::uintptr_t>(caller);
    const Range r = mainExecutable();
    if (pc < r.begin || pc >= r.end) return false;
    if (tSkip > 0) {
        --tSkip;
        return false;
    }
    tArmed = false;
    tFired = true;
    return true;
}

void scanFreed(void* p) {
    if (tWatched == nullptr || p == nullptr || tWatchFound) return;
#if defined(_WIN32)
    const std::string_view block(static_cast<const char*>(p), _msize(p));
#else
    const std::string_view block(static_cast<const char*>(p), malloc_usable_size(p));
#endif
    for (const std::string& text : *tWatched) {
        if (!text.empty() && block.find(text) != std::string_view::npos) tWatchFound = true;
    }
}

} // namespace

void arm(std::size_t skip, Throw what) {
    tSkip = skip;
    tWhat = what;
    tFired = false;
    tArmed = true;
}
void disarm() {
    tArmed = false;
}
bool fired() {
    return tFired;
}

Watch::Watch(std::vector<std::string> texts) {
    // Owned here, published to the scanner only once complete, so the
    // scanner never sees the vector while it is being built or freed.
    tWatchStorage = std::make_unique<std::vector<std::string>>(std::move(texts));
    tWatchFound = false;
    tWatched = tWatchStorage.get();
}
Watch::~Watch() {
    tWatched = nullptr;
    tWatchStorage.reset();
}
bool Watch::found() const {
    return tWatchFound;
}

} // namespace allocfault

// noinline keeps the return address that of the allocating code.
__attribute__((noinline)) void* operator new(std::size_t size) {
    if (allocfault::shouldFail(__builtin_return_address(0))) {
        if (allocfault::tWhat == allocfault::Throw::NonStandard) throw 42;
        throw std::bad_alloc();
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void operator delete(void* p) noexcept {
    allocfault::scanFreed(p);
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    allocfault::scanFreed(p);
    std::free(p);
}

// The nothrow forms, never failed on purpose (no module code calls them
// directly). Defined so that every form of new paired with the plain
// operator delete above comes from malloc: without them, a sanitizer
// runtime's own nothrow new (std::get_temporary_buffer uses it) would hand
// out blocks that the replaced delete frees with free(), which ASan reports
// as an allocation/deallocation mismatch.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
    allocfault::scanFreed(p);
    std::free(p);
}
