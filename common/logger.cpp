/*
 * Keeps one process-wide logger behind a mutex-guarded shared pointer, starting as a console
 * logger at Info, and formats console lines from the wall clock. The free functions copy the
 * pointer under the lock and call it outside the lock, so a logger replaced by setLogger stays
 * alive for any call already holding the old copy.
 */
#include "common/logger.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <mutex>

namespace sorbel::common {

namespace {

// Serialises console writes so that lines from different threads do not interleave.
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
    // Ticks are 100 ns, so 10,000,000 make a second and 10,000 a millisecond; for example
    // 12,345,678 ticks give seconds 1 and millis 1234 - 1000 = 234.
    const std::time_t seconds = static_cast<std::time_t>(ticks / 10'000'000);
    const std::int64_t millis = ticks / 10'000 - static_cast<std::int64_t>(seconds) * 1000;
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return buffer;
}

void ConsoleLogger::log(LogLevel level, std::string_view message) {
    // Filtered before the lock is taken, so suppressed levels cost no contention.
    if (static_cast<std::int32_t>(level) < minLevel_) return;
    std::lock_guard lock(logMutex());
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Nanoseconds divided by 100 give the 100 ns ticks that formatTimestamp expects.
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
    // A null logger, set through setLogger(nullptr), disables every level.
    return logger && static_cast<std::int32_t>(level) >= static_cast<std::int32_t>(logger->getLevel());
}

void log(LogLevel level, std::string_view message) {
    if (auto logger = getLogger()) logger->log(level, message);
}

}  // namespace sorbel::common
