// Storage for an object that is constructed once and never destroyed.
//
// Native methods and the SDK's callbacks may run on any thread until the
// process is gone: a Java thread may still be inside nativeRunCallbacks, its
// handlers writing the module's state, while another thread's System.exit
// runs the process's exit handlers. A static object with a destructor would
// be destroyed under it. An object held here is never destroyed: it and
// whatever it owns stay valid until the operating system takes the process's
// memory back, and to a leak checker they are reachable from static storage,
// not leaked. Only for objects of static storage duration.
//
//   NoDestructor<State> state{arguments};  // at namespace scope
//   State& ref = *state;
#pragma once

#include <type_traits>
#include <utility>

namespace quorvel {

template <class T> class NoDestructor {
    static_assert(!std::is_trivially_destructible_v<T>, "an object without a destructor needs no NoDestructor");

public:
    template <class... Args> explicit NoDestructor(Args&&... args) : value_(std::forward<Args>(args)...) {}
    // Ends the holder's life and leaves the object alive.
    ~NoDestructor() {}
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T& operator*() noexcept { return value_; }
    T* operator->() noexcept { return &value_; }

private:
    union {
        T value_;
    };
};

} // namespace quorvel
