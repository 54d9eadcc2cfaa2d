// What the Discord_* files share: recording a call's callback arguments,
// refusing a registration, queueing a result-only completion, and the
// generic init/drop/clone/edit of a handle-typed object. Every function takes
// or holds a Session (see world.h).
#ifndef STANDIN_SDK_COMMON_H
#define STANDIN_SDK_COMMON_H

#include "world.h"

#include <functional>
#include <utility>
#include <vector>

namespace standin {

inline Arg userDataArg(const void* userData) { return argText(userData ? "userdata" : "null"); }

template <class Fn>
std::vector<Arg> callbackArgs(Fn fn, Discord_FreeFn freeFn, void* userData) {
    return {argFn(fn != nullptr), argFn(freeFn != nullptr), userDataArg(userData)};
}

inline std::vector<Arg> join(std::vector<Arg> head, std::vector<Arg> tail) {
    head.insert(head.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    return head;
}

// A registration the stand-in refuses (bad handle): nothing will ever run, so
// the user data is released right away, after the lock is dropped.
inline void refuse(Session& s, Discord_FreeFn freeFn, void* userData) {
    if (freeFn) s.defer([freeFn, userData] { freeFn(userData); });
}

// Queues a one-shot completion whose callback gets only a result. `onRun`
// runs with the lock held just before the callback, to apply the effect.
inline void queueResult(Session& s, uint64_t client, Discord_Client_ResultCallback fn, Discord_FreeFn freeFn,
                        void* userData, bool ok, int32_t type, std::function<void(Session&)> onRun = {}) {
    RegPtr reg = s.newRegistration(client, false, freeFn, userData);
    s.queue(
        1,
        [reg, fn, ok, type, onRun = std::move(onRun)] {
            Discord_ClientResult result{};
            {
                Session in;
                if (onRun) onRun(in);
                if (fn) result = in.newResult(ok, type);
            }
            if (fn) fn(&result, reg->userData);
            Session done;
            done.release(reg);
        },
        reg);
}

template <class H>
void initHandle(const char* name, H* self, Kind kind, Payload payload) {
    Session s;
    if (!self) {
        ++s.st.badUses;
        s.record(name, {argText("null")});
        return;
    }
    self->opaque = reinterpret_cast<void*>(s.newHandle(kind, std::move(payload)));
    s.record(name, {s.render(self, kind)});
}

template <class H>
void dropHandle(const char* name, H* self, Kind kind) {
    Session s;
    if (s.st.recordEverything) s.record(name, {s.render(self, kind)});
    s.drop(self, kind);
}

template <class T, class H>
void cloneHandle(const char* name, H* self, const H* other, Kind kind) {
    Session s;
    std::vector<Arg> args{Arg{}, s.render(other, kind)};
    T* source = s.payload<T>(other, kind);
    if (!self) ++s.st.badUses;
    if (source && self) {
        T copy = *source;
        self->opaque = reinterpret_cast<void*>(s.newHandle(kind, std::move(copy)));
    }
    args[0] = s.render(self, kind);
    s.record(name, std::move(args));
}

// Applies `apply(Session&, T&)` to the payload of a handle-typed object.
template <class T, class H, class F>
void edit(const char* name, H* self, Kind kind, std::vector<Arg> rest, F&& apply) {
    Session s;
    s.record(name, join({s.render(self, kind)}, std::move(rest)));
    if (T* p = s.payload<T>(self, kind)) apply(s, *p);
}

inline Bytes bytesOf(Discord_String v) { return Bytes(view(v)); }

}  // namespace standin

#endif
