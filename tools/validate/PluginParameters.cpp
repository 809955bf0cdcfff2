// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginParameters.h"

namespace trivelle::validate
{
juce::String PluginParameters::idOf (const juce::AudioProcessorParameter& parameter)
{
    if (auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (&parameter))
        return withId->getParameterID();
    if (auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter))
        return hosted->getParameterID();
    return {};
}

bool PluginParameters::isWrapperBypass (const juce::AudioProcessorParameter& parameter)
{
    // The framework's VST3 client gives the bypass it adds the parameter ID 'byps'; a plug-in's own
    // parameter keeps its own ID, also when the plug-in names it as the host's bypass.
    static const auto wrapperId = juce::String (0x62797073);
    return idOf (parameter) == wrapperId;
}

PluginParameters PluginParameters::find (juce::AudioProcessor& processor)
{
    const auto& parameters = processor.getParameters();

    auto lookup = [&] (const juce::String& id, const juce::String& name) -> juce::AudioProcessorParameter*
    {
        // An LV2 parameter is a property (the framework's host names it "des:" and its URI, which ends
        // in the ID) and also a control port ("sym:" and the ID) for hosts that set only ports. The
        // property is the plug-in's own value; a port holds what the host last wrote to it, so the
        // checks read and set the property, and the port only where there is nothing else.
        const auto matches = [&id] (const juce::String& pid) {
            return pid == id || pid.endsWith (":" + id) || pid.endsWith ("#" + id) || pid.endsWith ("/" + id);
        };
        for (auto* p : parameters)
            if (const auto pid = idOf (*p); !pid.startsWith ("sym:") && matches (pid))
                return p;
        for (auto* p : parameters)
            if (matches (idOf (*p)))
                return p;
        for (auto* p : parameters)
            if (!isWrapperBypass (*p) && p->getName (128) == name)
                return p;
        return nullptr;
    };

    PluginParameters found;
    found.highCut = lookup ("highcut", "High Cut");
    found.mix = lookup ("mix", "Mix");
    found.bypass = lookup ("bypass", "Bypass");
    return found;
}

juce::String PluginParameters::missing() const
{
    juce::StringArray names;
    if (highCut == nullptr)
        names.add ("highcut");
    if (mix == nullptr)
        names.add ("mix");
    if (bypass == nullptr)
        names.add ("bypass");
    return names.joinIntoString (", ");
}
} // namespace trivelle::validate
