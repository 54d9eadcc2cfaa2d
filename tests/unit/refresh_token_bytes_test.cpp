// Refresh tokens of any bytes on their round trip through the game: taken
// with nativeTakeRefreshToken and handed back to nativeInit at the next start,
// they must give Discord the very bytes it issued.
#include <string>

#include "module_fixture.h"

namespace qvtest {
namespace {

class RefreshTokenBytesTest : public ModuleTest {
protected:
    // Signs in by restoring a session whose refresh rotates into `issued`;
    // returns what the game then takes.
    jstring signInIssuing(const std::string& issued) {
        const std::string saved = standin::issueSession();
        standin::setNextRefreshToken(issued);
        EXPECT_TRUE(init(7, nullptr, saved.c_str()));
        EXPECT_TRUE(pumpUntilStatus(lines::kConnected));
        return QV(nativeTakeRefreshToken)(jni(), nullptr);
    }
};

TEST_F(RefreshTokenBytesTest, TokenArrivesExactAndRestoresTheNextSession) {
    struct Case {
        const char* name;
        std::string issued;
        std::u16string java;
    };
    const Case cases[] = {
        {"ascii", "token-0123456789a", u"token-0123456789a"},
        {"four-byte sequence", "tok-\xF0\x9F\x98\x80-0123456789", u"tok-\U0001F600-0123456789"},
        {"zero bytes",
         std::string("\0tok\0"
                     "0123456789\0",
                     16),
         std::u16string(u"\0tok\0"
                        "0123456789\0",
                        16)},
        {"ill-formed bytes", "tok-\x80\xFF\xC0\x80\xED\xA0\x80-0123456",
         u"tok-\xDC80\xDCFF\xDCC0\xDC80\xDCED\xDCA0\xDC80-0123456"},
        {"bytes shaped like the escapes", "\xED\xB2\x80\xED\xB3\xBF-0123456789",
         u"\xDCED\xDCB2\xDC80\xDCED\xDCB3\xDCBF-0123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jstring taken = signInIssuing(c.issued);
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(env_.string(taken), c.java) << "the token as the game receives it";

        Standin_ClearCalls();
        ASSERT_EQ(QV(nativeInit)(jni(), nullptr, 7, nullptr, taken), JNI_TRUE);
        const auto refreshes = callsNamed("Discord_Client_RefreshToken");
        ASSERT_EQ(refreshes.size(), 1u);
        EXPECT_EQ(refreshes[0].args.at(2), c.issued) << "the bytes handed back to Discord";
        EXPECT_TRUE(pumpUntilStatus(lines::kConnected)) << status();
        QV(nativeShutdown)(jni(), nullptr);
    }
}

} // namespace
} // namespace qvtest
