/*
 * Serialises the drawable's size and every draw list's vertices, indices and command fields into
 * one byte buffer, then compares it with the buffer of the frame last kept. The two buffers are
 * swapped rather than copied, so their storage is reused from frame to frame.
 */
#include "app/shell/frame_signature.h"

#include <imgui.h>

#include <cstddef>
#include <utility>

namespace sorbel::app::shell {

bool FrameSignature::sameAsShown(int width, int height) {
    frame_.clear();
    auto add = [this](const void* data, std::size_t bytes) {
        const auto* p = static_cast<const char*>(data);
        frame_.insert(frame_.end(), p, p + bytes);
    };
    add(&width, sizeof width);
    add(&height, sizeof height);
    const ImDrawData* data = ImGui::GetDrawData();
    // Reads the draw data of the frame ImGui rendered last, so this runs after rendering.
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList* list = data->CmdLists[i];
        add(list->VtxBuffer.Data, list->VtxBuffer.size_in_bytes());
        add(list->IdxBuffer.Data, list->IdxBuffer.size_in_bytes());
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            add(&cmd.ClipRect, sizeof cmd.ClipRect);
            add(&cmd.TextureId, sizeof cmd.TextureId);
            add(&cmd.VtxOffset, sizeof cmd.VtxOffset);
            add(&cmd.IdxOffset, sizeof cmd.IdxOffset);
            add(&cmd.ElemCount, sizeof cmd.ElemCount);
        }
    }
    // A pending invalidation makes the frame count as different even when the bytes match, and it
    // is cleared whichever way the comparison goes.
    const bool same = !redraw_ && frame_ == shown_;
    redraw_ = false;
    // After the swap, shown_ holds this frame; the old contents left in frame_ are cleared at the
    // next call.
    if (!same) std::swap(frame_, shown_);
    return same;
}

}  // namespace sorbel::app::shell
