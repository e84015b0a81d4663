// 16 clients x 500 mixed requests against the driver in vrsim while its frames tick.
// Figures are printed, not judged; the answers and the inputs' end state are.
#include <gtest/gtest.h>

#include <cstdio>

#include "fixtures/http_load.h"
#include "support/ports.h"
#include "fixtures/vrsim_process.h"

namespace sorbel::driver {
namespace {

using ::sorbel::testing::VrsimProcess;

TEST(DriverLoad, SixteenClientsGetCorrectAnswersAndEveryPressIsReleased) {
    VrsimProcess vrsim;
    const int port = vrsim.driverPort();
    ASSERT_GE(port, sorbel::testing::testDriverPortBase()) << vrsim.log();
    const auto framesBefore = vrsim.command("state")["frame"].get<std::uint64_t>();

    auto result = sorbel::testing::runHttpLoad(port, 16, 500);

    EXPECT_EQ(result.requests, 16u * 500u);
    EXPECT_EQ(result.wrongAnswers, 0u);
    for (const auto& wrong : result.firstWrong) ADD_FAILURE() << wrong;
    // Clicks last at most 18 ms; 4 frames are more than that.
    ASSERT_TRUE(vrsim.command("wait-frames 4")["ok"].get<bool>());
    auto state = vrsim.command("state");
    EXPECT_GT(state["frame"].get<std::uint64_t>(), framesBefore);
    EXPECT_EQ(state["drivers"][0]["state"], "running");
    auto inputs = vrsim.command("inputs SORBEL_CONTROLLER_001")["inputs"];
    ASSERT_EQ(inputs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(inputs[i]["path"].get<std::string>());
        EXPECT_FALSE(inputs[i]["value"].get<bool>());
        EXPECT_EQ(inputs[i]["presses"], inputs[i]["releases"]);
        const auto updates = inputs[i]["updates"].get<std::size_t>();
        EXPECT_LE(updates, result.expectedUpdates[i]);
        EXPECT_GE(updates, result.expectedUpdates[i] - result.clicks[i]);
    }
    std::printf("driver load: %zu requests in %.2f s = %.0f requests/s, p50 %.2f ms, p99 %.2f ms\n",
                result.requests, result.seconds, result.requestsPerSecond(), result.percentileMs(50),
                result.percentileMs(99));
    RecordProperty("requests_per_second", static_cast<int>(result.requestsPerSecond()));
    EXPECT_EQ(vrsim.quit(), 0) << vrsim.log().substr(0, 2000);
}

}  // namespace
}  // namespace sorbel::driver
