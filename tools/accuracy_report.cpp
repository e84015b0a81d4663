/*
 * Reads hand-made label files of held sounds, makes their text fit for a terminal, and scores a
 * replayed take's triggers against those holds. loadHoldLabels checks the path and opens the file.
 * readHoldLabels then reads it one bounded line at a time and parses each field with parseSeconds.
 * Any failure leaves an empty hold list and an error that names the file and, where it can, the
 * line. scoreTake sorts the holds and gives each trigger to the first hold whose window contains
 * it. From the holds that caught a trigger it derives recall, false triggers per hour and latency
 * figures.
 */
#include "tools/accuracy_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>

#include "common/text_encoding.h"

namespace sorbel::tools {

namespace {

// Only spaces are trimmed, not tabs, because tabs separate the fields; an empty or all-space field
// gives nothing. from_chars must consume the whole trimmed text and the value must be finite, so "
// 1.5 " gives 1.5 while "1.5s", "+1" and "inf" give nothing.
std::optional<double> parseSeconds(std::string text) {
    // Hand-made files may pad the fields.
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    if (first == std::string::npos) return std::nullopt;
    text = text.substr(first, last - first + 1);
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Like std::getline, but gives up on a line longer than limit: false with tooLong set. Counts
// the bytes it consumed into total.
bool readBoundedLine(std::istream& in, std::string& line, std::size_t limit, bool& tooLong, std::size_t& total) {
    line.clear();
    tooLong = false;
    // The sentry, with noskipws set, only checks that the stream is good. The characters then come
    // straight from the buffer, so each byte, the newline included, is counted into total.
    std::istream::sentry ok(in, true);
    if (!ok) return false;
    std::streambuf* buffer = in.rdbuf();
    while (true) {
        const int ch = buffer->sbumpc();
        if (ch != std::char_traits<char>::eof()) ++total;
        // A last line without a newline still counts as read. Only an empty one sets failbit,
        // which ends the caller's loop.
        if (ch == std::char_traits<char>::eof()) {
            in.setstate(line.empty() ? std::ios::eofbit | std::ios::failbit : std::ios::eofbit);
            return !line.empty();
        }
        if (ch == '\n') return true;
        // A line of exactly limit bytes before its newline is accepted, and the byte after it
        // stops the read. A trailing '\r' counts toward the limit.
        if (line.size() == limit) {
            tooLong = true;
            return false;
        }
        line.push_back(static_cast<char>(ch));
    }
}

}  // namespace

LabelFile readHoldLabels(std::istream& in, const std::string& name) {
    LabelFile file;
    std::string line;
    bool tooLong = false;
    std::size_t total = 0;
    // Lines are counted from 1, blank and skipped ones included. The loop adds one only after a
    // line was read, so after a too-long read number still names that line.
    int number = 1;
    for (; readBoundedLine(in, line, kMaxLabelLine, tooLong, total); ++number) {
        // total already includes the line just read, so the check fires on the line that crosses
        // the limit, even a last line without a newline.
        if (total > kMaxLabelFileBytes) {
            file.holds.clear();
            file.error = "'" + name + "' is larger than " + std::to_string(kMaxLabelFileBytes / (1024 * 1024)) +
                         " MiB; a take's label file is a few kilobytes";
            return file;
        }
        // For CRLF files the '\r' is dropped, so it ends up neither in TEXT nor in the end time.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The first test also covers an empty line, so front() is only reached on a line with
        // content.
        if (line.find_first_not_of(" \t") == std::string::npos || line.front() == '\\') continue;
        // Any bad line drops every hold read so far: a file is used whole or not at all.
        const auto fail = [&](const std::string& why) {
            file.holds.clear();
            file.error = "'" + name + "' line " + std::to_string(number) + ": " + why;
            return file;
        };
        const auto tab = line.find('\t');
        if (tab == std::string::npos) return fail("expected START<TAB>END<TAB>TEXT");
        const auto tab2 = line.find('\t', tab + 1);
        const std::string startText = line.substr(0, tab);
        // Without a second tab the end runs to the line's end, so "3<TAB>4" gives a hold with
        // empty text. With a second tab, TEXT is everything after it, later tabs included;
        // "1.5<TAB>2.25<TAB>clap" gives 1.5, 2.25 and "clap".
        const std::string endText = line.substr(tab + 1, tab2 == std::string::npos ? tab2 : tab2 - tab - 1);
        const auto start = parseSeconds(startText);
        const auto end = parseSeconds(endText);
        if (!start) return fail("the start '" + printableLabel(startText) + "' is not a time in seconds");
        if (!end) return fail("the end '" + printableLabel(endText) + "' is not a time in seconds");
        if (*start < 0.0) return fail("the start is before the take's beginning");
        // An end equal to the start is kept, as a zero-length hold.
        if (*end < *start) return fail("the end is before the start");
        file.holds.push_back({*start, *end, tab2 == std::string::npos ? std::string() : line.substr(tab2 + 1)});
    }
    // The loop stops on a too-long line or a read error as well as at the end; these checks tell
    // the cases apart.
    if (tooLong) {
        file.holds.clear();
        file.error = "'" + name + "' line " + std::to_string(number) + ": longer than " +
                     std::to_string(kMaxLabelLine) + " characters";
    } else if (in.bad()) {
        file.holds.clear();
        file.error = "cannot read '" + name + "'";
    }
    return file;
}

LabelFile loadHoldLabels(const std::filesystem::path& path) {
    const std::string name = common::pathToUtf8(path);
    std::error_code ec;
    // The error_code keeps is_directory from throwing. A path that cannot be checked falls through
    // to the open below.
    if (std::filesystem::is_directory(path, ec)) return {{}, "'" + name + "' is a folder, not a label file"};
    std::ifstream in(path);
    if (!in) return {{}, "cannot read '" + name + "'"};
    try {
        return readHoldLabels(in, name);
    } catch (const std::exception& e) {
        // The stream library reports a failed read by throwing.
        return {{}, "cannot read '" + name + "': " + e.what()};
    }
}

std::string printableLabel(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each byte becomes two lowercase hex digits, so byte 0x1b becomes "\x1b".
    auto escape = [&out](unsigned char byte) {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7f) escape(byte);
            else out += static_cast<char>(byte);
            ++i;
            continue;
        }
        // A whole UTF-8 sequence (no overlong forms, surrogates or C1 controls) stays as it is.
        const std::size_t length = byte >= 0xc2 && byte <= 0xdf ? 2 : byte >= 0xe0 && byte <= 0xef ? 3
                                 : byte >= 0xf0 && byte <= 0xf4 ? 4 : 0;
        // Lead bytes 0xc2–0xdf, 0xe0–0xef and 0xf0–0xf4 start sequences of 2, 3 and 4 bytes.
        // Continuation bytes, 0xc0, 0xc1, and bytes 0xf5 and above get length 0 and are escaped. A
        // sequence that would run past the text's end is not whole.
        bool whole = length != 0 && i + length <= text.size();
        // 0x7f >> length keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for 2, 3 or 4
        // bytes.
        std::uint32_t code = whole ? byte & (0x7f >> length) : 0;
        for (std::size_t k = 1; whole && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xc0) == 0x80;
            code = (code << 6) | (next & 0x3f);
        }
        // For c3 a9 the code is (0x03 << 6) | 0x29 = 0xe9, so the pair is kept. c2 85 decodes to
        // 0x85, a C1 control, so it is escaped.
        whole = whole && !(length == 3 && code < 0x800) && !(length == 4 && (code < 0x10000 || code > 0x10ffff)) &&
                !(code >= 0xd800 && code <= 0xdfff) && !(code >= 0x80 && code <= 0x9f);
        if (whole) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // Only the lead byte is escaped here and scanning resumes at the next byte. Stray
            // continuation bytes are then escaped one by one, and a following ASCII byte is kept.
            escape(byte);
            ++i;
        }
    }
    return out;
}

