/*
 * Turns a RoomRecord into a fixed binary image and back: a 16-byte header of magic, version,
 * spectrum count and spectrum length, each 32-bit value stored least significant byte first,
 * followed by every float's bit pattern in the same byte order. write checks the whole record
 * before building the image in memory, writes it to a ".new" file beside the target and renames
 * that over the target. read checks the header, the limits and each decoded value before it
 * touches the caller's record.
 */
#include "detection/room_file.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>

#include "common/fresh_file.h"

namespace sorbel::detection {

namespace {

constexpr std::array<char, 4> kMagic = {'S', 'R', 'B', 'R'};
// Four bytes of magic, then version, count and length at offsets 4, 8 and 12.
constexpr std::size_t kHeaderSize = 16;

// Byte order does not depend on the host: 0x01020304 is stored as 04 03 02 01.
void putU32(unsigned char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}
std::uint32_t getU32(const unsigned char* in) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return value;
}

}  // namespace

std::filesystem::path RoomFile::pathFor(const std::filesystem::path& profile) {
    std::filesystem::path room = profile;
    room += ".room";
    return room;
}

RoomFile::Status RoomFile::write(const std::filesystem::path& path, const RoomRecord& record) {
    const std::size_t count = record.spectra.size();
    const std::size_t length = count == 0 ? 0 : record.spectra.front().size();
    // The limits are checked before any size arithmetic, so the buffer is at most 16 + 256 ×
    // 100000 × 4 bytes and the casts to 32 bits below cannot truncate. An empty record passes with
    // count and length both 0.
    if (count > kMaxSpectra || length > kMaxLength) return Status::Invalid;
    for (const auto& spectrum : record.spectra) {
        // Every spectrum must have the first one's length, and non-finite values are refused here
        // just as read refuses them.
        if (spectrum.size() != length) return Status::Invalid;
        for (float v : spectrum)
            if (!std::isfinite(v)) return Status::Invalid;
    }
    std::vector<unsigned char> bytes(kHeaderSize + count * length * 4, 0);
    std::memcpy(bytes.data(), kMagic.data(), kMagic.size());
    putU32(&bytes[4], kVersion);
    putU32(&bytes[8], static_cast<std::uint32_t>(count));
    putU32(&bytes[12], static_cast<std::uint32_t>(length));
    std::size_t at = kHeaderSize;
    for (const auto& spectrum : record.spectra)
        for (float v : spectrum) {
            // bit_cast keeps the float's exact bits, so read restores identical values.
            putU32(&bytes[at], std::bit_cast<std::uint32_t>(v));
            at += 4;
        }

    // Written beside the old file, then renamed over it: the old one stays whole until then.
    std::filesystem::path temporary = path;
    temporary += ".new";
    const int fd = common::createFreshFile(temporary);
    if (fd < 0) return Status::OpenFailed;
    // syncFile runs only when writeAll succeeded, by short-circuit.
    const bool written = common::writeAll(fd, bytes.data(), bytes.size()) && common::syncFile(fd);
    // The descriptor is closed even after a failed write.
    const bool closed = common::closeFile(fd);
    std::error_code error;
    if (!written || !closed) {
        std::filesystem::remove(temporary, error);
        return Status::WriteFailed;
    }
    // The error_code overloads report failure through `error` instead of throwing; a failed rename
    // is reported as OpenFailed.
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return Status::OpenFailed;
    }
    return Status::Ok;
}

RoomFile::Status RoomFile::read(const std::filesystem::path& path, RoomRecord& record) {
    std::error_code error;
    std::ifstream in;
    // A directory path is not opened, so it ends as OpenFailed.
    if (!std::filesystem::is_directory(path, error)) in.open(path, std::ios::binary);
    if (!in.is_open()) return Status::OpenFailed;
    std::array<unsigned char, kHeaderSize> header{};
    in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
    if (in.gcount() != static_cast<std::streamsize>(header.size()) ||
        std::memcmp(header.data(), kMagic.data(), kMagic.size()) != 0 || getU32(&header[4]) != kVersion)
        return Status::Invalid;
    const std::uint32_t count = getU32(&header[8]);
    const std::uint32_t length = getU32(&header[12]);
    // Checking the limits first bounds the body allocation before it is made.
    if (count > kMaxSpectra || length > kMaxLength || (count > 0 && length == 0)) return Status::Invalid;
    std::vector<unsigned char> body(static_cast<std::size_t>(count) * length * 4);
    in.read(reinterpret_cast<char*>(body.data()), static_cast<std::streamsize>(body.size()));
    // A short body is Invalid; bytes past the body are never read.
    if (in.gcount() != static_cast<std::streamsize>(body.size())) return Status::Invalid;
    // Decoding into a local leaves `record` untouched on every failure path.
    RoomRecord loaded;
    loaded.spectra.assign(count, std::vector<float>(length));
    std::size_t at = 0;
    for (auto& spectrum : loaded.spectra)
        for (float& v : spectrum) {
            v = std::bit_cast<float>(getU32(&body[at]));
            at += 4;
            if (!std::isfinite(v)) return Status::Invalid;
        }
    record = std::move(loaded);
    return Status::Ok;
}

}  // namespace sorbel::detection
