// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target "state": any bytes as the plug-in's saved state, the way a host hands over a project's
// chunk (the VST3 and LV2 clients pass it on unchanged). Afterwards every parameter must be valid, the
// editor's zoom one of its choices, and the state then saved must restore to itself.
//
// The plug-in is driven only through the framework's AudioProcessor interface, as a host drives it.
#include "FuzzSupport.h"
#include "StateMutator.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
using trivelle::fuzz::require;

// The editor's zoom choices, in percent.
constexpr int zoomChoices[] = {100, 150, 200};

std::unique_ptr<juce::AudioProcessor> makePlugin()
{
    return std::unique_ptr<juce::AudioProcessor> (createPluginFilter());
}

juce::MemoryBlock savedState (juce::AudioProcessor& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    return state;
}

void requireValidParameters (juce::AudioProcessor& plugin)
{
    for (auto* parameter : plugin.getParameters())
    {
        const auto value = parameter->getValue();
        require (std::isfinite (value) && value >= 0.0f && value <= 1.0f,
                 "a parameter's normalised value is not finite or outside 0 to 1");
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto& range = ranged->getNormalisableRange();
            const auto plain = ranged->convertFrom0to1 (value);
            require (std::isfinite (plain) && plain >= range.start && plain <= range.end,
                     "a parameter's value is outside its range");
        }
        require (parameter->getText (value, 64).isNotEmpty(), "a parameter has no text for its value");
    }
}
} // namespace

// Two instances for the whole run: making one costs far more than reading a state, so each input starts
// from the first instance's state as it was made (checked), which makes every finding reproduce from its
// input alone.
namespace
{
juce::AudioProcessor* plugin = nullptr;
juce::AudioProcessor* reopened = nullptr;
juce::MemoryBlock initialState;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    trivelle::fuzz::initialiseFramework();
    plugin = makePlugin().release();
    reopened = makePlugin().release();
    initialState = savedState (*plugin);
    // Before the framework shuts down (its handler was registered first, so it runs last).
    std::atexit (
        []
        {
            delete plugin;
            delete reopened;
        });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size > static_cast<size_t> (std::numeric_limits<int>::max()))
        return -1;

    plugin->setStateInformation (initialState.getData(), static_cast<int> (initialState.getSize()));
    require (savedState (*plugin) == initialState, "the plug-in does not return to its first state");

    plugin->setStateInformation (data, static_cast<int> (size));
    requireValidParameters (*plugin);

    const auto saved = savedState (*plugin);
    const auto xml =
        juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    require (xml != nullptr, "the state saved after the input is not XML in the framework's framing");
    const auto zoom = xml->getStringAttribute ("editorZoom");
    require (std::find (std::begin (zoomChoices), std::end (zoomChoices), zoom.getIntValue()) !=
                     std::end (zoomChoices) &&
                 zoom == juce::String (zoom.getIntValue()),
             "the saved zoom is not one of the editor's choices");

    // What was saved restores to itself in another instance, as it would when the project is reopened.
    reopened->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    requireValidParameters (*reopened);
    require (savedState (*reopened) == saved, "a saved state does not restore to itself");
    for (int i = 0; i < plugin->getParameters().size(); ++i)
        require (plugin->getParameters()[i]->getValue() == reopened->getParameters()[i]->getValue(),
                 "a parameter differs after its saved state is restored");
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator (std::uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    return StateMutator (LLVMFuzzerMutate, seed).mutate (data, size, maxSize);
}
