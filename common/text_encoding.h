#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sorbel::common {

// UTF-8 to and from the code units of a wide string: UTF-16 with surrogate pairs where a unit
// is 16 bits (wchar_t on Windows, char16_t), UTF-32 where it is 32 bits (wchar_t on Linux,
// char32_t). Malformed input becomes U+FFFD rather than being cut or passed on.
template <typename Unit>
std::string toUtf8(std::basic_string_view<Unit> text);
template <typename Unit>
std::basic_string<Unit> fromUtf8(std::string_view utf8);

// Wide text (device names, identifiers) to the narrow UTF-8 text used in logs and files.
inline std::string toNarrow(std::wstring_view text) { return toUtf8<wchar_t>(text); }
inline std::wstring toWide(std::string_view utf8) { return fromUtf8<wchar_t>(utf8); }

// Paths to and from the UTF-8 text of logs, settings and command lines. A path made from a plain
// std::string reads it in the ANSI code page on Windows, and path::string() writes that code page
// (and fails on what it cannot hold): text that names a path goes through these instead.
inline std::filesystem::path pathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string pathToUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace sorbel::common
