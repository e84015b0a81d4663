#pragma once

// Small holders for the Core Audio back end: a COM reference, COM memory, the apartment of a
// thread, and the mapping of HRESULTs onto the endpoint layer's results.

#include <windows.h>

#include <objbase.h>

#include <utility>

#include "audio/endpoint.h"

namespace sorbel::audio {

static_assert(sizeof(HRESULT) == sizeof(EndpointResult));

// Success codes (S_FALSE, AUDCLNT_S_BUFFER_EMPTY) are success to the engine.
inline EndpointResult toEndpointResult(HRESULT hr) { return SUCCEEDED(hr) ? kEndpointOk : static_cast<EndpointResult>(hr); }

// Owns one reference to a COM object.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComRef& operator=(ComRef other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComRef() { reset(); }
    // Takes over a reference the caller owns (a new object's first one).
    static ComRef adopt(T* p) {
        ComRef ref;
        ref.p_ = p;
        return ref;
    }

    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For the out-parameter of a call that hands over a reference; drops the one held.
    T** put() {
        reset();
        return &p_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

private:
    T* p_ = nullptr;
};

// Memory the platform allocated with CoTaskMemAlloc (identifiers, mix formats).
template <typename T>
class CoTaskMem {
public:
    CoTaskMem() = default;
    CoTaskMem(const CoTaskMem&) = delete;
    CoTaskMem& operator=(const CoTaskMem&) = delete;
    ~CoTaskMem() { reset(); }

    void reset() {
        if (T* p = std::exchange(p_, nullptr)) CoTaskMemFree(p);
    }
    T* get() const { return p_; }
    T** put() {
        reset();
        return &p_;
    }

private:
    T* p_ = nullptr;
};

// COM in the multithreaded apartment for the thread that makes this object, for as long as it
// lives; it must end on that thread. A thread already in a single-threaded apartment (a shell
// that needs one) keeps it: the audio objects are free-threaded, so they work from there too,
// and that apartment is not ours to end.
class ComApartment : public EndpointThreadScope {
public:
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComApartment() override {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

}  // namespace sorbel::audio
