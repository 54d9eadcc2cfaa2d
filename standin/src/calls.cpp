// The call record: appending a call with its arguments, letting the oldest
// go once it holds twice its bound, and rendering an argument as text.
#include "world.h"

#include <algorithm>

namespace standin {

std::string renderArg(const State& st, const Arg& arg) {
    switch (arg.tag) {
        case Arg::Text:
            return arg.value != 0 ? reinterpret_cast<const char*>(arg.value) : "";
        case Arg::Unsigned:
            return num(arg.value);
        case Arg::Signed:
            return num(static_cast<int64_t>(arg.value));
        case Arg::Handle:
            return std::string(kindName(arg.kind)) + "#" + num(arg.value);
        case Arg::Client:
            return "client#" + num(arg.value);
        case Arg::Bytes:
            return st.callBytes.substr(arg.value, arg.len);
    }
    return std::string();
}
void Session::record(const char* name, const Arg* args, size_t count) {
    if (st.callLimit == 0) {
        ++st.callsCompacted;
        return;
    }
    if (st.calls.size() >= st.callLimit && st.calls.size() - st.callLimit >= std::max<size_t>(st.callLimit, 1024)) {
        st.compactCalls();
    }
    st.calls.push_back(Call{name, static_cast<uint32_t>(st.callArgs.size()), static_cast<uint32_t>(count)});
    for (size_t i = 0; i < count; ++i) {
        Arg a = args[i];
        if (a.tag == Arg::Bytes) {
            // Copied now: the caller's bytes are gone once the call returns.
            const auto* bytes = reinterpret_cast<const char*>(a.value);
            a.value = st.callBytes.size();
            if (a.len != 0) st.callBytes.append(bytes, a.len);
        }
        st.callArgs.push_back(a);
    }
}

void State::compactCalls() {
    // Keeps the newest callLimit calls, their arguments and their bytes, and
    // renumbers what points into the vectors. Capacity is kept: the next
    // round of recording fills it again.
    const size_t drop = calls.size() - visibleCalls();
    if (drop == 0) return;
    if (drop == calls.size()) {
        calls.clear();
        callArgs.clear();
        callBytes.clear();
        callsCompacted += drop;
        return;
    }
    const size_t firstArg = calls[drop].firstArg;
    size_t firstByte = callBytes.size();
    for (size_t a = firstArg; a < callArgs.size(); ++a) {
        if (callArgs[a].tag == Arg::Bytes) {
            firstByte = static_cast<size_t>(callArgs[a].value);
            break;
        }
    }
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(drop));
    for (Call& c : calls)
        c.firstArg -= static_cast<uint32_t>(firstArg);
    callArgs.erase(callArgs.begin(), callArgs.begin() + static_cast<std::ptrdiff_t>(firstArg));
    for (Arg& a : callArgs)
        if (a.tag == Arg::Bytes) a.value -= firstByte;
    callBytes.erase(0, firstByte);
    callsCompacted += drop;
}
}  // namespace standin