AccuracyReport scoreTake(std::vector<LabeledHold> holds, const std::vector<Trigger>& triggers, double grace,
                         double seconds) {
    // Trigger times are block ends; leave room for their rounding.
    constexpr double kSlack = 1e-9;
    // stable_sort keeps holds with equal starts in file order, and that order decides which hold
    // is first for a trigger.
    std::stable_sort(holds.begin(), holds.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    AccuracyReport report;
    report.seconds = seconds;
    for (auto& hold : holds) report.holds.push_back({std::move(hold), {}});
    for (const Trigger& trigger : triggers) {
        // A trigger goes to the first matching hold even when a later hold's window holds it too.
        // With holds [1, 2] and [2.1, 3] and grace 0.5, a trigger at 2.3 counts for the first hold
        // and the second misses it.
        const auto owner = std::find_if(report.holds.begin(), report.holds.end(), [&](const HoldScore& h) {
            return trigger.seconds >= h.hold.start - kSlack && trigger.seconds <= h.hold.end + grace + kSlack;
        });
        if (owner == report.holds.end())
            report.falseTriggers.push_back(trigger);
        else
            owner->triggers.push_back(trigger);
    }

    std::vector<double> latencies;
    for (const HoldScore& h : report.holds) {
        // Latency uses the first trigger stored for a hold, measured from the hold's start.
        if (!h.caught()) continue;
        ++report.caught;
        if (h.triggers.size() > 1) ++report.repeated;
        latencies.push_back(h.latency());
    }
    if (!report.holds.empty())
        report.recall = static_cast<double>(report.caught) / static_cast<double>(report.holds.size());
    // With no take length the rate stays 0 rather than dividing by zero.
    if (seconds > 0.0)
        report.falseTriggersPerHour = static_cast<double>(report.falseTriggers.size()) * 3600.0 / seconds;
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        const std::size_t n = latencies.size();
        // An odd count takes the middle value; an even count takes the mean of the two middle
        // values, so 0.1, 0.2, 0.4, 0.5 gives 0.3.
        report.medianLatency = n % 2 ? latencies[n / 2] : (latencies[n / 2 - 1] + latencies[n / 2]) / 2.0;
        // Nearest rank: for 3 latencies, ceil(2.85) = 3 picks the largest. max keeps the index
        // from wrapping below zero.
        const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(n)));
        report.p95Latency = latencies[std::max<std::size_t>(rank, 1) - 1];
    }
    return report;
}

}  // namespace sorbel::tools
