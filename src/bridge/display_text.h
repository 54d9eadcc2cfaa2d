// Display text (for the player) in the UTF-16 form that Java gets it in, with
// no JNI: the rule that turns any bytes into what the player sees, and a text
// kept ready in that form for a native that hands the same text out far more
// often than it changes. The JNI layer over it is bridge/text.h.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quorvel {

// What the player sees instead of a text that is not well-formed UTF-8.
inline constexpr std::string_view kInvalidUnicode = "[invalid Unicode]";

// Display text as the UTF-16 of its Java string: the text itself when it is
// well-formed UTF-8 (empty for empty), otherwise kInvalidUnicode as a whole.
// `out` must have room for displayUnitsRoom(text.size()) units. Returns the
// number of units written.
std::size_t displayUnits(std::string_view text, char16_t* out) noexcept;

constexpr std::size_t displayUnitsRoom(std::size_t bytes) noexcept {
    return bytes > kInvalidUnicode.size() ? bytes : kInvalidUnicode.size();
}

// A display text of at most kBytes bytes, kept as the units displayUnits
// makes of it: converted once, when it is set, so that handing it out costs
// only the string the VM makes. Holds no heap memory: setting it never
// allocates and never fails. Not thread-safe: guarded by whoever holds it.
template <std::size_t kBytes> class ReadyDisplayText {
public:
    explicit ReadyDisplayText(std::string_view text) noexcept { assign(text); }

    // `text` must be at most kBytes bytes; a longer one is no text this
    // holds, and reads as kInvalidUnicode.
    void assign(std::string_view text) noexcept {
        size_ = displayUnits(text.size() <= kBytes ? text : kInvalidUnicode, units_.data());
    }

    std::u16string_view units() const noexcept { return {units_.data(), size_}; }

private:
    std::array<char16_t, displayUnitsRoom(kBytes)> units_;
    std::size_t size_ = 0;
};

} // namespace quorvel
