// The friends list: relationships of the signed-in account as text entries.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/boundary.h"
#include "bridge/codec.h"
#include "bridge/diagnostics.h"
#include "bridge/exports.h"
#include "bridge/session.h"
#include "bridge/text.h"
#include "platform/jni_util.h"
#include "social/social.h"

namespace quorvel {
namespace {

// The avatar address is asked for with both image-format arguments at 2.
constexpr int32_t kAvatarFormat = 2;

// Digits of a uint64_t and of an int32_t with its sign.
constexpr size_t kIdDigits = 20;
constexpr size_t kStatusDigits = 11;

// ASCII bytes (the replacement text) widened to UTF-16.
char16_t* putAscii(char16_t* out, std::string_view ascii) noexcept {
    for (const char c : ascii)
        *out++ = static_cast<char16_t>(c);
    return out;
}

// "00" to "99" in UTF-16: two digits per step, stored as one.
struct DigitPair {
    char16_t units[2];
};
constexpr auto kDigitPairs = [] {
    std::array<DigitPair, 100> pairs{};
    for (size_t i = 0; i < pairs.size(); ++i)
        pairs[i] = DigitPair{{static_cast<char16_t>(u'0' + i / 10), static_cast<char16_t>(u'0' + i % 10)}};
    return pairs;
}();

// Two digits of `pair` (0 to 99) at out.
inline void putPair(char16_t* out, uint32_t pair) noexcept {
    std::memcpy(out, kDigitPairs[pair].units, sizeof(DigitPair));
}

// Exactly eight digits of `value` (below 10^8), leading zeros included.
inline void putEight(char16_t* out, uint32_t value) noexcept {
    const uint32_t high = value / 10000;
    const uint32_t low = value % 10000;
    putPair(out, high / 100);
    putPair(out + 2, high % 100);
    putPair(out + 4, low / 100);
    putPair(out + 6, low % 100);
}

// The digits of `value` (below 10^8) with no leading zero.
inline char16_t* putUpToEight(char16_t* out, uint32_t value) noexcept {
    size_t digits = 1;
    for (uint32_t power = 10; digits < 8 && value >= power; power *= 10)
        ++digits;
    char16_t* const end = out + digits;
    char16_t* at = end;
    for (; value >= 100; value /= 100) {
        at -= 2;
        putPair(at, value % 100);
    }
    if (value >= 10) {
        putPair(at - 2, value);
    } else {
        at[-1] = static_cast<char16_t>(u'0' + value);
    }
    return end;
}

// The decimal digits of `value`, as UTF-16, written straight where they land:
// in groups of eight, with 32-bit arithmetic within each group.
char16_t* putUnsigned(char16_t* out, uint64_t value) noexcept {
    constexpr uint64_t kGroup = 100000000; // 10^8
    if (value < kGroup) return putUpToEight(out, static_cast<uint32_t>(value));
    const auto low = static_cast<uint32_t>(value % kGroup);
    const uint64_t high = value / kGroup;
    if (high < kGroup) {
        out = putUpToEight(out, static_cast<uint32_t>(high));
    } else {
        // At most 20 digits: the first group has at most four.
        out = putUpToEight(out, static_cast<uint32_t>(high / kGroup));
        putEight(out, static_cast<uint32_t>(high % kGroup));
        out += 8;
    }
    putEight(out, low);
    return out + 8;
}

// The decimal form of a status, a sign first when negative.
char16_t* putSigned(char16_t* out, int32_t value) noexcept {
    if (value < 0) *out++ = u'-';
    // In 64 bits, where INT32_MIN has a magnitude too.
    const int64_t wide = value;
    return putUnsigned(out, static_cast<uint64_t>(wide < 0 ? -wide : wide));
}

// A text field converted in place, TAB, LF and CR as spaces, which would
// split an entry or a line in the host; null when it is not well-formed UTF-8.
char16_t* putField(char16_t* out, std::string_view utf8) noexcept {
    const size_t n = utf8ToUtf16Blanking(utf8.data(), utf8.size(), out);
    return n == kUtf8Invalid ? nullptr : out + n;
}

// Units of a typical entry: a short name, an avatar address of about 80
// bytes, the digits and the separators.
constexpr size_t kTypicalEntryUnits = 128;

// The entries of one list, converted and back to back in one buffer that
// grows as needed: entry i is units [ends[i-1], ends[i]), ends[-1] being 0.
// The buffer is never filled before it is written: each entry is rendered
// straight into room past the last one.
class FriendEntries {
public:
    size_t size() const noexcept { return ends_.size(); }
    std::u16string_view operator[](size_t i) const noexcept {
        const size_t start = i == 0 ? 0 : ends_[i - 1];
        return std::u16string_view(units_.get() + start, ends_[i] - start);
    }
    // Room for `entries` entries, and units for that many of a typical size
    // (a name and an avatar address), so that a usual list never regrows.
    void reserve(size_t entries) {
        ends_.reserve(entries);
        room(entries * kTypicalEntryUnits);
    }

