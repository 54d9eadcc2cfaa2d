// Secret bytes the module holds for a while: access and refresh tokens, a
// saved refresh token, the PKCE code verifier, an authorization code.
//
// A Secret is the one owner of its buffer and overwrites the whole buffer
// with zeros (through secureWipe, which the optimiser cannot drop) before
// it lets the memory go: on destruction, clear(), assignment, and when a
// move leaves a copy of the bytes behind in the moved-from object (a short
// text kept inside the object itself). The bytes are never reallocated
// while held, so no unwiped older buffer exists either. Copies are whole
// new Secrets that wipe themselves in turn; they exist because the SDK
// binding's closures must be copyable.
//
// Not thread-safe: a Secret is guarded like any other value by whoever
// holds it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

class Secret {
public:
    Secret() noexcept = default;
    // A copy of the bytes, in one allocation of exactly their size.
    explicit Secret(std::string_view bytes);
    // Takes over the text's buffer (no copy of the bytes is made) and wipes
    // whatever the move leaves behind in `text`.
    explicit Secret(std::string&& text) noexcept;
    Secret(const Secret& other);
    Secret& operator=(const Secret& other);
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    ~Secret();

    std::string_view view() const noexcept { return bytes_; }
    // The bytes followed by a zero byte, for APIs that read up to it.
    const char* c_str() const noexcept { return bytes_.c_str(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }

    // Overwrites every byte with zero and keeps the length: the text then
    // reads as that many zero bytes until it is released.
    void wipe() noexcept;
    // Wipes the whole buffer and gives it back; the Secret is empty after.
    void clear() noexcept;

private:
    std::string bytes_;
};

} // namespace quorvel
