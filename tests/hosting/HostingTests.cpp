// SPDX-License-Identifier: GPL-3.0-or-later
// The built VST3 and LV2 loaded through the framework's own hosting classes, as a host would load them.
#include "HostedFormat.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

using trivelle::test::HostedFormat;
using trivelle::test::loadHostedPlugin;

namespace
{
class HostingTest : public ::testing::TestWithParam<HostedFormat>
{
protected:
    void SetUp() override
    {
        formats.addDefaultFormats();
        juce::String error;
        plugin = loadHostedPlugin (formats, GetParam(), error);
        ASSERT_NE (plugin, nullptr) << error;
    }

    void TearDown() override { plugin.reset(); }

    /** Our own parameter by ID, else by name (VST3 IDs are numbers). "bypass" is also the host's bypass
        switch, so the VST3 flags it as such. An LV2 parameter is the plug-in's property ("des:" and a URI
        ending in the ID), not the control port of the same name ("sym:" and the ID), which holds only
        what the host wrote to it. */
    juce::AudioProcessorParameter* parameter (const juce::String& id, const juce::String& name)
    {
        for (auto* p : plugin->getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                if (const auto pid = hosted->getParameterID();
                    !pid.startsWith ("sym:") && (pid == id || pid.endsWith (":" + id)))
                    return p;
        for (auto* p : plugin->getParameters())
            if (p->getName (64) == name)
                return p;
        return nullptr;
    }

    void prepare (int numChannels = 2)
    {
        plugin->setRateAndBufferSizeDetails (48000.0, 512);
        plugin->prepareToPlay (48000.0, 512);
        ASSERT_GE (plugin->getTotalNumOutputChannels(), numChannels);

        // As a running host: one silent block (LV2 reports latency through a port written by run), then
        // the message loop (VST3 reports latency changes asynchronously, through restartComponent).
        juce::AudioBuffer<float> silence (
            juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;
        silence.clear();
        plugin->processBlock (silence, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

TEST_P (HostingTest, ReportsNameParametersAndLatency)
{
    EXPECT_EQ (plugin->getName(), "Trivelle");
    auto* highCut = parameter ("highcut", "High Cut");
    auto* mix = parameter ("mix", "Mix");
    auto* bypass = parameter ("bypass", "Bypass");
    ASSERT_NE (highCut, nullptr);
    ASSERT_NE (mix, nullptr);
    ASSERT_NE (bypass, nullptr);
    EXPECT_NEAR (highCut->getDefaultValue(), (17.8f - 10.0f) / 10.0f, 1.0e-4f);
    EXPECT_NEAR (mix->getDefaultValue(), 0.45f, 1.0e-4f);
    EXPECT_EQ (bypass->getDefaultValue(), 0.0f);

    prepare();
    // Crossover 113 + oversampler 49 samples at 48 kHz.
    EXPECT_EQ (plugin->getLatencySamples(), 162);
}

TEST_P (HostingTest, BypassedImpulseComesOutAtTheLatency)
{
    prepare();
    auto* bypass = parameter ("bypass", "Bypass");
    ASSERT_NE (bypass, nullptr);
    bypass->setValueNotifyingHost (1.0f);

    const auto channels =
        juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    juce::AudioBuffer<float> block (channels, 512);
    juce::MidiBuffer midi;
    block.clear();
    plugin->processBlock (block, midi); // the bypass takes effect

    block.clear();
    for (int c = 0; c < channels; ++c)
        block.setSample (c, 0, 1.0f);
    plugin->processBlock (block, midi);

    const auto latency = plugin->getLatencySamples();
    ASSERT_LT (latency, 512);
    for (int c = 0; c < plugin->getTotalNumOutputChannels(); ++c)
        for (int i = 0; i < 512; ++i)
            EXPECT_NEAR (block.getSample (c, i), i == latency ? 1.0f : 0.0f, 1.0e-5f)
                << "channel " << c << " sample " << i;
}

TEST_P (HostingTest, ProcessesNoiseToFiniteAudibleOutput)
{
    prepare();
    const auto channels =
        juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    juce::AudioBuffer<float> block (channels, 512);
    juce::MidiBuffer midi;
    juce::Random random (7);
    double energy = 0.0;
    for (int b = 0; b < 100; ++b)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 512; ++i)
                block.setSample (c, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
        plugin->processBlock (block, midi);
        for (int c = 0; c < plugin->getTotalNumOutputChannels(); ++c)
            for (int i = 0; i < 512; ++i)
            {
                const auto y = block.getSample (c, i);
                ASSERT_TRUE (std::isfinite (y)) << "block " << b;
                energy += (double)y * y;
            }
    }
    EXPECT_GT (energy / (100.0 * 512.0 * 2.0), 1.0e-3); // the noise comes through, not silence
}

INSTANTIATE_TEST_SUITE_P (Formats, HostingTest,
                          ::testing::Values (HostedFormat{"VST3", TRIVELLE_VST3_BUNDLE},
                                             HostedFormat{"LV2", TRIVELLE_LV2_BUNDLE}),
                          [] (const auto& info) { return std::string (info.param.format); });
} // namespace
