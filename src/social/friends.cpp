// The friends list: relationships of the signed-in account as text entries.
#include <algorithm>
#include <charconv>
#include <cstring>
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

// TAB, LF and CR would split an entry or a line in the host; they become
// spaces. Written without a branch so the compiler can do many bytes at once.
void replaceSeparators(char* begin, char* end) noexcept {
    for (char* c = begin; c != end; ++c) {
        const char b = *c;
        *c = (b == '\t' || b == '\n' || b == '\r') ? ' ' : b;
    }
}

// Walks the relationships in the SDK's order and appends an entry for each
// friend with a user, up to kMaxFriends. Every handle is dropped, also those
// past the cap, whether the walk completes or throws.
void gatherFriends(discordpp::Client& client, std::vector<std::string>& entries) {
    std::vector<discordpp::RelationshipHandle> relationships = client.getRelationships();
    entries.reserve(std::min(relationships.size(), kMaxFriends));
    for (discordpp::RelationshipHandle& relationship : relationships) {
        if (relationship.type() != static_cast<int32_t>(discordpp::RelationshipType::Friend)) continue;
        std::optional<discordpp::UserHandle> user = relationship.user();
        if (!user) continue;
        // Rendered straight from the SDK's buffers: the entry is the one copy.
        const discordpp::SdkString name = user->displayNameText();
        const discordpp::SdkString avatar = user->avatarUrlText(kAvatarFormat, kAvatarFormat);
        entries.push_back(renderFriendEntry(relationship.id(), name.view(), user->status(), avatar.view()));
        if (entries.size() >= kMaxFriends) break;
    }
}

} // namespace

std::string sanitizeField(std::string text) {
    replaceSeparators(text.data(), text.data() + text.size());
    return text;
}

std::string renderFriendEntry(uint64_t id, std::string_view displayName, int32_t status, std::string_view avatarUrl) {
    char idDigits[24];
    char statusDigits[16];
    const char* idEnd = std::to_chars(idDigits, idDigits + sizeof idDigits, id).ptr;
    const char* statusEnd = std::to_chars(statusDigits, statusDigits + sizeof statusDigits, status).ptr;
    const auto idLength = static_cast<size_t>(idEnd - idDigits);
    const auto statusLength = static_cast<size_t>(statusEnd - statusDigits);
    // Sized once, then filled in place: id TAB name TAB status TAB avatar.
    std::string entry(idLength + displayName.size() + statusLength + avatarUrl.size() + 3, '\t');
    char* out = entry.data();
    const auto put = [&out](const char* bytes, size_t n) {
        if (n != 0) std::memcpy(out, bytes, n);
        out += n;
    };
    put(idDigits, idLength);
    ++out;
    put(displayName.data(), displayName.size());
    replaceSeparators(out - displayName.size(), out);
    ++out;
    put(statusDigits, statusLength);
    ++out;
    put(avatarUrl.data(), avatarUrl.size());
    replaceSeparators(out - avatarUrl.size(), out);
    return entry;
}

} // namespace quorvel

using namespace quorvel;

JNIEXPORT jobjectArray JNICALL QV_JNI(nativeGetFriends)(JNIEnv* env, jclass) {
    try {
        ClientRef client = copyClient();
        std::vector<std::string> entries;
        try {
            if (client && client->getStatus() == discordpp::Client::Status::Ready) gatherFriends(*client, entries);
        } catch (const std::exception& e) {
            // The host gets the entries completed before the failure.
            diag::exception("GetRelationships: ", e);
        }
        if (env == nullptr) return nullptr;
        const jni::ScopedLocalRef<jclass> stringClass(env, env->FindClass("java/lang/String"));
        if (stringClass.get() == nullptr) return nullptr;
        jobjectArray array = env->NewObjectArray(static_cast<jsize>(entries.size()), stringClass.get(), nullptr);
        if (array == nullptr) return nullptr;
        for (size_t i = 0; i < entries.size(); ++i) {
            // One local reference at a time, whatever the length of the list.
            const jni::ScopedLocalRef<jstring> element(env, toJavaString(env, entries[i]));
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
