// The JNI boundary: the one exception guard around every native method.
//
// No C++ exception may leave a native method into the VM. Each native runs
// its body, a lambda that names the native's result type, inside one of these
// guards, which give the native's neutral result (false, null, or nothing
// done) when the body throws, whatever it throws:
//
//   return boundary::guarded(JNI_FALSE, [&]() -> jboolean { ...; return JNI_TRUE; });
//
// `guarded` is silent; `reported` also writes one diagnostic line named after
// the native (see diag::currentException). A body may nest a guard around one
// step whose failure has its own outcome, such as a last pump that must not
// stop a reset. Neither ever throws.
#pragma once

#include <string_view>
#include <type_traits>

#include "bridge/diagnostics.h"

namespace quorvel::boundary {

template <class Body> using Result = std::invoke_result_t<Body&>;

// Runs `body` and gives its result; `neutral` when it throws.
template <class Body> Result<Body> guarded(std::type_identity_t<Result<Body>> neutral, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return neutral;
    }
}

// Runs `body`, which has no result; a throw ends it and nothing else.
template <class Body>
requires std::is_void_v<Result<Body>>
void guarded(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

// As guarded, and a throw also writes the line of diag::currentException
// for `native`.
template <class Body>
Result<Body> reported(std::string_view native, std::type_identity_t<Result<Body>> neutral, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        diag::currentException(native);
        return neutral;
    }
}

template <class Body>
requires std::is_void_v<Result<Body>>
void reported(std::string_view native, Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        diag::currentException(native);
    }
}

} // namespace quorvel::boundary
