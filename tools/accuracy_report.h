#pragma once

#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorbel::tools {

// One hold marked by hand, in seconds from the start of the take.
struct LabeledHold {
    double start = 0.0;
    double end = 0.0;
    std::string text;
};

struct LabelFile {
    std::vector<LabeledHold> holds;  // in the file's order
    std::string error;               // names the file and line; empty when the file was read whole
};

// Audacity's label lines, "START<TAB>END<TAB>TEXT"; TEXT may be empty or left out. Blank lines
// and the frequency lines Audacity adds for spectral selections (starting with '\') are skipped.
// Lines longer than this end the reading with an error; a label line is a few dozen characters.
inline constexpr std::size_t kMaxLabelLine = 4096;
// A take's label file is a few kilobytes; reading stops with an error beyond this.
inline constexpr std::size_t kMaxLabelFileBytes = 4 * 1024 * 1024;
LabelFile readHoldLabels(std::istream& in, const std::string& name);
// A folder, or a file that fails while being read, is an error, not an exception.
LabelFile loadHoldLabels(const std::filesystem::path& path);

// Text from a label file as it may go to a terminal: control characters and bytes that are not
// UTF-8 become \xNN, so a label cannot move the cursor, recolour or garble the output.
std::string printableLabel(std::string_view text);

struct Trigger {
    double seconds = 0.0;
    std::string kind;
};

struct HoldScore {
    LabeledHold hold;
    std::vector<Trigger> triggers;  // those counted for this hold, in time order
    bool caught() const { return !triggers.empty(); }
    double latency() const { return triggers.front().seconds - hold.start; }
};

struct AccuracyReport {
    std::vector<HoldScore> holds;  // by start time
    std::vector<Trigger> falseTriggers;
    double seconds = 0.0;  // the take's length
    int caught = 0;
    int repeated = 0;  // holds that fired more than once
    std::optional<double> recall;         // none without holds
    double falseTriggersPerHour = 0.0;
    std::optional<double> medianLatency;  // none when nothing was caught
    std::optional<double> p95Latency;     // nearest rank
};

// A trigger counts for the first hold (by start) whose window [start, end + grace] holds it;
// the others are false triggers.
AccuracyReport scoreTake(std::vector<LabeledHold> holds, const std::vector<Trigger>& triggers, double grace,
                         double seconds);

}  // namespace sorbel::tools
