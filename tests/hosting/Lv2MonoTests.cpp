// SPDX-License-Identifier: GPL-3.0-or-later
// The LV2 bundle holds the plug-in twice: stereo, and with mono ports for hosts' mono tracks. Each must
// sound exactly as the processor does with that layout, which a host cannot get from the stereo plug-in
// by feeding it a mono track in its own way.
#include "Lv2TestHost.h"
#include "processor/TrivelleAudioProcessor.h"

#include <gtest/gtest.h>

#include <random>

using trivelle::test::Lv2TestHost;

namespace
{
// The uri picks one of the bundle's two plug-ins and channels picks the processor's layout. They
// must agree, since the host reads one input pointer for each audio input port.
struct Layout
{
    const char* name;
    std::string uri;
    int channels;
};

class Lv2Layouts : public ::testing::TestWithParam<Layout>
{
};

TEST_P (Lv2Layouts, SoundsAsTheProcessorWithThatLayout)
{
    const auto& layout = GetParam();
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256, blocks = 40;

    Lv2TestHost host{TRIVELLE_LV2_BUNDLE, layout.uri, rate, 512};
    ASSERT_TRUE (host.ok()) << host.error();
    host.activate();

    TrivelleAudioProcessor processor;
    const auto set = layout.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (set);
    buses.outputBuses.add (set);
    // The layout has to be accepted before prepareToPlay, which sets the processor up for the
    // channels it then has.
    ASSERT_TRUE (processor.setBusesLayout (buses));
    processor.setRateAndBufferSizeDetails (rate, 512);
    processor.prepareToPlay (rate, 512);

    // A fixed seed gives the same noise on every run, so a difference can be reproduced.
    std::mt19937 random{11};
    std::normal_distribution<float> noise{0.0f, 0.2f};
    juce::AudioBuffer<float> in (layout.channels, blockSize), out (layout.channels, blockSize),
        expected (layout.channels, blockSize);
    juce::MidiBuffer midi;
    int differing = 0;
    float level = 0.0f;
    for (int block = 0; block < blocks; ++block)
    {
        // The second channel gets half the level, on top of its own noise, so swapped or summed
        // channels would show.
        for (int c = 0; c < layout.channels; ++c)
            for (int i = 0; i < blockSize; ++i)
                in.setSample (c, i, noise (random) * (c == 0 ? 1.0f : 0.5f));
        host.run (blockSize, in.getArrayOfReadPointers(), out.getArrayOfWritePointers());
        // processBlock works in place, so it gets a copy and the input stays as the host saw it.
        expected.makeCopyOf (in);
        processor.processBlock (expected, midi);
        for (int c = 0; c < layout.channels; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                // The comparison is exact, with no tolerance: one differing bit in a sample's
                // value counts. A NaN counts too, as it never equals anything.
                differing += out.getSample (c, i) != expected.getSample (c, i) ? 1 : 0;
                level = std::max (level, std::abs (out.getSample (c, i)));
            }
    }
    // Two silent outputs would also be equal, so the level shows that sound came through.
    EXPECT_GT (level, 0.01f);
    EXPECT_EQ (differing, 0) << "samples that differ from the processor's";
    // Read after the blocks, because the plug-in writes its latency port while it runs.
    EXPECT_EQ (host.latency(), static_cast<float> (processor.getLatencySamples()));
}

INSTANTIATE_TEST_SUITE_P (Bundle, Lv2Layouts,
                          ::testing::Values (Layout{"stereo", TRIVELLE_LV2_URI, 2},
                                             Layout{"mono", TRIVELLE_LV2_URI "/mono", 1}),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
