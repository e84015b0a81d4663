/*
 * Encodes a ProfileRecord as a 56-byte little-endian header followed by one 32-bit float per
 * profile entry, and decodes and validates such files. checkValues is the gate that both sides
 * share, so write refuses any record whose size or header values read would reject. write builds
 * the whole byte image in memory, writes and syncs it to a temporary file beside the target, and
 * renames that over the target. read tests the magic, then the version, then the size and values,
 * before it reads the body. It replaces the caller's record only when all of these pass.
 */
#include "detection/profile_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "common/fresh_file.h"

namespace sorbel::detection {

namespace {

constexpr std::array<char, 4> kMagic = {'S', 'R', 'B', 'L'};

// Byte i holds bits 8i to 8i+7, whatever the host's byte order: 0x01020304 is stored as 04 03 02
// 01.
void putU32(unsigned char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}
void putU64(unsigned char* out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}
std::uint32_t getU32(const unsigned char* in) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return value;
}
std::uint64_t getU64(const unsigned char* in) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return value;
}
// Floats travel as their exact bit pattern, so read gets back the same bits that write put in.
void putFloat(unsigned char* out, float value) { putU32(out, std::bit_cast<std::uint32_t>(value)); }
float getFloat(const unsigned char* in) { return std::bit_cast<float>(getU32(in)); }

// Writes all bytes to the descriptor, then makes them durable; false on any failure.
bool writeAllAndSync(int fd, const unsigned char* data, std::size_t size) {
    return common::writeAll(fd, data, size) && common::syncFile(fd);
}

// The size and header checks read and write share. A threshold that is not a number would make
// every later judgement meaningless.
ProfileFile::ReadResult checkValues(std::uint32_t profileSize, float energy, float correlation, float flatness,
                                    float rhythm) {
    ProfileFile::ReadResult result;
    result.profileSize = profileSize;
    // Unsigned wraparound makes this one comparison refuse both zero and sizes above the maximum.
    // A size of 0 becomes 0xFFFFFFFF, which is above 99999; only sizes 1 to 100000 pass.
    if (profileSize - 1 > ProfileFile::kMaxProfileSize - 1) {
        result.status = ProfileFile::Status::BadSize;
        return result;
    }
    const struct {
        const char* name;
        float value;
        bool negativeRefused;
    } thresholds[] = {{"energy threshold", energy, false},
                      {"correlation threshold", correlation, false},
                      {"flatness threshold", flatness, false},
                      {"rhythm", rhythm, true}};
    for (const auto& t : thresholds) {
        // Only the rhythm refuses negative values; the other thresholds need only be finite. The
        // list's order decides which field is reported when several are bad.
        if (!std::isfinite(t.value) || (t.negativeRefused && t.value < 0.0f)) {
            result.status = ProfileFile::Status::BadValue;
            result.field = t.name;
            result.value = t.value;
            return result;
        }
    }
    return result;
}

}  // namespace

ProfileFile::ReadResult ProfileFile::check(const ProfileRecord& record) {
    constexpr std::size_t kWidest = std::numeric_limits<std::uint32_t>::max();
    // Clamping before the narrowing cast makes an oversized vector fail as BadSize. Without it,
    // 2^32 + 5 entries would wrap to a size of 5 and pass.
    const auto size = static_cast<std::uint32_t>(std::min(record.profile.size(), kWidest));
    return checkValues(size, record.energyThreshold, record.correlationThreshold, record.flatnessThreshold,
                       record.rhythm);
}

std::filesystem::path ProfileFile::temporaryPath(const std::filesystem::path& path) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    return temporary;
}

