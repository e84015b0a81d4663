#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "driver/process_launcher.h"
#include "fixtures/test_host.h"

#ifdef _WIN32
#include "driver/win_support.h"
#else
#include "driver/app_report.h"
#endif

namespace sorbel::driver {

inline const std::string kApp = SORBEL_FAKE_APP;

// The launcher logging to a test host, and the stand-in program (fake_app) reporting to the test.
struct LauncherTest : ::testing::Test {
    ::sorbel::testing::TestHost host;
    ::sorbel::testing::HostScope scope{host};
    ::sorbel::testing::AppReports reports;

    // The stand-in's arguments: where it reports, then `rest`.
    std::string args(const std::string& rest) { return "--report " + reports.address() + " " + rest; }
};

}  // namespace sorbel::driver
