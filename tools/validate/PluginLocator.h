// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace trivelle::validate
{
/** Turns a path into a plug-in description, or says why the path is not a usable plug-in: missing,
    not a bundle, a bundle without its binary, a binary that the format cannot load. */
class PluginLocator
{
public:
    struct Result
    {
        std::optional<juce::PluginDescription> description;
        /** Empty when found; otherwise what is wrong with the path, for the user. */
        juce::String problem;
    };

    static Result locate (juce::AudioPluginFormatManager& formats, const juce::String& path);

    /** The same product's bundle in the other format next to this one (…/VST3/X.vst3 <-> …/LV2/X.lv2). */
    static juce::String siblingBundle (const juce::String& path);

    /** Plug-in URIs and their binaries as declared by an LV2 bundle's manifest.ttl. */
    static juce::StringPairArray lv2PluginsInManifest (const juce::String& manifestText);

private:
    static Result locateVst3 (juce::AudioPluginFormatManager& formats, const juce::File& bundle);
    static Result locateLv2 (juce::AudioPluginFormatManager& formats, const juce::File& bundle);
};
} // namespace trivelle::validate
