// The C++ variants of the self-test of check_linux_baseline.sh (see
// fake_library.c): built against the shared libstdc++, as a library that is
// not linked with the project's portable runtime would be.
#include <stdexcept>
#include <string>

#if defined(FAKE_CXXABI)
// Throwing needs the C++ ABI's exception functions (CXXABI_1.3).
void fakeThrow(int value);
void fakeThrow(int value) {
    throw value;
}
#else
// std::string's out-of-line members need GLIBCXX_ versions.
std::string fakeJoin(const std::string& a, const std::string& b);
std::string fakeJoin(const std::string& a, const std::string& b) {
    if (a.size() > 1000) throw std::length_error(a);
    return a + b;
}
#endif
