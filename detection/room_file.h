#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace sorbel::detection {

// The sounds of the user's room, kept beside the profile: the spectra of a background take
// that came nearest the gesture's, each a mean-removed log magnitude spectrum.
struct RoomRecord {
    std::vector<std::vector<float>> spectra;  // all of one length
};

// The room file: "SRBR", version 1, the spectrum count and length (little-endian 32-bit), then
// the floats. A file of its own, so a profile file stays what every reader expects.
class RoomFile {
public:
    static constexpr std::uint32_t kVersion = 1;
    static constexpr std::uint32_t kMaxSpectra = 256;
    static constexpr std::uint32_t kMaxLength = 100000;

    enum class Status { Ok, OpenFailed, WriteFailed, Invalid };

    // Where the room of a profile file is kept: beside it, with ".room" added to its name.
    static std::filesystem::path pathFor(const std::filesystem::path& profile);
    // Replaces the file only once the new one is complete.
    static Status write(const std::filesystem::path& path, const RoomRecord& record);
    // `record` is written only when the whole file is valid.
    static Status read(const std::filesystem::path& path, RoomRecord& record);
};

}  // namespace sorbel::detection
