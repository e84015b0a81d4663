/*
 * Helpers for the capture tests: mix-format builders, a raw-byte packer, and a Rig that owns a
 * ScriptedAudioSystem filled with devices and a WASAPIAudioCapture built from that system's
 * factory.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "audio/wasapi_audio_capture.h"
#include "fixtures/scripted_audio_system.h"

// The capture engine over a scripted endpoint layer, and the formats and packets its tests use.
namespace sorbel::audio::capture_rig {

using common::LogLevel;
using Step = ScriptedAudioSystem::Step;
using namespace std::chrono_literals;

constexpr EndpointResult kFail = -2147024809;  // any code with the top bit set

// Signed-integer PCM, stereo at 48 kHz unless told otherwise.
inline MixFormat pcm(std::uint16_t bits, std::uint16_t channels = 2, std::uint32_t rate = 48000) {
    return {rate, channels, bits, SampleEncoding::SignedInteger};
}
inline MixFormat ieeeFloat(std::uint16_t channels = 2, std::uint32_t rate = 48000) {
    return {rate, channels, 32, SampleEncoding::Float};
}

// Copies the values' in-memory representation, so the bytes follow the host's byte order.
template <typename T>
std::vector<std::uint8_t> bytesOf(std::initializer_list<T> values) {
    std::vector<std::uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

// system is set by its member initializer before the constructor body adds devices; capture is
// declared after it, so capture is destroyed first.
struct Rig {
    explicit Rig(std::vector<ScriptedAudioSystem::Device> devices = {{L"mic-1", L"Headset Microphone", pcm(16)},
                                                                      {L"mic-2", L"Beyond Mic", pcm(16)}}) {
        for (auto& d : devices) system->addDevice(d);
        capture = std::make_unique<WASAPIAudioCapture>(system->factory());
    }
    std::shared_ptr<ScriptedAudioSystem> system = ScriptedAudioSystem::create();
    std::unique_ptr<WASAPIAudioCapture> capture;
};

}  // namespace sorbel::audio::capture_rig
