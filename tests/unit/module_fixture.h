// Shared fixture of the module's C++ tests: a fake JNIEnv, the offline
// stand-in reset around every test, the module shut down after it, and a
// check that neither the stand-in nor the fake VM saw anything leak.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/exports.h"
#include "bridge/status.h"
#include "fake_jni.h"
#include "platform/discord_sdk.h"
#include "social/social.h"
#include "standin_control.h"
#include "standin_control.hpp"

// The module's JNI entry points by their method names, for every C++ test.
#define QV(name) QV_JNI(name)

namespace qvtest {

// The module's status lines and invite outcomes, from its own tables: the
// tests name a text, they never spell it (the build's status_texts check
// holds the tables equal to the Java enums).
namespace lines {
using namespace quorvel::status;
using quorvel::kInviteRejected;
using quorvel::kInviteSent;
// Lines in order, as the tests collect them.
inline std::vector<std::string> sequence(std::initializer_list<std::string_view> texts) {
    return {texts.begin(), texts.end()};
}
} // namespace lines

// Captures what is written to file descriptor 2 while it lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Everything written so far (byte for byte).
    std::string text();

private:
    int saved_ = -1;
    int file_ = -1;
};

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    JNIEnv* jni() { return env_.jni(); }
    jstring js(std::string_view utf8) { return env_.newJavaString(utf8); }
    jstring js16(std::u16string_view units) { return env_.newJavaString(units); }

    // The module's status line, through nativeSocialStatus.
    std::string status();
    // Runs the callback pump n times.
    void pump(int n = 1);
    // Pumps until the status line reads `text`, at most `limit` pumps.
    bool pumpUntilStatus(std::string_view text, int limit = 20);
    // nativeInit with plain UTF-8 arguments; a null pointer passes a null string.
    bool init(int64_t applicationId, const char* launchCommand = nullptr, const char* savedToken = nullptr);
    // A client put straight into status 3, as a signed-in session would be.
    uint64_t connectedClient(int64_t applicationId = 1234);
    // Text of a jstring result, or "<null>".
    std::string text(jstring s);
    // Recorded SDK calls with the given name.
    std::vector<standin::Call> callsNamed(std::string_view name);

    fakejni::Env env_;
};

} // namespace qvtest
