// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ValidationOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

class TrivelleAudioProcessor;

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace trivelle::validate
{
/** What every check needs: the options, the plug-in under test and how to make instances of it.

    Hosted instances are created and destroyed on the message thread (the formats want that); the
    checks themselves run on a worker thread that plays the host's audio thread.
*/
class ValidationContext
{
public:
    struct MessageThreadDeleter
    {
        void operator() (juce::AudioPluginInstance* instance) const;
    };
    using HostedPlugin = std::unique_ptr<juce::AudioPluginInstance, MessageThreadDeleter>;

    ValidationContext (ValidationOptions options, juce::AudioPluginFormatManager& formats,
                       juce::PluginDescription description, std::optional<juce::PluginDescription> other);

    const ValidationOptions& options() const noexcept { return opts; }
    const juce::PluginDescription& description() const noexcept { return desc; }
    juce::String formatName() const { return desc.pluginFormatName; }
    bool isVst3() const { return desc.pluginFormatName == "VST3"; }

    /** A new instance of the plug-in under test; nullptr and the reason in error on failure. */
    HostedPlugin createHosted (double sampleRate = 48000.0, int blockSize = 512,
                               juce::String* error = nullptr);
    /** The same product in the other format, when it was found. */
    HostedPlugin createOther (double sampleRate = 48000.0, int blockSize = 512,
                              juce::String* error = nullptr);
    const std::optional<juce::PluginDescription>& otherDescription() const noexcept { return otherDesc; }

    /** The plug-in's own processor in this process (no format in between), made and deleted on the
        message thread as a host does: its parameter state runs a timer there, and deleting it on a
        check's thread races with that timer's callback (a crash in it, now and then). */
    static std::shared_ptr<TrivelleAudioProcessor> makeDirect();

    /** Runs fn on the message thread and waits for it (directly when already there). */
    static void onMessageThread (const std::function<void()>& fn);

    /** Runs fn on the message thread between two rounds of event dispatch rather than from a message
        dispatched in one, and waits for it (directly when already on the message thread).

        For deleting hosted instances and editors: JUCE 7.0.5's event loop collects the callbacks of every
        ready file descriptor first and calls them afterwards (InternalRunLoop::dispatchPendingEvents). A
        message in that round that deletes the last hosted VST3 instance destroys the host's run loop
        (juce_VST3PluginFormat.cpp, RunLoop), and a plug-in descriptor collected in the same round then
        calls into the freed run loop. Between rounds nothing is collected. */
    static void betweenEventRounds (const std::function<void()>& fn);

    /** Runs the calls waiting in betweenEventRounds; for the loop that drives the message thread. */
    static void runCallsBetweenEventRounds();

    /** Whether an X display is available for editors. */
    static bool hasDisplay();

    /** The sample rates and block sizes to cover at the chosen strictness (all of them at 10). */
    juce::Array<double> sampleRates() const;
    juce::Array<int> blockSizes() const;

    /** setlocale (LC_ALL) and the decimal point when the context was made, before any editor opened. */
    const std::string& startupLocale() const noexcept { return localeAtStart; }
    const std::string& startupDecimalPoint() const noexcept { return decimalPointAtStart; }

    /** A generator seeded from the run's seed and a per-check salt, so checks do not depend on order. */
    juce::Random random (int salt) const;

private:
    HostedPlugin create (const juce::PluginDescription& which, double sampleRate, int blockSize,
                         juce::String* error);

    ValidationOptions opts;
    juce::AudioPluginFormatManager& formats;
    juce::PluginDescription desc;
    std::optional<juce::PluginDescription> otherDesc;
    std::string localeAtStart, decimalPointAtStart;
};
} // namespace trivelle::validate