    // Renders one more entry. Throws only when out of memory, and then adds
    // nothing; the entries before stay whole.
    void add(uint64_t id, std::string_view displayName, int32_t status, std::string_view avatarUrl) {
        const size_t start = used();
        room(start + friendEntryCapacity(displayName.size(), avatarUrl.size()));
        ends_.push_back(start + renderFriendEntry(id, displayName, status, avatarUrl, units_.get() + start));
    }

private:
    size_t used() const noexcept { return ends_.empty() ? 0 : ends_.back(); }
    // At least `units` units of room, the entries so far kept.
    void room(size_t units) {
        if (units <= capacity_) return;
        const size_t grown = std::max(units, capacity_ * 2);
        std::unique_ptr<char16_t[]> bigger = std::make_unique_for_overwrite<char16_t[]>(grown);
        std::copy_n(units_.get(), used(), bigger.get());
        units_ = std::move(bigger);
        capacity_ = grown;
    }

    std::unique_ptr<char16_t[]> units_;
    size_t capacity_ = 0;
    std::vector<size_t> ends_;
};

// Walks the relationships in the SDK's order and renders an entry for each
// friend with a user, up to kMaxFriends, straight from the SDK's buffers.
// Every handle and string is given back as soon as its entry is done, also
// those past the cap, whether the walk completes or throws.
void gatherFriends(discordpp::Client& client, FriendEntries& entries) {
    std::vector<discordpp::RelationshipHandle> relationships = client.getRelationships();
    entries.reserve(std::min(relationships.size(), kMaxFriends));
    for (discordpp::RelationshipHandle& relationship : relationships) {
        if (relationship.type() != static_cast<int32_t>(discordpp::RelationshipType::Friend)) continue;
        std::optional<discordpp::UserHandle> user = relationship.user();
        if (!user) continue;
        const discordpp::SdkString name = user->displayNameText();
        const discordpp::SdkString avatar = user->avatarUrlText(kAvatarFormat, kAvatarFormat);
        entries.add(relationship.id(), name.view(), user->status(), avatar.view());
        if (entries.size() >= kMaxFriends) break;
    }
}

// The friends of the client, when there is one and it is ready. A standard
// exception during the walk (out of memory) is reported and ends it: the
// host gets the entries completed before the failure. Any other exception
// goes on to the caller.
void gatherFriendsIfReady(const ClientRef& client, FriendEntries& entries) {
    try {
        if (client && client->getStatus() == discordpp::Client::Status::Ready) gatherFriends(*client, entries);
    } catch (const std::exception& e) {
        diag::exception("GetRelationships: ", e);
    }
}

} // namespace

size_t friendEntryCapacity(size_t nameBytes, size_t avatarBytes) noexcept {
    return std::max(kIdDigits + nameBytes + kStatusDigits + avatarBytes + 3, kInvalidUnicode.size());
}

size_t renderFriendEntry(uint64_t id, std::string_view displayName, int32_t status, std::string_view avatarUrl,
                         char16_t* out) noexcept {
    // id TAB name TAB status TAB avatar, each text converted where it lands.
    char16_t* end = putUnsigned(out, id);
    *end++ = u'\t';
    end = putField(end, displayName);
    if (end != nullptr) {
        *end++ = u'\t';
        end = putSigned(end, status);
        *end++ = u'\t';
        end = putField(end, avatarUrl);
    }
    if (end == nullptr) end = putAscii(out, kInvalidUnicode);
    return static_cast<size_t>(end - out);
}

} // namespace quorvel

using namespace quorvel;

JNIEXPORT jobjectArray JNICALL QV_JNI(nativeGetFriends)(JNIEnv* env, jclass) {
    return boundary::guarded(nullptr, [env]() -> jobjectArray {
        const ClientRef client = copyClient();
        // Every entry converted as it is rendered, into one buffer; the Java
        // strings are made from it once the length of the list is known.
        FriendEntries entries;
        gatherFriendsIfReady(client, entries);
        if (env == nullptr) return nullptr;
        const jni::ScopedLocalRef<jclass> stringClass(env, env->FindClass("java/lang/String"));
        if (stringClass.get() == nullptr) return nullptr;
        jobjectArray array = env->NewObjectArray(static_cast<jsize>(entries.size()), stringClass.get(), nullptr);
        if (array == nullptr) return nullptr;
        for (size_t i = 0; i < entries.size(); ++i) {
            // One local reference at a time, whatever the length of the list.
            const jni::ScopedLocalRef<jstring> element = toJavaString(env, entries[i]);
            // The VM could not make the string and has an exception pending:
            // no further JNI call is allowed, the Java caller sees the error.
            if (element.get() == nullptr) return array;
            env->SetObjectArrayElement(array, static_cast<jsize>(i), element.get());
        }
        return array;
    });
}
