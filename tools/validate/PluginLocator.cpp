// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginLocator.h"

namespace trivelle::validate
{
namespace
{
// Turns a path given by the user into a plug-in description, or into a message saying which step
// failed. Control enters at locate, which picks the VST3 or LV2 route by file extension; each
// route finds its hosting format, checks the bundle on disk, and only then asks the format to load
// it, so that a missing file gets a more exact message than a failed load. The LV2 route also
// reads the manifest text, because that format is asked by plug-in URI and not by path. No state
// is kept between calls.
juce::AudioPluginFormat* findFormat (juce::AudioPluginFormatManager& formats, const juce::String& name)
{
    for (auto* format : formats.getFormats())
        if (format->getName() == name)
            return format;
    return nullptr;
}

// Leaves the description unset, so a caller can tell failure from success by the optional alone.
PluginLocator::Result problem (juce::String text)
{
    return {std::nullopt, std::move (text)};
}
} // namespace

juce::StringPairArray PluginLocator::lv2PluginsInManifest (const juce::String& manifestText)
{
    // Good enough for the manifests the framework writes: "<uri>\n\ta lv2:Plugin ;\n\tlv2:binary <x.so> ;".
    juce::StringPairArray plugins;
    const auto statements = juce::StringArray::fromTokens (manifestText.replace ("\r", ""), "\n", "");
    juce::String subject, joined;

    // Closes the current statement and resets both strings. A subject that is not declared as
    // lv2:Plugin is dropped; a plug-in without lv2:binary is kept with an empty binary, which
    // locateLv2 reports.
    auto finish = [&]
    {
        if (subject.isNotEmpty() && joined.contains ("lv2:Plugin"))
        {
            const auto binary = joined.fromFirstOccurrenceOf ("lv2:binary", false, false)
                                    .fromFirstOccurrenceOf ("<", false, false)
                                    .upToFirstOccurrenceOf (">", false, false);
            plugins.set (subject, binary);
        }
        subject.clear();
        joined.clear();
    };

    for (const auto& line : statements)
    {
        const auto trimmed = line.trim();
        // Tests the untrimmed line, so only an unindented "<" opens a statement. Prefix lines
        // start with "@" and are passed over while no subject is open.
        if (line.startsWith ("<") && subject.isEmpty())
            subject =
                trimmed.fromFirstOccurrenceOf ("<", false, false).upToFirstOccurrenceOf (">", false, false);
        else if (subject.isNotEmpty())
            joined << trimmed << ' ';

        // A closing full stop ends the statement; without this, the next subject's lines would be
        // joined to this one.
        if (subject.isNotEmpty() && trimmed.endsWith ("."))
            finish();
    }
    // Records a last statement that has no closing full stop; does nothing if the loop already
    // closed it.
    finish();
    return plugins;
}

juce::String PluginLocator::siblingBundle (const juce::String& path)
{
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    const auto name = bundle.getFileNameWithoutExtension();
    // Two levels up: for out/VST3/X.vst3 this is out, giving out/LV2/X.lv2. The result is not
    // checked for existence.
    const auto formatsFolder = bundle.getParentDirectory().getParentDirectory();

    if (bundle.hasFileExtension ("vst3"))
        return formatsFolder.getChildFile ("LV2").getChildFile (name + ".lv2").getFullPathName();
    if (bundle.hasFileExtension ("lv2"))
        return formatsFolder.getChildFile ("VST3").getChildFile (name + ".vst3").getFullPathName();
    return {};
}

PluginLocator::Result PluginLocator::locate (juce::AudioPluginFormatManager& formats,
                                             const juce::String& path)
{
    // A relative path is resolved against the working directory; an absolute one is taken as it
    // stands.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);

    if (!file.exists())
        return problem ("no such file or folder: " + file.getFullPathName());
    if (file.hasFileExtension ("vst3"))
        return locateVst3 (formats, file);
    if (file.hasFileExtension ("lv2"))
        return locateLv2 (formats, file);
    return problem ("not a plug-in: " + file.getFullPathName() + " is neither a .vst3 nor a .lv2 bundle");
}

PluginLocator::Result PluginLocator::locateVst3 (juce::AudioPluginFormatManager& formats,
                                                 const juce::File& bundle)
{
    auto* format = findFormat (formats, "VST3");
    if (format == nullptr)
        return problem ("this build of the validator cannot host VST3");

    // A .vst3 that is a plain file has no inner layout to check and goes straight to the format.
    if (bundle.isDirectory())
    {
        const auto binary = bundle.getChildFile ("Contents/x86_64-linux")
                                .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
        if (!binary.existsAsFile())
            return problem ("VST3 bundle without a binary: " + binary.getFullPathName() + " is missing");
    }

    juce::OwnedArray<juce::PluginDescription> types;
    format->findAllTypesForFile (types, bundle.getFullPathName());
    if (types.isEmpty())
        return problem ("not a loadable VST3 plug-in: " + bundle.getFullPathName() +
                        " (the binary does not load or declares no audio processor)");
    // Copies the first description out, since the array deletes its objects on return.
    return {*types.getFirst(), {}};
}

PluginLocator::Result PluginLocator::locateLv2 (juce::AudioPluginFormatManager& formats,
                                                const juce::File& bundle)
{
    auto* format = findFormat (formats, "LV2");
    if (format == nullptr)
        return problem ("this build of the validator cannot host LV2");

    const auto manifest = bundle.getChildFile ("manifest.ttl");
    if (!manifest.existsAsFile())
        return problem ("LV2 bundle without manifest.ttl: " + bundle.getFullPathName());

    const auto plugins = lv2PluginsInManifest (manifest.loadFileAsString());
    if (plugins.size() == 0)
        return problem ("LV2 bundle declares no plug-in: " + manifest.getFullPathName());

    // Only the first plug-in declared in the manifest is used.
    const auto uri = plugins.getAllKeys()[0];
    const auto binaryName = plugins[uri];
    if (binaryName.isEmpty() || !bundle.getChildFile (binaryName).existsAsFile())
        return problem ("LV2 bundle without a binary: " + bundle.getChildFile (binaryName).getFullPathName() +
                        " (named by the manifest) is missing");

    // The framework's LV2 world also loads the system's plug-ins; pick ours by URI.
    format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()),
                                   false, false);
    juce::OwnedArray<juce::PluginDescription> types;
    // Must follow the search above, which makes the bundle's URI known to the format.
    format->findAllTypesForFile (types, uri);
    if (types.isEmpty())
        return problem ("not a loadable LV2 plug-in: <" + uri + "> in " + bundle.getFullPathName());
    return {*types.getFirst(), {}};
}
} // namespace trivelle::validate
