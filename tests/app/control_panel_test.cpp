// The control panel drawn headless: a Dear ImGui context with a display size and no window.
#include "app/control_panel.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>

#include "app/panel_view.h"
#include "app/shell/window_metrics.h"
#include "support/fake_parts.h"

namespace sorbel::app {
namespace {

using testing::FakeRig;

// PanelFrame owns one Dear ImGui context for as long as it lives. Each draw runs NewFrame, the
// panel and Render in turn, so a test that checks layout draws twice and reads the second frame.
class PanelFrame {
public:
    PanelFrame() {
        context_ = ImGui::CreateContext();
        ImGui::StyleColorsDark();
        ImGuiIO& io = ImGui::GetIO();
        // The display takes the shell's window size, so ScrollMax measures against the same height
        // the real window gets.
        io.DisplaySize = ImVec2(shell::kWindowWidth, shell::kWindowHeight);
        io.DeltaTime = 1.0f / 60.0f;
        // With no ini file, no window position or size is read or written, so nothing carries over
        // between tests or runs.
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        // NewFrame expects a built font atlas, and this call builds it; the pixels themselves are
        // not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~PanelFrame() { ImGui::DestroyContext(context_); }

    // One frame; the number of style colours still pushed when the panel returned.
    int draw(Application& app) {
        ImGui::NewFrame();
        renderControlPanel(app);
        return render();
    }
    // One frame of a view the test altered.
    int draw(const PanelView& view, Application& app) {
        ImGui::NewFrame();
        drawControlPanel(view, app);
        return render();
    }

private:
    int render() {
        // The stack is read after the panel returns and before Render, so any PushStyleColor
        // without its PopStyleColor shows as a count above zero.
        const int left = GImGui->ColorStack.Size;
        ImGui::Render();
        return left;
    }

    ImGuiContext* context_;
};

std::unique_ptr<Application> start(FakeRig& rig) {
    auto app = std::make_unique<Application>(rig.parts());
    EXPECT_TRUE(app->initialize());
    return app;
}

// With no profile on disk, training starts from nothing; one block short of kTrainingBlocks it is
// still running, and the last block lets the next drawn frame end it and save one profile.
TEST(ControlPanel, TrainingThatReachedItsBlocksEndsOnTheFirstFrameDrawnAndIsSaved) {
    FakeRig rig;
    rig.profileOnDisk = false;
    auto app = start(rig);
    PanelFrame frame;
    app->startPatternTraining();
    rig.blocks(Application::kTrainingBlocks - 1, false);
    frame.draw(*app);
    EXPECT_TRUE(app->panelView().training);

    rig.blocks(1, false);
    frame.draw(*app);
    EXPECT_FALSE(app->panelView().training);
    EXPECT_TRUE(app->panelView().profileLoaded);
    EXPECT_EQ(rig.detector()->saved.size(), 1u);
}

TEST(ControlPanel, RoomTakeThatIsCompleteIsLearnedOnTheFirstFrameDrawnAndSaved) {
    FakeRig rig;
    auto app = start(rig);
    PanelFrame frame;
    ASSERT_TRUE(app->startRoomRecording());
    // kRoomSeconds * 100 blocks complete the take; one fewer leaves the panel still recording.
    rig.blocks(Application::kRoomSeconds * 100 - 1, false);
    frame.draw(*app);
    EXPECT_TRUE(app->panelView().recordingRoom);

    rig.blocks(1, false);
    frame.draw(*app);
    EXPECT_FALSE(app->panelView().recordingRoom);
    EXPECT_GT(app->panelView().roomSounds, 0);
    EXPECT_EQ(rig.detector()->saved.size(), 1u);
}

TEST(ControlPanel, EveryColourItPushesIsPoppedInTheSameFrame) {
    struct Case {
        bool detected;
        bool triggered;
        bool training;
        bool recordingRoom = false;
        bool room = false;
    };
    // The cases are idle, detected, detected and triggered, training, recording the room, and a
    // learned room; the last two set the defaulted members.
    for (const Case c : {Case{false, false, false}, Case{true, false, false}, Case{true, true, false},
                         Case{false, false, true}, Case{false, false, false, true},
                         Case{false, false, false, false, true}}) {
        SCOPED_TRACE(::testing::Message() << c.detected << c.triggered << c.training << c.recordingRoom << c.room);
        FakeRig rig;
        auto app = start(rig);
        PanelFrame frame;
        if (c.training) app->startPatternTraining();
        if (c.recordingRoom || c.room) {
            ASSERT_TRUE(app->startRoomRecording());
        }
        if (c.room) {
            rig.blocks(Application::kRoomSeconds * 100, false);
            // No frame is drawn before the view is taken, so the complete take is learned here
            // instead.
            app->checkRoomComplete();
        }
        // The view is a copy that the test alters, so indicator states are forced without driving
        // the detector into them.
        PanelView view = app->panelView();
        view.noiseDetected = c.detected;
        view.triggered = c.triggered;
        view.confidence = 0.8f;
        EXPECT_EQ(frame.draw(view, *app), 0);
    }
}

// Vertices of one colour in the frame last drawn.
int verticesOf(ImU32 colour) {
    // Only vertices whose colour equals the given one exactly are counted, from whatever Render
    // produced last.
    int n = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i)
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) n += v.col == colour;
    return n;
}

TEST(ControlPanel, DetectorPlotMarksAFiringAndFitsTheWindowBelowTheRest) {
    FakeRig rig;
    auto app = start(rig);
    PanelFrame frame;
    const ImU32 fired = IM_COL32(0, 199, 0, 255);
    // Forty loud blocks then one quiet one: the firing is over, so it can only show in the plot.
    rig.blocks(40, true, 0.5f);
    rig.blocks(1, false);
    ASSERT_FALSE(app->panelView().triggered) << "the indicator is back to grey; only the plot shows the firing";
    // The first draw lays the content out and the second one's ScrollMax reflects it.
    frame.draw(*app);
    frame.draw(*app);
    EXPECT_GT(verticesOf(fired), 0);
    const ImGuiWindow* window = ImGui::FindWindowByName("Sorbel");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->ScrollMax.y, 0.0f) << "everything fits the window's height";

    // Five seconds later the firing has scrolled off.
    rig.blocks(600, false);
    frame.draw(*app);
    EXPECT_EQ(verticesOf(fired), 0);

    // The whole panel fits with the room row at its tallest too, in either mode (the size a
    // frame's content takes shows in the next one).
    for (const auto mode : {detection::DetectionMode::Standard, detection::DetectionMode::Robust}) {
        // Both modes are checked while a room take is running and again after it is learned.
        ASSERT_TRUE(app->setDetectionMode(mode));
        ASSERT_TRUE(app->startRoomRecording());
        frame.draw(*app);
        frame.draw(*app);
        EXPECT_EQ(window->ScrollMax.y, 0.0f) << "while recording the room";
        rig.blocks(Application::kRoomSeconds * 100, false, 0.0f);
        frame.draw(*app);
        frame.draw(*app);
        ASSERT_GT(app->panelView().roomSounds, 0);
        EXPECT_EQ(window->ScrollMax.y, 0.0f) << "with a room in use";
    }
}

}  // namespace
}  // namespace sorbel::app
