// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace trivelle::validate
{
/** The plug-in's own parameters in any instance, hosted or direct, found by ID or else by name. When
    the plug-in names no bypass parameter of its own to the host, the VST3 wrapper adds one, also named
    "Bypass"; it is never taken for ours. */
struct PluginParameters
{
    juce::AudioProcessorParameter* highCut = nullptr;
    juce::AudioProcessorParameter* mix = nullptr;
    juce::AudioProcessorParameter* bypass = nullptr;

    static PluginParameters find (juce::AudioProcessor& processor);

    bool complete() const noexcept { return highCut != nullptr && mix != nullptr && bypass != nullptr; }
    juce::Array<juce::AudioProcessorParameter*> all() const { return {highCut, mix, bypass}; }
    /** Which of the three were not found, for messages. */
    juce::String missing() const;

    /** The parameter's ID as the instance reports it ("" when it has none). */
    static juce::String idOf (const juce::AudioProcessorParameter& parameter);

    /** Whether this is the host bypass that the framework's VST3 client adds (not the plug-in's own). */
    static bool isWrapperBypass (const juce::AudioProcessorParameter& parameter);
};
} // namespace trivelle::validate
