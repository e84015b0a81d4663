#include "app/plot_columns.h"

#include <algorithm>

namespace sorbel::app {

namespace {

// Longer than any capture's block: a gap this long between two blocks is no pause.
constexpr auto kLongestHold = std::chrono::milliseconds(60);

}  // namespace

std::vector<PlotColumn> plotColumns(const std::vector<HistoryPoint>& points, int columns,
                                    std::chrono::milliseconds span) {
    std::vector<PlotColumn> out(static_cast<std::size_t>(std::max(columns, 0)));
    if (out.empty() || points.empty() || span.count() <= 0) return out;
    const auto newest = points.back().at;
    const double perColumn = std::chrono::duration<double>(span).count() / columns;
    long long previous = -1;  // the previous block's column
    auto previousAt = newest;
    for (const HistoryPoint& p : points) {
        const double age = std::chrono::duration<double>(newest - p.at).count();
        if (age < 0.0) continue;
        const auto back = static_cast<long long>(age / perColumn);
        if (back >= columns) continue;
        const long long column = columns - 1 - back;
        // Columns narrower than a block would leave holes in a steady stream; a pause stays one.
        if (previous >= 0 && p.at - previousAt <= kLongestHold) {
            for (long long k = previous + 1; k < column; ++k) {
                PlotColumn& hole = out[static_cast<std::size_t>(k)];
                if (hole.any) continue;
                hole = out[static_cast<std::size_t>(previous)];
                hole.fired = false;
            }
        }
        previous = column;
        previousAt = p.at;
        PlotColumn& c = out[static_cast<std::size_t>(column)];
        const bool judged = p.kind == HistoryPoint::Kind::Detection;
        c.match = c.any ? std::max(c.match, p.match) : p.match;
        c.levelDb = c.any ? std::max(c.levelDb, p.levelDb) : p.levelDb;
        c.any = true;
        // Later blocks say what was asked of the column and which kind it was.
        c.training = p.kind == HistoryPoint::Kind::Training;
        c.judged = c.judged || judged;
        c.matched = c.matched || p.matched;
        c.detected = c.detected || p.detected;
        c.fired = c.fired || p.fired;
        if (judged) {
            c.matchThreshold = p.matchThreshold;
            c.levelThresholdDb = p.levelThresholdDb;
            c.hasFloor = p.hasFloor;
            c.floorDb = p.floorDb;
        }
    }
    return out;
}

}  // namespace sorbel::app
