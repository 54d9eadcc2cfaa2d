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

// While a Watch lives, the contents of every block freed on this thread by
// code of the main executable (the module and the tests) are kept, so that a
// test can ask afterwards whether any of them still held a secret, also one
// that became known only later (an authorization code read from the call
// record). A free is the executable's when the innermost caller outside the
// C and C++ runtimes is: blocks that the stand-in SDK or the fake VM free
// are their own copies, not the module's, and are not kept.
class Watch {
public:
    Watch();
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    // Stops keeping freed blocks; what was kept stays searchable, so a test
    // can gather the secrets to look for without its own frees counting.
    void stop();
    // Each non-empty text that some block kept so far still held.
    std::vector<std::string> heldAnyOf(const std::vector<std::string>& texts) const;
    // Number of blocks kept so far (a check that the watch sees frees at all).
    std::size_t blocks() const;

private:
    std::vector<std::string>* kept_;
};

} // namespace allocfault
