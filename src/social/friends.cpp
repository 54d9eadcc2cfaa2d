// The friends list: relationships of the signed-in account as text entries.
#include <algorithm>
#include <exception>
#include <memory>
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

// ASCII bytes (decimal digits, the replacement text) widened to UTF-16.
char16_t* putAscii(char16_t* out, std::string_view ascii) noexcept {
    for (const char c : ascii)
        *out++ = static_cast<char16_t>(c);
    return out;
}

// The decimal digits of `value`, written straight as UTF-16, two at a time
// from the last; returns the end.
char16_t* putDecimal(char16_t* out, uint64_t value) noexcept {
    static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                     "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                     "8081828384858687888990919293949596979899";
    size_t digits = 1;
    for (uint64_t bound = 10; digits < kIdDigits && value >= bound; bound *= 10)
        ++digits;
    char16_t* const end = out + digits;
    char16_t* at = end;
    while (value >= 100) {
        const auto pair = static_cast<size_t>(value % 100) * 2;
        value /= 100;
        at -= 2;
        at[0] = static_cast<char16_t>(kPairs[pair]);
        at[1] = static_cast<char16_t>(kPairs[pair + 1]);
    }
    if (value >= 10) {
        const auto pair = static_cast<size_t>(value) * 2;
        at[-2] = static_cast<char16_t>(kPairs[pair]);
        at[-1] = static_cast<char16_t>(kPairs[pair + 1]);
    } else {
        at[-1] = static_cast<char16_t>(u'0' + value);
    }
    return end;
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
class FriendEntries {
public:
    size_t size() const noexcept { return ends_.size(); }
    std::u16string_view operator[](size_t i) const noexcept {
        const size_t start = i == 0 ? 0 : ends_[i - 1];
        return {units_.get() + start, ends_[i] - start};
    }
    // Room for `entries` entries, and units for that many of a typical size
    // (a name and an avatar address), so that a usual list never regrows.
    void reserve(size_t entries) {
        ends_.reserve(entries);
        grow(0, entries * kTypicalEntryUnits);
    }

    // Renders one more entry. Throws only when out of memory, and then adds
    // nothing; the entries before stay whole.
    void add(uint64_t id, std::string_view displayName, int32_t status, std::string_view avatarUrl) {
        const size_t start = ends_.empty() ? 0 : ends_.back();
        const size_t room = friendEntryCapacity(displayName.size(), avatarUrl.size());
        if (capacity_ - start < room) grow(start, room);
        ends_.push_back(start + renderFriendEntry(id, displayName, status, avatarUrl, units_.get() + start));
    }

private:
    void grow(size_t used, size_t room) {
        const size_t capacity = std::max(used + room, 2 * capacity_);
        auto units = std::make_unique_for_overwrite<char16_t[]>(capacity);
        if (used != 0) std::copy(units_.get(), units_.get() + used, units.get());
        units_ = std::move(units);
        capacity_ = capacity;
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
    char16_t* end = putDecimal(out, id);
    *end++ = u'\t';
    end = putField(end, displayName);
    if (end != nullptr) {
        *end++ = u'\t';
        if (status < 0) *end++ = u'-';
        // The magnitude in unsigned arithmetic: -INT32_MIN has no int32_t.
        const uint64_t magnitude =
            status < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(status)) : static_cast<uint64_t>(status);
        end = putDecimal(end, magnitude);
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
