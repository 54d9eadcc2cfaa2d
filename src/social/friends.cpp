// The friends list: relationships of the signed-in account as text entries.
#include <algorithm>
#include <charconv>
#include <exception>
#include <vector>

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

// TAB, LF and CR would split an entry or a line in the host; they become
// spaces. Written without a branch so the compiler can do many units at once.
void replaceSeparators(char16_t* begin, char16_t* end) noexcept {
    for (char16_t* c = begin; c != end; ++c) {
        const char16_t u = *c;
        *c = (u == u'\t' || u == u'\n' || u == u'\r') ? u' ' : u;
    }
}

// ASCII bytes (decimal digits, the replacement text) widened to UTF-16.
char16_t* putAscii(char16_t* out, std::string_view ascii) noexcept {
    for (const char c : ascii)
        *out++ = static_cast<char16_t>(c);
    return out;
}

// A text field converted in place; null when it is not well-formed UTF-8.
char16_t* putField(char16_t* out, std::string_view utf8) noexcept {
    const size_t n = utf8ToUtf16(utf8.data(), utf8.size(), out);
    if (n == kUtf8Invalid) return nullptr;
    replaceSeparators(out, out + n);
    return out + n;
}

// What an entry needs from the SDK, in the SDK's own buffers until the entry
// has been converted.
struct FriendTexts {
    uint64_t id;
    int32_t status;
    discordpp::SdkString name;
    discordpp::SdkString avatar;
};

// Walks the relationships in the SDK's order and keeps the texts of each
// friend with a user, up to kMaxFriends, growing `units` to the room the
// largest entry kept needs. Every handle is dropped, also those past the cap,
// whether the walk completes or throws; what was kept before a throw stays
// kept and fits `units`.
void gatherFriends(discordpp::Client& client, std::vector<FriendTexts>& friends, std::vector<char16_t>& units) {
    std::vector<discordpp::RelationshipHandle> relationships = client.getRelationships();
    friends.reserve(std::min(relationships.size(), kMaxFriends));
    for (discordpp::RelationshipHandle& relationship : relationships) {
        if (relationship.type() != static_cast<int32_t>(discordpp::RelationshipType::Friend)) continue;
        std::optional<discordpp::UserHandle> user = relationship.user();
        if (!user) continue;
        discordpp::SdkString name = user->displayNameText();
        discordpp::SdkString avatar = user->avatarUrlText(kAvatarFormat, kAvatarFormat);
        const size_t room = friendEntryCapacity(name.view().size(), avatar.view().size());
        if (units.size() < room) units.resize(std::max(room, 2 * units.size()));
        friends.push_back(FriendTexts{relationship.id(), user->status(), std::move(name), std::move(avatar)});
        if (friends.size() >= kMaxFriends) break;
    }
}

} // namespace

size_t friendEntryCapacity(size_t nameBytes, size_t avatarBytes) noexcept {
    return std::max(kIdDigits + nameBytes + kStatusDigits + avatarBytes + 3, kInvalidUnicode.size());
}

size_t renderFriendEntry(uint64_t id, std::string_view displayName, int32_t status, std::string_view avatarUrl,
                         char16_t* out) noexcept {
    char digits[kIdDigits + kStatusDigits];
    char* const idEnd = std::to_chars(digits, digits + kIdDigits, id).ptr;
    char* const statusEnd = std::to_chars(idEnd, digits + sizeof digits, status).ptr;
    // id TAB name TAB status TAB avatar, each text converted where it lands.
    char16_t* end = putAscii(out, std::string_view(digits, static_cast<size_t>(idEnd - digits)));
    *end++ = u'\t';
    end = putField(end, displayName);
    if (end != nullptr) {
        *end++ = u'\t';
        end = putAscii(end, std::string_view(idEnd, static_cast<size_t>(statusEnd - idEnd)));
        *end++ = u'\t';
        end = putField(end, avatarUrl);
    }
    if (end == nullptr) end = putAscii(out, kInvalidUnicode);
    return static_cast<size_t>(end - out);
}

} // namespace quorvel

using namespace quorvel;

JNIEXPORT jobjectArray JNICALL QV_JNI(nativeGetFriends)(JNIEnv* env, jclass) {
    try {
        ClientRef client = copyClient();
        std::vector<FriendTexts> friends;
        // One buffer for every entry, each converted straight from the SDK's
        // buffers into it and made into its Java string at once.
        std::vector<char16_t> units;
        try {
            if (client && client->getStatus() == discordpp::Client::Status::Ready)
                gatherFriends(*client, friends, units);
        } catch (const std::exception& e) {
            // The host gets the entries completed before the failure.
            diag::exception("GetRelationships: ", e);
        }
        if (env == nullptr) return nullptr;
        const jni::ScopedLocalRef<jclass> stringClass(env, env->FindClass("java/lang/String"));
        if (stringClass.get() == nullptr) return nullptr;
        jobjectArray array = env->NewObjectArray(static_cast<jsize>(friends.size()), stringClass.get(), nullptr);
        if (array == nullptr) return nullptr;
        for (size_t i = 0; i < friends.size(); ++i) {
            const FriendTexts& f = friends[i];
            const size_t n = renderFriendEntry(f.id, f.name.view(), f.status, f.avatar.view(), units.data());
            // One local reference at a time, whatever the length of the list.
            const jni::ScopedLocalRef<jstring> element = toJavaString(env, std::u16string_view(units.data(), n));
            // The VM could not make the string and has an exception pending:
            // no further JNI call is allowed, the Java caller sees the error.
            if (element.get() == nullptr) return array;
            env->SetObjectArrayElement(array, static_cast<jsize>(i), element.get());
        }
        return array;
    } catch (...) {
        return nullptr;
    }
}
