#include "alloc_fault.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <execinfo.h>
#include <link.h>
#endif
#include <malloc.h>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#else
#define VALGRIND_MAKE_MEM_DEFINED(address, length) ((void)(address), (void)(length))
#endif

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
thread_local std::vector<std::string>* tFreed = nullptr;
thread_local bool tInScan = false;

struct Range {
    std::uintptr_t begin = 0, end = 0;
};

// Whose code an address belongs to, for telling the module's frees apart.
enum class Owner { Executable, Foreign, Runtime };
struct OwnedRange {
    Range range;
    Owner owner;
};
#if defined(_WIN32)
// Windows: the module an address lies in, asked of the loader; the stand-in
// SDK and the fake VM are DLLs of their own.
Owner ownerOf(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module)) {
        return Owner::Runtime;
    }
    if (module == GetModuleHandleW(nullptr)) return Owner::Executable;
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    const std::wstring_view name(path, n);
    if (name.find(L"discord_partner_sdk") != std::wstring_view::npos ||
        name.find(L"fake_jni") != std::wstring_view::npos) {
        return Owner::Foreign;
    }
    return Owner::Runtime;
}

int captureFrames(void** frames, int max) {
    return static_cast<int>(CaptureStackBackTrace(0, static_cast<DWORD>(max), frames, nullptr));
}
#else
// The loaded segments of every object, classified: the main executable, the
// stand-in SDK and the fake VM (foreign), everything else (the runtimes).
// Built when the first Watch starts; the objects are all loaded by then.
std::vector<OwnedRange>& ownedRanges() {
    static std::vector<OwnedRange> ranges = [] {
        std::vector<OwnedRange> out;
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) -> int {
                auto* list = static_cast<std::vector<OwnedRange>*>(data);
                const std::string_view name = info->dlpi_name == nullptr ? "" : info->dlpi_name;
                Owner owner = Owner::Runtime;
                if (list->empty()) {
                    owner = Owner::Executable; // the first object is the executable
                } else if (name.find("libdiscord_partner_sdk") != std::string_view::npos ||
                           name.find("fake_jni") != std::string_view::npos) {
                    owner = Owner::Foreign;
                }
                bool any = false;
                for (int i = 0; i < info->dlpi_phnum; ++i) {
                    const auto& ph = info->dlpi_phdr[i];
                    if (ph.p_type != PT_LOAD) continue;
                    const std::uintptr_t b = info->dlpi_addr + ph.p_vaddr;
                    list->push_back(OwnedRange{Range{b, b + ph.p_memsz}, owner});
                    any = true;
                }
                // Keeps "the first object" meaning the executable even if
                // it had no loadable segment to record.
                if (!any && list->empty()) list->push_back(OwnedRange{Range{}, owner});
                return 0;
            },
            &out);
        return out;
    }();
    return ranges;
}

Owner ownerOf(const void* address) {
    const auto pc = reinterpret_cast<std::uintptr_t>(address);
    for (const OwnedRange& r : ownedRanges()) {
        if (pc >= r.range.begin && pc < r.range.end) return r.owner;
    }
    return Owner::Runtime;
}

int captureFrames(void** frames, int max) {
    return backtrace(frames, max);
}
#endif

// Whether the block being freed by `caller` (the return address of operator
// delete) is the executable's: decided by the innermost frame outside the
// runtimes, which is the caller itself unless the free went through runtime
// code (an out-of-line std::string member, the default operator delete[]).
bool freedByExecutable(void* caller) {
    const Owner direct = ownerOf(caller);
    if (direct != Owner::Runtime) return direct == Owner::Executable;
    void* frames[64];
    const int n = captureFrames(frames, 64);
    int i = 0;
    while (i < n && frames[i] != caller)
        ++i;
    for (++i; i < n; ++i) {
        const Owner owner = ownerOf(frames[i]);
        if (owner != Owner::Runtime) return owner == Owner::Executable;
    }
    return true; // unsure: look at it
}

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
    if (!tArmed || tInScan) return false;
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

void keepFreed(void* p, void* caller) {
    if (tFreed == nullptr || p == nullptr || tInScan) return;
    // Keeping a copy allocates and may free; those must not be kept in turn.
    tInScan = true;
    if (freedByExecutable(caller)) {
#if defined(_WIN32)
        tFreed->emplace_back(static_cast<const char*>(p), _msize(p));
#else
        tFreed->emplace_back(static_cast<const char*>(p), malloc_usable_size(p));
#endif
        // A block's unwritten bytes come along; searching them is no use of
        // uninitialised memory by the code under test.
        VALGRIND_MAKE_MEM_DEFINED(tFreed->back().data(), tFreed->back().size());
    }
    tInScan = false;
}

// While a watch runs, every block operator new hands out starts zeroed, to
// its usable end: a freed block is copied whole, and bytes an earlier owner
// left in the same memory (the stand-in's own copies of a token, which it
// frees unwiped, or malloc'd SDK strings) would otherwise be taken for the
// module's.
void* clearedIfWatched(void* p) {
    if (tFreed != nullptr && p != nullptr) {
#if defined(_WIN32)
        std::memset(p, 0, _msize(p));
#else
        std::memset(p, 0, malloc_usable_size(p));
#endif
    }
    return p;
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

Watch::Watch() {
#if !defined(_WIN32)
    (void)ownedRanges();
#endif
    // backtrace loads the unwinder on its first use; not inside a free.
    void* warm[4];
    (void)captureFrames(warm, 4);
    kept_ = new std::vector<std::string>();
    tFreed = kept_;
}
Watch::~Watch() {
    stop();
    delete kept_;
}
void Watch::stop() {
    tFreed = nullptr;
}
std::vector<std::string> Watch::heldAnyOf(const std::vector<std::string>& texts) const {
    std::vector<std::string> out;
    for (const std::string& text : texts) {
        if (text.empty()) continue;
        for (const std::string& block : *kept_) {
            if (block.find(text) != std::string::npos) {
                out.push_back(text);
                break;
            }
        }
    }
    return out;
}
std::size_t Watch::blocks() const {
    return kept_->size();
}

} // namespace allocfault

// noinline keeps the return address that of the allocating code.
__attribute__((noinline)) void* operator new(std::size_t size) {
    if (allocfault::shouldFail(__builtin_return_address(0))) {
        if (allocfault::tWhat == allocfault::Throw::NonStandard) throw 42;
        throw std::bad_alloc();
    }
    void* p = allocfault::clearedIfWatched(std::malloc(size == 0 ? 1 : size));
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// noinline keeps the return address that of the freeing code.
__attribute__((noinline)) void operator delete(void* p) noexcept {
    allocfault::keepFreed(p, __builtin_return_address(0));
    std::free(p);
}

__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
    allocfault::keepFreed(p, __builtin_return_address(0));
    std::free(p);
}

// The nothrow forms, never failed on purpose (no module code calls them
// directly). Defined so that every form of new paired with the plain
// operator delete above comes from malloc: without them, a sanitizer
// runtime's own nothrow new (std::get_temporary_buffer uses it) would hand
// out blocks that the replaced delete frees with free(), which ASan reports
// as an allocation/deallocation mismatch.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocfault::clearedIfWatched(std::malloc(size == 0 ? 1 : size));
}

__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept {
    allocfault::keepFreed(p, __builtin_return_address(0));
    std::free(p);
}
