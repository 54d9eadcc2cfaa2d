#include "platform/secret.h"

#include <utility>

// secureWipe(std::string&): the one wipe of the module.
#include "platform/secure_wipe.h"

namespace quorvel {
namespace {

// Zeros the whole capacity, not only the current length: a buffer may hold
// older, longer contents past its end.
void wipeBuffer(std::string& text) noexcept {
    const std::size_t length = text.size();
    // Within the capacity, so no allocation and nothing to throw.
    text.resize(text.capacity());
    secureWipe(text);
    text.resize(length);
}

// Wipes and gives the buffer back, leaving `text` empty.
void release(std::string& text) noexcept {
    wipeBuffer(text);
    std::string gone;
    gone.swap(text);
} // `gone` frees the wiped buffer here

} // namespace

Secret::Secret(std::string_view bytes) {
    bytes_.reserve(bytes.size());
    bytes_.assign(bytes);
}

Secret::Secret(std::string&& text) noexcept : bytes_(std::move(text)) {
    release(text);
}

Secret::Secret(const Secret& other) : Secret(other.view()) {}

Secret& Secret::operator=(const Secret& other) {
    if (this != &other) *this = Secret(other);
    return *this;
}

Secret::Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) {
    release(other.bytes_);
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        release(bytes_);
        bytes_ = std::move(other.bytes_);
        release(other.bytes_);
    }
    return *this;
}

Secret::~Secret() {
    release(bytes_);
}

void Secret::wipe() noexcept {
    wipeBuffer(bytes_);
}

void Secret::clear() noexcept {
    release(bytes_);
}

} // namespace quorvel
