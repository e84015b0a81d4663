#include "common/logger.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <mutex>

namespace sorbel::common {

namespace {

std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}

// Guards the handle itself, so a test swapping the logger never races a logging thread.
std::mutex& handleMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<ILogger>& handle() {
    static std::shared_ptr<ILogger> logger = std::make_shared<ConsoleLogger>(LogLevel::Info);
    return logger;
}

// Created during static initialisation, before main runs.
[[maybe_unused]] const bool loggerReady = (handle(), true);

}  // namespace

const char* levelName(LogLevel level) {
    switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Fatal: return "FATAL";
    }
    return "UNKNOWN";
}

std::string formatTimestamp(std::int64_t ticks) {
    const std::time_t seconds = static_cast<std::time_t>(ticks / 10'000'000);
    const std::int64_t millis = ticks / 10'000 - static_cast<std::int64_t>(seconds) * 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return buffer;
}

void ConsoleLogger::log(LogLevel level, std::string_view message) {
    if (static_cast<std::int32_t>(level) < minLevel_) return;
    std::lock_guard lock(logMutex());
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
    std::cerr << '[' << formatTimestamp(ticks) << "] [" << levelName(level) << "] " << message << std::endl;
}

std::shared_ptr<ILogger> getLogger() {
    std::lock_guard lock(handleMutex());
    return handle();
}

void setLogger(std::shared_ptr<ILogger> logger) {
    std::lock_guard lock(handleMutex());
    handle() = std::move(logger);
}

bool isLogEnabled(LogLevel level) {
    auto logger = getLogger();
    return logger && static_cast<std::int32_t>(level) >= static_cast<std::int32_t>(logger->getLevel());
}

void log(LogLevel level, std::string_view message) {
    if (auto logger = getLogger()) logger->log(level, message);
}

std::string toNarrow(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto c = static_cast<std::uint32_t>(wc);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring toWide(std::string_view utf8) {
    std::wstring out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        auto b = static_cast<unsigned char>(utf8[i]);
        std::uint32_t c = b;
        int extra = 0;
        if (b >= 0xF0) { c = b & 0x07; extra = 3; }
        else if (b >= 0xE0) { c = b & 0x0F; extra = 2; }
        else if (b >= 0xC0) { c = b & 0x1F; extra = 1; }
        else if (b >= 0x80) { c = 0xFFFD; }
        ++i;
        for (int k = 0; k < extra; ++k, ++i) {
            if (i >= utf8.size() || (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) { c = 0xFFFD; break; }
            c = (c << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        }
        out += static_cast<wchar_t>(c);
    }
    return out;
}

}  // namespace sorbel::common
