#pragma once
// Where the runtime's compiler and ours disagree on a virtual call that returns a struct.
//
// On Windows the runtime is built with MSVC, which passes a member function's object in RCX
// and the caller's return buffer in RDX, and hands the buffer back in RAX. GCC and clang for
// mingw-w64 pass the buffer first and the object second. Where they build a part, each such
// slot is declared with MSVC's parameters spelled out (object, buffer, arguments; the buffer
// returned), so both sides of the call agree with the runtime. Elsewhere (the Itanium ABI on
// Linux, or MSVC itself) the plain declaration already matches.
#if defined(_WIN32) && !defined(_MSC_VER)
#define VR_STRUCT_RETURN_SPELLED_OUT 1
#else
#define VR_STRUCT_RETURN_SPELLED_OUT 0
#endif
