#pragma once
// Calls a virtual slot that returns a struct exactly as the runtime's compiler calls it, reading
// the object's table directly, so the declarations under test play no part in the call.
//
// Windows (MSVC): the object in RCX, the caller's buffer in RDX, the arguments after them, and
// the buffer's address back in RAX. Written as a plain Win64 function of (object, buffer,
// arguments...) returning a pointer, which puts each value in the register MSVC uses.
// Linux (Itanium C++ ABI): a member function's result is classified as a plain function's, with
// the object as its first argument.

#include <cstring>

namespace sorbel::testing {

template <typename Result>
struct StructSlotResult {
    Result value;
    // Windows: what came back in RAX (it must be the buffer); elsewhere always true.
    bool returnedBuffer = true;
};

template <typename Result, typename... Params>
StructSlotResult<Result> callStructSlot(void* self, int slot, Params... params) {
    void** table = *static_cast<void***>(self);
    StructSlotResult<Result> out;
    // A pattern no real answer has, so an unfilled buffer shows.
    std::memset(&out.value, 0xA5, sizeof out.value);
#ifdef _WIN32
    using Slot = Result* (*)(void*, Result*, Params...);
    Result* back = reinterpret_cast<Slot>(table[slot])(self, &out.value, params...);
    out.returnedBuffer = back == &out.value;
#else
    using Slot = Result (*)(void*, Params...);
    out.value = reinterpret_cast<Slot>(table[slot])(self, params...);
#endif
    return out;
}

}  // namespace sorbel::testing
