// SPDX-License-Identifier: GPL-3.0-or-later
#include "ValidationContext.h"

#include "processor/TrivelleAudioProcessor.h"

#include <clocale>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace trivelle::validate
{
namespace
{
// Creates and deletes plug-in instances on the message thread, whichever thread asks, and derives
// each run's rates, block sizes and random generators from the options. Work reaches that thread
// by two routes: a posted message, used for creation and for the direct processor, or a locked
// queue, used for deleting hosted instances. The queue is emptied only when the loop driving the
// message thread calls runCallsBetweenEventRounds, and both routes block the caller until its
// function has run.
struct BetweenRoundsCall
{
    // Both pointers refer to objects of the waiting caller, which stay alive because it blocks
    // until done is signalled.
    const std::function<void()>* fn;
    juce::WaitableEvent* done;
};

std::mutex betweenRoundsLock;
std::vector<BetweenRoundsCall> betweenRoundsCalls;
} // namespace

void ValidationContext::MessageThreadDeleter::operator() (juce::AudioPluginInstance* instance) const
{
    // Letting a HostedPlugin go on a worker thread therefore blocks until the queue is next run.
    betweenEventRounds ([instance] { delete instance; });
}

std::shared_ptr<TrivelleAudioProcessor> ValidationContext::makeDirect()
{
    TrivelleAudioProcessor* processor = nullptr;
    onMessageThread ([&processor] { processor = new TrivelleAudioProcessor(); });
    // The deleter carries the thread change, so the last owner may let go on any thread.
    return {processor, [] (TrivelleAudioProcessor* p) { onMessageThread ([p] { delete p; }); }};
}

ValidationContext::ValidationContext (ValidationOptions options,
                                      juce::AudioPluginFormatManager& formatManager,
                                      juce::PluginDescription description,
                                      std::optional<juce::PluginDescription> other)
    : opts (std::move (options))
    , formats (formatManager)
    , desc (std::move (description))
    , otherDesc (std::move (other))
{
    // A null locale only queries. The C library may overwrite the returned text later, hence the
    // copies into strings.
    const auto* locale = std::setlocale (LC_ALL, nullptr);
    localeAtStart = locale != nullptr ? locale : "";
    decimalPointAtStart = std::localeconv()->decimal_point;
}

ValidationContext::HostedPlugin ValidationContext::create (const juce::PluginDescription& which,
                                                           double sampleRate, int blockSize,
                                                           juce::String* error)
{
    HostedPlugin result;
    juce::String message;
    // Capturing locals by reference works because onMessageThread returns only after the call. The
    // instance is released from its plain unique_ptr into one whose deleter changes thread.
    onMessageThread (
        [&]
        { result.reset (formats.createPluginInstance (which, sampleRate, blockSize, message).release()); });
    // The caller's error is written only on failure, and then it is not empty.
    if (result == nullptr && error != nullptr)
        *error = message.isNotEmpty() ? message : juce::String ("the format returned no instance");
    return result;
}

ValidationContext::HostedPlugin ValidationContext::createHosted (double sampleRate, int blockSize,
                                                                 juce::String* error)
{
    return create (desc, sampleRate, blockSize, error);
}

ValidationContext::HostedPlugin ValidationContext::createOther (double sampleRate, int blockSize,
                                                                juce::String* error)
{
    if (!otherDesc.has_value())
    {
        if (error != nullptr)
            *error = "the other format's bundle was not found";
        return {};
    }
    return create (*otherDesc, sampleRate, blockSize, error);
}

void ValidationContext::onMessageThread (const std::function<void()>& fn)
{
    auto* mm = juce::MessageManager::getInstance();
    if (mm->isThisTheMessageThread())
    {
        fn();
        return;
    }

    // The callback is a plain function pointer with one void*, so it cannot capture; this struct
    // on the stack carries fn instead. A caller must not hold a lock that the message thread
    // needs, or both would wait forever.
    struct Call
    {
        const std::function<void()>* fn;
    } call{&fn};
    mm->callFunctionOnMessageThread (
        [] (void* data) -> void*
        {
            (*static_cast<Call*> (data)->fn)();
            return nullptr;
        },
        &call);
}

void ValidationContext::betweenEventRounds (const std::function<void()>& fn)
{
    // Waiting here would block the very thread that has to empty the queue.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        fn();
        return;
    }

    juce::WaitableEvent done;
    {
        const std::lock_guard<std::mutex> lock (betweenRoundsLock);
        betweenRoundsCalls.push_back ({&fn, &done});
    }
    // There is no time limit: without a running loop that empties the queue, this does not return.
    done.wait();
}

void ValidationContext::runCallsBetweenEventRounds()
{
    std::vector<BetweenRoundsCall> calls;
    {
        const std::lock_guard<std::mutex> lock (betweenRoundsLock);
        // Taking the calls out first lets them run without the lock, so other threads can queue
        // meanwhile; those entries wait for the next run.
        calls.swap (betweenRoundsCalls);
    }
    for (const auto& call : calls)
    {
        (*call.fn)();
        // Signal last: the waiting caller may return at once, and fn and done go with it.
        call.done->signal();
    }
}

bool ValidationContext::hasDisplay()
{
    const auto* display = std::getenv ("DISPLAY");
    // A variable that is set but empty counts as no display. No connection is tried.
    return display != nullptr && *display != '\0';
}

juce::Array<double> ValidationContext::sampleRates() const
{
    const juce::Array<double> all{22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0};
    // Strictness 8 and up takes the full list, 4 to 7 the shorter one, and 1 to 3 a single rate.
    // blockSizes uses the same steps.
    if (opts.strictness >= 8)
        return all;
    if (opts.strictness >= 4)
        return {44100.0, 48000.0, 96000.0, 192000.0};
    return {48000.0};
}

juce::Array<int> ValidationContext::blockSizes() const
{
    const juce::Array<int> all{1, 7, 64, 256, 512, 1000, 4096};
    if (opts.strictness >= 8)
        return all;
    if (opts.strictness >= 4)
        return {1, 64, 512, 4096};
    return {512};
}

juce::Random ValidationContext::random (int salt) const
{
    // The same seed and salt repeat the same sequence. Salts from 0 to 7918 cannot collide between
    // seeds: seed 1 with salt 2 gives 7921, seed 2 with salt 1 gives 15839.
    return juce::Random (opts.seed * 7919 + salt);
}
} // namespace trivelle::validate
