// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <ostream>

namespace trivelle::test
{
/** One built plug-in format for the hosting tests: its name, as the framework's format manager knows it,
    and its bundle. */
struct HostedFormat
{
    const char* format;
    const char* bundle;
};

inline std::ostream& operator<< (std::ostream& os, const HostedFormat& f)
{
    return os << f.format;
}

/** Loads the built plug-in from its bundle as a host would, at 48 kHz with 512-sample blocks: the VST3's
    one type, or ours by URI among the LV2 search's results (which list every plug-in on the system).
    Null, with the reason in error, when the format, the plug-in or the instance cannot be had. */
inline std::unique_ptr<juce::AudioPluginInstance>
loadHostedPlugin (juce::AudioPluginFormatManager& formats, const HostedFormat& hosted, juce::String& error)
{
    const auto bundle = juce::File (hosted.bundle);
    juce::AudioPluginFormat* format = nullptr;
    for (auto* f : formats.getFormats())
        if (f->getName() == hosted.format)
            format = f;
    if (format == nullptr || !bundle.isDirectory())
    {
        error = "no " + juce::String (hosted.format) + " format or no bundle at " + bundle.getFullPathName();
        return nullptr;
    }

    juce::OwnedArray<juce::PluginDescription> types;
    if (format->getName() == "VST3")
        format->findAllTypesForFile (types, bundle.getFullPathName());
    else
        for (const auto& uri : format->searchPathsForPlugins (
                 juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false))
            if (uri == TRIVELLE_LV2_URI)
                format->findAllTypesForFile (types, uri);
    if (types.size() != 1)
    {
        error = juce::String (types.size()) + " plug-in types found in " + bundle.getFullPathName();
        return nullptr;
    }

    return formats.createPluginInstance (*types[0], 48000.0, 512, error);
}
} // namespace trivelle::test
