// The exception guards of the JNI boundary (bridge/boundary.h): what each
// gives and writes when its body returns, throws a standard exception, or
// throws anything else. The natives' own lines are checked through the
// natives in fault_test.cpp.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "bridge/boundary.h"
#include "module_fixture.h"

namespace qvtest {
namespace {

using quorvel::boundary::guarded;
using quorvel::boundary::reported;

enum class Throw { Nothing, Runtime, BadAlloc, EmptyMessage, NonStandard };

class EmptyMessage : public std::exception {
public:
    const char* what() const noexcept override { return ""; }
};

// Ends `body` the way the case says; `ran` counts the bodies that got here.
void finish(Throw what, int& ran) {
    ++ran;
    switch (what) {
        case Throw::Nothing:
            return;
        case Throw::Runtime:
            throw std::runtime_error("boom: \xC3\xA9 \t end");
        case Throw::BadAlloc:
            throw std::bad_alloc();
        case Throw::EmptyMessage:
            throw EmptyMessage();
        case Throw::NonStandard:
            throw 7;
    }
}

TEST(Boundary, NeutralResultsAndTheLineOfEachKindOfThrow) {
    struct Case {
        const char* name;
        Throw what;
        const char* line; // what `reported` writes for "nativeX"
    };
    const Case cases[] = {
        {"returns", Throw::Nothing, ""},
        {"standard exception", Throw::Runtime, "[DiscordSDK] nativeX exception: boom: \xC3\xA9 \t end\n"},
        {"out of memory", Throw::BadAlloc, "[DiscordSDK] nativeX exception: std::bad_alloc\n"},
        {"standard exception with an empty message", Throw::EmptyMessage, "[DiscordSDK] nativeX exception: \n"},
        {"anything else", Throw::NonStandard, "[DiscordSDK] nativeX unknown exception\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool threw = c.what != Throw::Nothing;
        int ran = 0;
        int result = 0;
        std::string silent;
        {
            StderrCapture capture;
            result = guarded(-1, [&] {
                finish(c.what, ran);
                return 5;
            });
            EXPECT_EQ(result, threw ? -1 : 5);
            guarded([&] { finish(c.what, ran); });
            silent = capture.text();
        }
        EXPECT_EQ(silent, "") << "guarded writes nothing";
        std::string valueLine;
        {
            StderrCapture capture;
            result = reported("nativeX", -1, [&] {
                finish(c.what, ran);
                return 5;
            });
            valueLine = capture.text();
        }
        EXPECT_EQ(result, threw ? -1 : 5);
        EXPECT_EQ(valueLine, c.line);
        std::string voidLine;
        {
            StderrCapture capture;
            reported("nativeX", [&] { finish(c.what, ran); });
            voidLine = capture.text();
        }
        EXPECT_EQ(voidLine, c.line);
        EXPECT_EQ(ran, 4) << "every body ran once";
    }
}

// A guard nested in a guarded body ends only its own step; the outer body
// goes on, as the last pump of a shutdown must not stop its reset.
TEST(Boundary, NestedGuardEndsOnlyItsStep) {
    std::string err;
    bool after = false;
    {
        StderrCapture capture;
        guarded([&] {
            reported("inner", [] { throw std::runtime_error("step"); });
            after = true;
        });
        err = capture.text();
    }
    EXPECT_TRUE(after);
    EXPECT_EQ(err, "[DiscordSDK] inner exception: step\n");
}

} // namespace
} // namespace qvtest