ProfileFile::Status ProfileFile::write(const std::filesystem::path& path, const ProfileRecord& record) {
    // What the next start could not load is not worth replacing the old file with.
    if (const ReadResult checked = check(record); checked.status != Status::Ok) return checked.status;
    // Zero-filled, so the header bytes after the rhythm (44 to 55) stay zero.
    std::vector<unsigned char> bytes(kHeaderSize + record.profile.size() * 4, 0);
    unsigned char* header = bytes.data();
    std::memcpy(header, kMagic.data(), kMagic.size());
    putU32(&header[4], kVersion);
    putU32(&header[8], record.sampleRate);
    putU32(&header[12], record.fftSize);
    putU32(&header[16], static_cast<std::uint32_t>(record.profile.size()));
    putFloat(&header[20], record.energyThreshold);
    putFloat(&header[24], record.correlationThreshold);
    putFloat(&header[28], record.flatnessThreshold);
    // A negative time survives the unsigned cast and comes back through read's signed cast.
    putU64(&header[32], static_cast<std::uint64_t>(record.trainedAtSeconds));
    putFloat(&header[40], record.rhythm);
    for (std::size_t i = 0; i < record.profile.size(); ++i) putFloat(&bytes[kHeaderSize + i * 4], record.profile[i]);

    // Only a regular file is replaced; a device or folder of that name is no profile.
    std::error_code error;
    // With the error-code overload a missing path gives no existence, so a first save goes ahead.
    const auto existing = std::filesystem::status(path, error);
    if (std::filesystem::exists(existing) && !std::filesystem::is_regular_file(existing)) return Status::OpenFailed;

    // The old profile stays whole until the new one is complete on disk: written beside it,
    // then renamed over it.
    const std::filesystem::path temporary = temporaryPath(path);
    const int fd = common::createFreshFile(temporary);
    if (fd < 0) return Status::OpenFailed;
    const bool written = writeAllAndSync(fd, bytes.data(), bytes.size());
    const bool closed = common::closeFile(fd);
    // A failed write or close removes the temporary, so no partial file is left beside the
    // profile.
    if (!written || !closed) {
        std::filesystem::remove(temporary, error);
        return Status::WriteFailed;
    }
    std::filesystem::rename(temporary, path, error);
    if (error) {
        // This call overwrites `error`; the rename's failure has already been turned into the
        // OpenFailed result.
        std::filesystem::remove(temporary, error);
        return Status::OpenFailed;
    }
    return Status::Ok;
}

ProfileFile::ReadResult ProfileFile::read(const std::filesystem::path& path, ProfileRecord& record) {
    ReadResult result;
    // A folder opens but reads nothing; it is not a file to read.
    std::error_code error;
    std::ifstream in;
    // For a path that does not exist, is_directory returns false, the open fails, and the result
    // is OpenFailed.
    if (!std::filesystem::is_directory(path, error)) in.open(path, std::ios::binary);
    if (!in.is_open()) {
        result.status = Status::OpenFailed;
        return result;
    }

    // A short file leaves the rest of the header zero; the magic test then refuses it,
    // or the size test, or the short profile read below.
    std::array<unsigned char, kHeaderSize> header{};
    in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
    // Recorded now but acted on only after the header checks; the bytes not read stay zero.
    const bool headerComplete = in.gcount() == static_cast<std::streamsize>(header.size());

    if (std::memcmp(header.data(), kMagic.data(), kMagic.size()) != 0) {
        result.status = Status::BadMagic;
        return result;
    }
    result.version = getU32(&header[4]);
    if (result.version != kVersion) {
        result.status = Status::BadVersion;
        return result;
    }
    // The size is checked before the body is allocated, so the allocation stays at or below 400000
    // bytes.
    ReadResult checked = checkValues(getU32(&header[16]), getFloat(&header[20]), getFloat(&header[24]),
                                           getFloat(&header[28]), getFloat(&header[40]));
    if (checked.status != Status::Ok) {
        // checked already names the bad field and value; the version read above is added for the
        // caller's message.
        checked.version = result.version;
        return checked;
    }
    result.profileSize = checked.profileSize;

    std::vector<unsigned char> body(static_cast<std::size_t>(result.profileSize) * 4);
    if (headerComplete) in.read(reinterpret_cast<char*>(body.data()), static_cast<std::streamsize>(body.size()));
    // Refuses a body that falls short; bytes beyond the body are not read and do not cause a
    // failure.
    if (!headerComplete || in.gcount() != static_cast<std::streamsize>(body.size())) {
        result.status = Status::ShortRead;
        return result;
    }

    // Filled in separately and moved in only at the end, so any earlier return leaves the caller's
    // record untouched.
    ProfileRecord loaded;
    // The sample rate and FFT size go through without checks here.
    loaded.sampleRate = getU32(&header[8]);
    loaded.fftSize = getU32(&header[12]);
    loaded.energyThreshold = getFloat(&header[20]);
    loaded.correlationThreshold = getFloat(&header[24]);
    loaded.flatnessThreshold = getFloat(&header[28]);
    loaded.trainedAtSeconds = static_cast<std::int64_t>(getU64(&header[32]));
    loaded.rhythm = getFloat(&header[40]);
    loaded.profile.resize(result.profileSize);
    for (std::size_t i = 0; i < loaded.profile.size(); ++i) loaded.profile[i] = getFloat(&body[i * 4]);
    record = std::move(loaded);
    return result;
}

}  // namespace sorbel::detection
