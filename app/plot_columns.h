#pragma once

#include <chrono>
#include <vector>

#include "app/detection_history.h"

namespace sorbel::app {

// What one pixel column of the detector's plot shows: the blocks that fall in it, summed up.
struct PlotColumn {
    bool any = false;       // a block falls here
    bool training = false;  // the latest one here was a training take's
    bool judged = false;    // one here was judged against a profile
    float match = 0.0f;     // the best match here
    float matchThreshold = 0.0f;
    bool matched = false;
    bool detected = false;
    bool fired = false;
    float levelDb = -120.0f;  // the loudest block here
    float levelThresholdDb = 0.0f;
    bool hasFloor = false;
    float floorDb = 0.0f;
};

// Lays `points` (oldest first) out on `columns` columns covering the `span` up to the newest
// point, which lands in the last column; older points fall off the left. Anchored to the newest
// point rather than the clock, the plot stands still when no blocks come. Columns narrower than
// a block hold the block before them; a pause between blocks stays empty.
std::vector<PlotColumn> plotColumns(const std::vector<HistoryPoint>& points, int columns,
                                    std::chrono::milliseconds span);

}  // namespace sorbel::app
