// Allocation-failure injection for the module's exception paths.
//
// The test executable that links alloc_fault.cpp replaces the global
// operator new. When armed on a thread, it lets `skip` allocations made
// directly by code of the main executable (the module and the tests, not the
// stand-in SDK or the C++ runtime) pass, then makes the next one throw, once:
// std::bad_alloc, or an int for the "unknown exception" paths. Allocations on
// other threads and from other libraries are never touched, so the stand-in
// keeps its own invariants.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace allocfault {

enum class Throw { BadAlloc, NonStandard };

void arm(std::size_t skip, Throw what = Throw::BadAlloc);
void disarm();
bool fired();

// While a Watch lives, every block freed on this thread is scanned for each
// of the texts; found() says whether any freed block still held one.
class Watch {
public:
    explicit Watch(std::vector<std::string> texts);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    bool found() const;
};

} // namespace allocfault
