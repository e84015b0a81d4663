#include "app/detector_plot.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/plot_columns.h"

namespace sorbel::app {
namespace {

const ImU32 kBackground = IM_COL32(13, 13, 18, 255);
const ImU32 kGrid = IM_COL32(48, 48, 56, 255);
const ImU32 kText = IM_COL32(190, 190, 190, 255);
const ImU32 kMatched = IM_COL32(66, 150, 250, 255);     // the style's own accent
const ImU32 kUnmatched = IM_COL32(80, 92, 110, 255);
const ImU32 kDetectedShade = IM_COL32(90, 52, 0, 255);  // the detecting colour, dimmed
const ImU32 kNeeded = IM_COL32(255, 216, 64, 255);
const ImU32 kLevel = IM_COL32(120, 200, 130, 255);
const ImU32 kFloor = IM_COL32(150, 150, 150, 255);
const ImU32 kTake = IM_COL32(255, 128, 0, 255);  // the training prompt's colour
const ImU32 kFired = IM_COL32(0, 199, 0, 255);   // the indicator's "TRIGGERED"

constexpr float kLowestDb = -80.0f;
constexpr float kPaneGap = 6.0f;
constexpr float kLabelHeight = 16.0f;
constexpr float kMarkWidth = 3.0f;
// Pixels a column: each column is a few triangles of its own, and software renderers pay per
// triangle; two pixels keep a block or two a column at the panel's width.
constexpr int kColumnWidth = 2;

struct Pane {
    float left, top, right, bottom;  // the whole pane
    float plotTop;                   // below its label

    // Pixel row of a value from `low` (the bottom) to `high` (the top), kept inside the pane.
    float x(std::size_t column) const { return left + static_cast<float>(column * kColumnWidth); }
    float y(float value, float low, float high) const {
        const float t = std::clamp((value - low) / (high - low), 0.0f, 1.0f);
        return std::round(bottom - t * (bottom - plotTop));
    }
};

// A value per column drawn as a line two pixels high, one rectangle per run at one height.
void drawLevelLine(ImDrawList* draw, const Pane& pane, const std::vector<PlotColumn>& columns,
                   const std::function<bool(const PlotColumn&, float&)>& rowOf, ImU32 colour) {
    std::size_t start = 0;
    float startRow = 0.0f;
    bool open = false;
    for (std::size_t i = 0; i <= columns.size(); ++i) {
        float row = 0.0f;
        const bool has = i < columns.size() && rowOf(columns[i], row);
        if (open && (!has || row != startRow)) {
            draw->AddRectFilled(ImVec2(pane.x(start), startRow - 1.0f), ImVec2(pane.x(i), startRow + 1.0f), colour);
            open = false;
        }
        if (has && !open) {
            start = i;
            startRow = row;
            open = true;
        }
    }
}

// A column: its bar from `top` down to the pane's bottom, and what is above the bar.
struct Bar {
    float top = 0.0f;
    ImU32 colour = 0;
    ImU32 above = kBackground;
    bool operator==(const Bar&) const = default;
};

// Fills the pane's plot area column by column, each pixel once: software renderers pay for
// every pixel a frame fills, so nothing lies under the bars. Neighbours alike are one rectangle.
// Returns each column's bar top, for what is drawn over the space above the bars.
std::vector<float> drawBars(ImDrawList* draw, const Pane& pane, const std::vector<PlotColumn>& columns,
                            const std::function<Bar(const PlotColumn&)>& barOf) {
    std::vector<float> tops(columns.size());
    std::size_t start = 0;
    Bar open;
    auto fill = [&](std::size_t end) {
        const float from = pane.x(start), to = pane.x(end);
        if (open.top > pane.plotTop) draw->AddRectFilled(ImVec2(from, pane.plotTop), ImVec2(to, open.top), open.above);
        if (open.top < pane.bottom) draw->AddRectFilled(ImVec2(from, open.top), ImVec2(to, pane.bottom), open.colour);
    };
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Bar bar = barOf(columns[i]);
        tops[i] = bar.top;
        if (i > 0 && bar == open) continue;
        if (i > 0) fill(i);
        start = i;
        open = bar;
    }
    if (!columns.empty()) fill(columns.size());
    // What the columns leave at the right edge, and the label's strip.
    const float end = pane.x(columns.size());
    if (end < pane.right) draw->AddRectFilled(ImVec2(end, pane.plotTop), ImVec2(pane.right, pane.bottom), kBackground);
    draw->AddRectFilled(ImVec2(pane.left, pane.top), ImVec2(pane.right, pane.plotTop), kBackground);
    return tops;
}

// A line a second back from the newest block, above the bars.
void drawSeconds(ImDrawList* draw, const Pane& pane, const std::vector<float>& tops) {
    const float width = pane.right - pane.left;
    for (int s = 1; s * 1000 < kPlotSpan.count(); ++s) {
        const float x = std::round(pane.right - width * static_cast<float>(s * 1000) / kPlotSpan.count());
        const auto column = static_cast<std::size_t>(std::max(x - pane.left, 0.0f)) / kColumnWidth;
        const float top = column < tops.size() ? tops[column] : pane.bottom;
        if (top > pane.plotTop) draw->AddRectFilled(ImVec2(x, pane.plotTop), ImVec2(x + 1.0f, top), kGrid);
    }
}

void label(ImDrawList* draw, const Pane& pane, const char* text) {
    draw->AddText(ImVec2(pane.left + 6.0f, pane.top + 1.0f), kText, text);
}

// The latest column that holds a block; null when none does.
const PlotColumn* latest(const std::vector<PlotColumn>& columns, bool judgedOnly) {
    for (auto it = columns.rbegin(); it != columns.rend(); ++it)
        if (it->any && (!judgedOnly || it->judged)) return &*it;
    return nullptr;
}

void drawMatchPane(ImDrawList* draw, const Pane& pane, const std::vector<PlotColumn>& columns) {
    const std::vector<float> tops = drawBars(draw, pane, columns, [&](const PlotColumn& c) {
        Bar bar{pane.bottom, 0, c.detected ? kDetectedShade : kBackground};
        if (c.judged) {
            bar.top = pane.y(c.match, 0.0f, 1.0f);
            bar.colour = c.matched ? kMatched : kUnmatched;
        }
        return bar;
    });
    drawSeconds(draw, pane, tops);
    drawLevelLine(draw, pane, columns, [&](const PlotColumn& c, float& row) {
        row = pane.y(c.matchThreshold, 0.0f, 1.0f);
        return c.judged;
    }, kNeeded);

    char text[96];
    const PlotColumn* last = latest(columns, false);
    if (last && last->judged) {
        std::snprintf(text, sizeof text, "Match %.2f, needs %.2f", last->match, last->matchThreshold);
    } else if (last && last->training) {
        std::snprintf(text, sizeof text, "Match: recording the training take");
    } else {
        std::snprintf(text, sizeof text, "Match: no profile");
    }
    label(draw, pane, text);
}

void drawLevelPane(ImDrawList* draw, const Pane& pane, const std::vector<PlotColumn>& columns) {
    const std::vector<float> tops = drawBars(draw, pane, columns, [&](const PlotColumn& c) {
        if (!c.any) return Bar{pane.bottom, 0, kBackground};
        return Bar{pane.y(c.levelDb, kLowestDb, 0.0f), c.training ? kTake : kLevel, kBackground};
    });
    drawSeconds(draw, pane, tops);
    drawLevelLine(draw, pane, columns, [&](const PlotColumn& c, float& row) {
        row = pane.y(c.floorDb, kLowestDb, 0.0f);
        return c.judged && c.hasFloor;
    }, kFloor);
    drawLevelLine(draw, pane, columns, [&](const PlotColumn& c, float& row) {
        row = pane.y(c.levelThresholdDb, kLowestDb, 0.0f);
        return c.judged;
    }, kNeeded);

    char text[96];
    const PlotColumn* last = latest(columns, false);
    const PlotColumn* judged = latest(columns, true);
    if (!last) {
        std::snprintf(text, sizeof text, "Level: no sound yet");
    } else if (judged == last && last->hasFloor) {
        std::snprintf(text, sizeof text, "Level %.0f dB, needs %.0f, floor %.0f", last->levelDb, last->levelThresholdDb,
                      last->floorDb);
    } else if (judged == last) {
        std::snprintf(text, sizeof text, "Level %.0f dB, onset above %.0f", last->levelDb, last->levelThresholdDb);
    } else {
        std::snprintf(text, sizeof text, "Level %.0f dB", last->levelDb);
    }
    label(draw, pane, text);
}

}  // namespace

