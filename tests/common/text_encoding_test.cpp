/*
 * Checks conversions between UTF-8 and 16-bit units, 32-bit units, wide strings and filesystem
 * paths. The test name combines a code point beyond U+FFFF, ASCII and a two-byte character, so
 * surrogate pairs and multi-byte sequences both occur. Malformed UTF-8 and unpaired or
 * out-of-range code units must become U+FFFD rather than pass through.
 */
#include "common/text_encoding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#endif

#include "support/temp_dir.h"

namespace sorbel::common {
namespace {

// "🎤 Beyond Mic ü": a code point beyond U+FFFF, ASCII and a two-byte one.
const std::string kName = "\xF0\x9F\x8E\xA4 Beyond Mic \xC3\xBC";

TEST(TextEncoding, DeviceNameWithAnEmojiRoundTripsThroughSixteenAndThirtyTwoBitUnits) {
    const std::u16string utf16 = fromUtf8<char16_t>(kName);
    // " Beyond Mic " is 12 units and ü is one more, which gives the 13.
    ASSERT_EQ(utf16.size(), 2u + 13u);  // the microphone is a surrogate pair
    // U+1F3A4 − 0x10000 = 0xF3A4. The high unit is 0xD800 + (0xF3A4 >> 10) = 0xD83C, and the low
    // unit is 0xDC00 + (0xF3A4 & 0x3FF) = 0xDFA4.
    EXPECT_EQ(utf16[0], 0xD83C);
    EXPECT_EQ(utf16[1], 0xDFA4);
    EXPECT_EQ(toUtf8<char16_t>(utf16), kName);

    const std::u32string utf32 = fromUtf8<char32_t>(kName);
    ASSERT_EQ(utf32.size(), 1u + 13u);
    EXPECT_EQ(utf32[0], U'\U0001F3A4');
    EXPECT_EQ(toUtf8<char32_t>(utf32), kName);

    EXPECT_EQ(toNarrow(toWide(kName)), kName);
}

TEST(TextEncoding, WideTextHasThePlatformsUnitsAndAgreesWithTheSystem) {
    const std::wstring wide = toWide(kName);
    // wchar_t holds 16-bit units on Windows, so the emoji needs a surrogate pair there; elsewhere
    // it holds 32 bits and a single unit.
    if constexpr (sizeof(wchar_t) == 2) {
        ASSERT_EQ(wide.size(), 2u + 13u);
        EXPECT_EQ(static_cast<unsigned>(wide[0]), 0xD83Cu);
        EXPECT_EQ(static_cast<unsigned>(wide[1]), 0xDFA4u);
    } else {
        ASSERT_EQ(wide.size(), 1u + 13u);
        EXPECT_EQ(static_cast<unsigned>(wide[0]), 0x1F3A4u);
    }
#ifdef _WIN32
    // Windows' own converter serves as the reference: one call with no buffer returns the unit
    // count, and a second call fills the buffer.
    const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, kName.data(), static_cast<int>(kName.size()),
                                            nullptr, 0);
    std::wstring system(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, kName.data(), static_cast<int>(kName.size()), system.data(),
                          units);
    EXPECT_EQ(wide, system);
#endif
    EXPECT_EQ(toNarrow(wide), kName);
}

TEST(TextEncoding, FileNamedInUtf8IsMadeListedAndNamedBackUnchanged) {
    testing::TempDir dir;
    const std::string name = kName + ".json";
    // The path is built from UTF-8 explicitly rather than from the platform's narrow encoding.
    const std::filesystem::path path = dir.path() / pathFromUtf8(name);
    EXPECT_EQ(pathToUtf8(path.filename()), name);
    { std::ofstream(path, std::ios::binary) << "x"; }
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        listed.push_back(pathToUtf8(entry.path().filename()));
    EXPECT_EQ(listed, std::vector<std::string>{name});
}

TEST(TextEncoding, MalformedInputBecomesReplacementCharacters) {
    struct Case {
        const char* name;
        std::string utf8;
        std::u32string expected;
    };
    const std::vector<Case> cases = {
        {"cut four-byte sequence", "a\xF0\x9F\x8E", U"a\uFFFD"},
        {"stray continuation byte", "\x80z", U"\uFFFDz"},
        {"overlong slash", "\xC0\xAF", U"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", U"\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fromUtf8<char32_t>(c.utf8), c.expected);
    }
    // Unpaired surrogates in 16-bit text: neither passed on nor merged with a neighbour.
    EXPECT_EQ(toUtf8<char16_t>(std::u16string{0xD83C, u'x'}), "\xEF\xBF\xBDx");
    EXPECT_EQ(toUtf8<char16_t>(std::u16string{0xDFA4}), "\xEF\xBF\xBD");
    // 0x110000 lies one past the last code point.
    EXPECT_EQ(toUtf8<char32_t>(std::u32string{0x110000}), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace sorbel::common
