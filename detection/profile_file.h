#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace sorbel::detection {

// Everything the training profile file holds.
struct ProfileRecord {
    std::uint32_t sampleRate = 0;
    std::uint32_t fftSize = 0;
    float energyThreshold = 0.0f;
    float correlationThreshold = 0.0f;
    float flatnessThreshold = 0.0f;
    std::int64_t trainedAtSeconds = 0;
    // The gesture's stroke strength, in the header's first reserved bytes, which older readers
    // skip; 0 for a profile without one.
    float rhythm = 0.0f;
    std::vector<float> profile;
};

// The binary profile file: a 56-byte little-endian header ("SRBL", version 1) and the profile floats.
// Encoding and validation only; the detector owns the log lines and its own state.
class ProfileFile {
public:
    static constexpr std::size_t kHeaderSize = 56;
    static constexpr std::uint32_t kVersion = 1;
    static constexpr std::uint32_t kMaxProfileSize = 100000;

    enum class Status { Ok, OpenFailed, WriteFailed, BadMagic, BadVersion, BadSize, BadValue, ShortRead };

    struct ReadResult {
        Status status = Status::Ok;
        std::uint32_t version = 0;      // as found, for the message on a bad version
        std::uint32_t profileSize = 0;  // as found, for the message on a bad size
        const char* field = "";         // the header value that is not a finite number
        float value = 0.0f;
    };

    // The checks read applies to a file's size and header values, on a record: Ok, BadSize or
    // BadValue (with the field and its value).
    static ReadResult check(const ProfileRecord& record);
    // Replaces the file only once the new one is complete; a failure leaves the old file as it was.
    // A record that read would refuse (check) is not written: BadSize or BadValue.
    static Status write(const std::filesystem::path& path, const ProfileRecord& record);
    // Where the new file is written before it replaces the old one.
    static std::filesystem::path temporaryPath(const std::filesystem::path& path);
    // `record` is written only when the whole file is valid.
    static ReadResult read(const std::filesystem::path& path, ProfileRecord& record);
};

}  // namespace sorbel::detection
