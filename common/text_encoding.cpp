/*
 * Converts text between UTF-8 and strings of 16-bit or 32-bit code units. toUtf8 reads units one
 * by one, joining valid surrogate pairs when units are 16 bits, and encodes each code point
 * through appendUtf8; fromUtf8 decodes code points with nextCodePoint and splits any above U+FFFF
 * into a pair when units are 16 bits. Both turn whatever is invalid into U+FFFD. The templates are
 * defined only here, so the explicit instantiations at the end are the only element types callers
 * can link against.
 */
#include "common/text_encoding.h"

#include <cstdint>

namespace sorbel::common {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// A code point above U+10FFFF or a lone surrogate becomes U+FFFD (bytes EF BF BD). For U+00E9:
// below 0x800, so 0xC0 | (0xE9 >> 6) = 0xC3 then 0x80 | (0xE9 & 0x3F) = 0xA9.
void appendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || isSurrogate(c)) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// One code point from `utf8` at `i`, which it moves past what it read.
char32_t nextCodePoint(std::string_view utf8, std::size_t& i) {
    // The caller keeps i below utf8.size().
    const auto lead = static_cast<unsigned char>(utf8[i++]);
    if (lead < 0x80) return lead;
    int extra = 0;
    char32_t c = 0;
    char32_t least = 0;
    // F5..FF cannot start a sequence, and C0 or C1 could only encode values below 0x80, so those
    // fall through to the replacement.
    if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        c = lead & 0x07;
        least = 0x10000;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        extra = 2;
        c = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xC2 && lead < 0xE0) {
        extra = 1;
        c = lead & 0x1F;
        least = 0x80;
    } else {
        return kReplacement;  // a stray continuation byte or an invalid lead
    }
    for (int k = 0; k < extra; ++k) {
        // On a short or broken sequence i points at the offending byte, which is read again as a
        // new lead: E9 41 gives U+FFFD then 'A'.
        if (i >= utf8.size() || (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) return kReplacement;
        c = (c << 6) | (static_cast<unsigned char>(utf8[i++]) & 0x3F);
    }
    // least rejects overlong forms: E0 80 80 decodes to 0, below 0x800. F4 90 80 80 gives 0x110000
    // and ED A0 80 gives 0xD800. Each yields one U+FFFD with all its bytes consumed.
    if (c < least || c > 0x10FFFF || isSurrogate(c)) return kReplacement;
    return c;
}

}  // namespace

template <typename Unit>
std::string toUtf8(std::basic_string_view<Unit> text) {
    static_assert(sizeof(Unit) == 2 || sizeof(Unit) == 4);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The unsigned cast keeps a signed wchar_t unit of -1 from extending into a negative
        // value: it becomes 0xFFFFFFFF, above U+10FFFF, so it is replaced.
        auto c = static_cast<char32_t>(static_cast<std::make_unsigned_t<Unit>>(text[i]));
        if constexpr (sizeof(Unit) == 2) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired high or a lone
            // low surrogate goes on as it is, and appendUtf8 replaces it.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
                const auto low = static_cast<char32_t>(static_cast<std::make_unsigned_t<Unit>>(text[i + 1]));
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        appendUtf8(out, c);
    }
    return out;
}

template <typename Unit>
std::basic_string<Unit> fromUtf8(std::string_view utf8) {
    static_assert(sizeof(Unit) == 2 || sizeof(Unit) == 4);
    std::basic_string<Unit> out;
    // One unit per byte is the most the result can need.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t c = nextCodePoint(utf8, i);
        // 0x1F600 minus 0x10000 is 0xF600: 0xF600 >> 10 = 0x3D gives D83D, and 0xF600 & 0x3FF =
        // 0x200 gives DE00.
        if (sizeof(Unit) == 2 && c >= 0x10000) {
            out += static_cast<Unit>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<Unit>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<Unit>(c);
        }
    }
    return out;
}

template std::string toUtf8<char16_t>(std::u16string_view);
template std::string toUtf8<char32_t>(std::u32string_view);
template std::string toUtf8<wchar_t>(std::wstring_view);
template std::u16string fromUtf8<char16_t>(std::string_view);
template std::u32string fromUtf8<char32_t>(std::string_view);
template std::wstring fromUtf8<wchar_t>(std::string_view);

}  // namespace sorbel::common
