#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_signals.h"

namespace sorbel::testing {

// Fixed 10 ms block sequences at 48 kHz for comparing the detector's output over long runs.
struct ReferenceSignals {
    static constexpr std::size_t kBlock = 480;
    static constexpr std::size_t kBlocks = 1000;

    // The noise the profile is trained on: 50 blocks of white noise at about -7 dB.
    static std::vector<std::vector<float>> training() {
        std::vector<std::vector<float>> blocks;
        for (std::uint32_t i = 0; i < 50; ++i) blocks.push_back(whiteNoise(kBlock, 0.2f, 1000 + i));
        return blocks;
    }

    // Bursts of noise at several levels between quiet stretches, so onsets, votes, detections and
    // losses all happen.
    static std::vector<std::vector<float>> noise() {
        const float levels[] = {0.2f, 0.001f, 0.5f, 0.02f, 0.12f, 0.0f, 0.9f, 0.05f, 0.3f, 0.0001f};
        std::vector<std::vector<float>> blocks;
        for (std::uint32_t i = 0; i < kBlocks; ++i) {
            const float level = levels[(i / 50) % 10] * (1.0f + 0.2f * static_cast<float>(i % 7) / 7.0f);
            blocks.push_back(whiteNoise(kBlock, level, 5000 + i));
        }
        return blocks;
    }

    // Synthesised speech, squeezed until its syllables reach the noise's level, cut into blocks and
    // repeated to the run's length. Throws when espeak-ng or sox is missing. Under Windows the
    // samples were made beforehand by tests/support/reference_speech.sh (the same commands), at
    // SORBEL_REFERENCE_SPEECH_PCM.
    static std::vector<std::vector<float>> speech([[maybe_unused]] const std::filesystem::path& dir) {
#ifdef _WIN32
        const std::string pcm = SORBEL_REFERENCE_SPEECH_PCM;
#else
        const std::string raw = (dir / "speech.wav").string();
        const std::string pcm = (dir / "speech.f32").string();
        const std::string commands[] = {
            "espeak-ng -w " + raw +
                " 'Open the dashboard please, then select the second item. Turn the volume down a little,"
                " and show me the list of friends who are online right now.'",
            "sox -R " + raw + " -r 48000 -c 1 -t f32 " + pcm + " compand 0.005,0.05 -80,-80,-40,-6,0,-1 norm -0.5",
        };
        for (const auto& command : commands)
            if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
                throw std::runtime_error("fixture command failed: " + command);
#endif
        std::ifstream in(pcm, std::ios::binary);
        std::vector<float> samples;
        float s = 0.0f;
        while (in.read(reinterpret_cast<char*>(&s), sizeof s)) samples.push_back(s);
        if (samples.size() < kBlock) throw std::runtime_error("no speech samples in " + pcm);
        std::vector<std::vector<float>> blocks;
        std::size_t at = 0;
        for (std::size_t i = 0; i < kBlocks; ++i) {
            std::vector<float> block(kBlock);
            for (float& v : block) {
                v = samples[at];
                at = (at + 1) % samples.size();
            }
            blocks.push_back(std::move(block));
        }
        return blocks;
    }
};

}  // namespace sorbel::testing