void drawDetectorPlot(const DetectionHistory& history) {
    // The copy is kept between frames and taken again only when blocks came.
    static std::vector<HistoryPoint> points;
    static std::uint64_t copiedFrom = 0;
    static std::uint64_t copied = 0;
    if (history.id() != copiedFrom || history.version() != copied) {
        copiedFrom = history.id();
        copied = history.snapshot(points);
    }

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 available = ImGui::GetContentRegionAvail();
    const float width = std::floor(std::max(available.x, 1.0f));
    const float height = std::floor(std::max(available.y, kPlotMinHeight));
    ImGui::Dummy(ImVec2(width, height));

    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float left = std::round(origin.x);
    const float top = std::round(origin.y);
    const float paneHeight = std::floor((height - kPaneGap) / 2.0f);
    const Pane match{left, top, left + width, top + paneHeight, top + kLabelHeight};
    const float levelTop = match.bottom + kPaneGap;
    const Pane level{left, levelTop, left + width, top + height, levelTop + kLabelHeight};

    const std::vector<PlotColumn> columns = plotColumns(points, static_cast<int>(width) / kColumnWidth, kPlotSpan);
    drawMatchPane(draw, match, columns);
    drawLevelPane(draw, level, columns);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!columns[i].fired) continue;
        const float x = match.x(i) - std::floor(kMarkWidth / 2.0f);
        draw->AddRectFilled(ImVec2(std::max(x, left), match.plotTop),
                            ImVec2(std::min(x + kMarkWidth, left + width), level.bottom), kFired);
    }
}

}  // namespace sorbel::app
