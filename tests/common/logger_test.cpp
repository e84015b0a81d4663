/*
 * Checks ConsoleLogger's output on std::cerr: its fixed-width timestamp prefix, level tags,
 * minimum level, timestamp rounding and line integrity when several threads write. It also checks
 * detail::compose and the free log functions. StderrCapture swaps std::cerr's buffer for a string
 * stream for its lifetime. isLine checks the prefix character by character and then compares the
 * rest, while the free functions are observed through testing::LogCapture.
 */
#include "common/logger.h"

#include <gtest/gtest.h>

#include <cctype>

#include <set>
#include <sstream>
#include <thread>

#include "support/log_capture.h"

namespace sorbel::common {
namespace {

// Redirects std::cerr into a string for the lifetime of the object.
// "[hh:mm:ss.mmm] [LEVEL] message", checked by hand (std::regex trips GCC warnings under sanitizers).
bool isLine(const std::string& line, const std::string& level, const std::string& message) {
    // "[09:05:03.007]" fills indices 0 to 13: '[' at 0, ':' at 3 and 6, '.' at 9 and ']' at 13.
    // Shorter lines cannot hold that prefix.
    if (line.size() < 15 || line[0] != '[' || line[3] != ':' || line[6] != ':' || line[9] != '.' || line[13] != ']')
        return false;
    // The nine digit positions of hours, minutes, seconds and milliseconds.
    for (int i : {1, 2, 4, 5, 7, 8, 10, 11, 12})
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
    return line.substr(14) == " [" + level + "] " + message;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each '\n', so a trailing newline adds no empty element.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class StderrCapture {
public:
    // buffer_ is declared before old_, so it already exists when its buffer is handed to
    // std::cerr. The destructor restores the old buffer before buffer_ is destroyed.
    StderrCapture() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {}
    ~StderrCapture() { std::cerr.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

TEST(ConsoleLogger, WritesTimestampedLevelTaggedLine) {
    ConsoleLogger logger;
    StderrCapture err;
    logger.log(LogLevel::Info, "Loaded config from: /tmp/x");
    // Only the four characters the view covers may be written, so the logger must honour the
    // view's length.
    logger.log(LogLevel::Error, std::string_view("boom-and-more", 4));
    const auto lines = splitLines(err.text());
    ASSERT_EQ(lines.size(), 2u) << err.text();
    EXPECT_TRUE(isLine(lines[0], "INFO", "Loaded config from: /tmp/x")) << lines[0];
    EXPECT_TRUE(isLine(lines[1], "ERROR", "boom")) << lines[1];
    // Each line, including the last, ends in a newline.
    EXPECT_EQ(err.text().back(), '\n');
}

TEST(ConsoleLogger, MinimumLevelAndUnknownNames) {
    ConsoleLogger logger;
    // The default minimum is Info, so the Debug line below must produce no output.
    EXPECT_EQ(logger.getLevel(), LogLevel::Info);
    StderrCapture err;
    logger.log(LogLevel::Debug, "hidden");
    EXPECT_EQ(err.text(), "");
    // A value outside the enum still passes the Info threshold and is tagged UNKNOWN rather than
    // dropped.
    logger.log(static_cast<LogLevel>(9), "odd");
    EXPECT_NE(err.text().find("] [UNKNOWN] odd\n"), std::string::npos) << err.text();
    logger.setLevel(LogLevel::Trace);
    logger.log(LogLevel::Trace, "fine");
    EXPECT_NE(err.text().find("] [TRACE] fine\n"), std::string::npos);
}

TEST(ConsoleLogger, TimestampIsZeroPadded) {
    // 09:05:03.007 local time today.
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    // Only the time of day is replaced, so mktime turns today's local date at 09:05:03 into
    // seconds since the epoch.
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 3;
    const std::int64_t seconds = std::mktime(&local);
    // The argument counts 100 ns ticks: seconds × 10,000,000, plus 70,000 ticks (7 ms), plus 9,999
    // ticks that stay under 1 ms. Those extra ticks are truncated, so the result reads .007 and
    // not .008.
    EXPECT_EQ(formatTimestamp(seconds * 10'000'000 + 7 * 10'000 + 9'999), "09:05:03.007");
}

TEST(ConsoleLogger, ConcurrentLinesStayWhole) {
    ConsoleLogger logger;
    StderrCapture err;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&logger, t] {
            // Four threads × 200 lines = 800 messages, each one distinct.
            for (int i = 0; i < 200; ++i) logger.log(LogLevel::Warn, "thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> seen;
    for (const auto& text : splitLines(err.text())) {
        const auto at = text.find("thread ");
        ASSERT_NE(at, std::string::npos) << text;
        // A line split or merged with another thread's output would fail either the prefix check
        // or the message comparison.
        ASSERT_TRUE(isLine(text, "WARN", text.substr(at))) << text;
        seen.insert(text.substr(at));
    }
    // 800 distinct messages means no line was lost or fused with another.
    EXPECT_EQ(seen.size(), 800u);
}

// Each "{}" takes the next argument, and arguments beyond the placeholders are appended. With no
// arguments "{}" is left as is. Floats print with six significant digits (1/3 gives 0.333333), an
// enum prints as its number (Warn gives 3), and wide strings become UTF-8.
TEST(Compose, PlaceholdersAndAppendedParts) {
    struct Case {
        std::string expected;
        std::string actual;
    } cases[] = {
        {"Trying port 27015...", detail::compose("Trying port {}...", 27015)},
        {"Trigger fired after 420ms", detail::compose("Trigger fired after ", 420, "ms")},
        {"a=1 b=2 extra", detail::compose("a={} b={}", 1, 2, " extra")},
        {"left {} as is", detail::compose("left {} as is")},
        {"0.7 1e-05 0.333333 100000 1e+06", detail::compose(0.7f, " ", 0.00001, " ", 1.0 / 3, " ", 100000.0, " ", 1e6)},
        {"level 3", detail::compose("level ", LogLevel::Warn)},
        {"path /a/b c", detail::compose("path ", std::filesystem::path("/a/b"), " c")},
        {"name Beyond M\xc3\xbc", detail::compose("name ", std::wstring(L"Beyond M\u00fc"))},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(Compose, FreeFunctionsRouteThroughProcessLogger) {
    // The capture records from Info upward, so logDebug is filtered out and four of the five calls
    // arrive.
    testing::LogCapture capture(LogLevel::Info);
    logDebug("not composed ", 1);
    logInfo("Trying port {}...", 27016);
    logWarn("w");
    logError("e", 5);
    log(LogLevel::Fatal, "f", 'x');
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].message, "Trying port 27016...");
    EXPECT_EQ(lines[0].level, LogLevel::Info);
    // "e" has no placeholder, so 5 is appended to give "e5".
    EXPECT_EQ(lines[2].message, "e5");
    EXPECT_EQ(lines[3].message, "fx");
    EXPECT_EQ(lines[3].level, LogLevel::Fatal);
}

}  // namespace
}  // namespace sorbel::common
