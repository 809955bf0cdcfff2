// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/TrivelleAudioProcessor.h"

#include "editor/TrivelleAudioProcessorEditor.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace
{
const juce::String highCutId{"highcut"};
const juce::String mixId{"mix"};
const juce::String bypassId{"bypass"};
const juce::Identifier editorZoomAttribute{"editorZoom"};
} // namespace

TrivelleAudioProcessor::TrivelleAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , apvts (*this, nullptr, "PARAMETERS", createParameterLayout())
    , bypassParameter (apvts.getParameter (bypassId))
{
    for (const auto* id : {&highCutId, &mixId, &bypassId})
    {
        apvts.addParameterListener (*id, this);
        parameterChanged (*id, apvts.getRawParameterValue (*id)->load());
    }
}

juce::AudioProcessorValueTreeState::ParameterLayout TrivelleAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID{highCutId, 0}, "High Cut",
        juce::NormalisableRange<float> (10.0f, 20.0f, 0.1f, 1.0f), 17.8f, juce::String(),
        juce::AudioProcessorParameter::genericParameter,
        [] (float value, int) { return juce::String (value, 1) + "kHz"; }, nullptr));

    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID{mixId, 0}, "Mix", juce::NormalisableRange<float> (0.0f, 100.0f, 1.0f, 1.0f), 45.0f,
        juce::String(), juce::AudioProcessorParameter::genericParameter,
        [] (float value, int) { return juce::String (value, 0) + "%"; }, nullptr));

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID{bypassId, 0}, "Bypass", false));

    return layout;
}

const juce::String TrivelleAudioProcessor::getName() const
{
    return "Trivelle";
}

bool TrivelleAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessorEditor* TrivelleAudioProcessor::createEditor()
{
    return new TrivelleAudioProcessorEditor (*this);
}

//==============================================================================
void TrivelleAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The zoom is an attribute of the root, where earlier versions, which read only the PARAM children,
    // pass over it.
    if (auto xml = apvts.copyState().createXml())
    {
        xml->setAttribute (editorZoomAttribute, getEditorZoomPercent());
        copyXmlToBinary (*xml, destData);
    }
}

bool TrivelleAudioProcessor::isPlainStateText (const char* text, int length)
{
    for (int i = 0; i < length; ++i)
    {
        const auto c = static_cast<unsigned char> (text[i]);
        if (c > 0x7e || (c < 0x20 && c != '\t' && c != '\n' && c != '\r'))
            return false;
    }
    const juce::String ascii (text, static_cast<size_t> (length));
    const auto body = ascii.trimStart();
    const auto afterDeclaration = body.startsWith ("<?xml") ? body.indexOf ("?>") : 0;
    return afterDeclaration >= 0 && body.indexOf (afterDeclaration, "<?") < 0 && !body.contains ("&#") &&
           !body.contains ("<!DOCTYPE");
}

void TrivelleAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The framework's layout: a magic number, the length of the XML text, the text and a terminating
    // zero. The framework parses whatever part of the text is there, and a cut-off text can still parse,
    // so a state that is not complete up to its terminator is refused here.
    constexpr juce::uint32 xmlMagic = 0x21324356;
    constexpr int headerSize = 8;
    if (data == nullptr || sizeInBytes <= headerSize || juce::ByteOrder::littleEndianInt (data) != xmlMagic)
        return;

    const auto textLength =
        static_cast<juce::int64> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
    if (textLength <= 0 || headerSize + textLength + 1 > static_cast<juce::int64> (sizeInBytes) ||
        static_cast<const char*> (data)[headerSize + textLength] != 0)
        return;

    if (!isPlainStateText (static_cast<const char*> (data) + headerSize, static_cast<int> (textLength)))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || !xml->hasTagName (apvts.state.getType()))
        return;

    // Only known parameters with finite values are taken; anything missing or malformed keeps its value.
    int restored = 0;
    for (auto* child : xml->getChildIterator())
    {
        const auto id = child->getStringAttribute ("id");
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (id));
        if (parameter == nullptr || !child->hasAttribute ("value"))
            continue;

        const auto text = child->getStringAttribute ("value").trim();
        if (!text.containsOnly ("0123456789+-.eE") || text.isEmpty())
            continue;

        // Read whole and alike in every locale; the framework's own reader overflows an int on a long
        // exponent.
        const auto digits = text.toStdString();
        const auto* first = digits.data();
        const auto* last = first + digits.size();
        if (*first == '+' && last - first > 1 && first[1] != '-' && first[1] != '+')
            ++first;
        double number = 0.0;
        const auto [end, failure] = std::from_chars (first, last, number);
        const auto value = static_cast<float> (number);
        if (failure != std::errc() || end != last || !std::isfinite (value))
            continue;

        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        ++restored;
    }

    // A state saved before the zoom existed was made at 100 % (one that restored nothing at all is not a
    // state, and changes nothing); a zoom this version does not offer keeps the current one.
    if (!xml->hasAttribute (editorZoomAttribute.toString()))
    {
        if (restored > 0)
            setEditorZoomPercent (100);
    }
    else if (const auto zoom = xml->getStringAttribute (editorZoomAttribute).trim();
             zoom.isNotEmpty() && zoom.length() <= 4 && zoom.containsOnly ("0123456789"))
    {
        setEditorZoomPercent (zoom.getIntValue());
    }
}

bool TrivelleAudioProcessor::isEditorZoomChoice (int percent) noexcept
{
    return std::find (editorZoomChoices.begin(), editorZoomChoices.end(), percent) != editorZoomChoices.end();
}

void TrivelleAudioProcessor::setEditorZoomPercent (int percent) noexcept
{
    if (isEditorZoomChoice (percent))
        editorZoomPercent.store (percent, std::memory_order_relaxed);
}

//==============================================================================
void TrivelleAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID == highCutId)
    {
        engine.setHighCut (newValue * 1000.0f);
    }
    else if (parameterID == mixId)
    {
        engine.setMix (newValue * 0.01f);
    }
    else if (parameterID == bypassId)
    {
        bypassed.store (static_cast<int> (newValue), std::memory_order_relaxed);
        engine.setBypassed (newValue >= 0.5f);
    }
}

//==============================================================================
void TrivelleAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int numChannels = getBusCount (false) > 0 ? getChannelCountOfBus (false, 0) : 0;
    if (!engine.prepare ({sampleRate, maximumExpectedSamplesPerBlock, numChannels}))
        return;

    // 0.1 ms of audio per history entry.
    waveSamplesPerEntry = juce::jmax (1, static_cast<int> (static_cast<float> (sampleRate) * 0.0001f));
    setLatencySamples (engine.getLatencySamples());
    tailSeconds.store (sampleRate > 0.0 ? engine.getTailSamples() / sampleRate : 0.0,
                       std::memory_order_relaxed);
}

double TrivelleAudioProcessor::getTailLengthSeconds() const
{
    return tailSeconds.load (std::memory_order_relaxed);
}

void TrivelleAudioProcessor::reset()
{
    engine.reset();
}

juce::AudioProcessorParameter* TrivelleAudioProcessor::getBypassParameter() const
{
    return bypassParameter;
}

void TrivelleAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, TrivelleEngine::Bypass::asSet);
}

void TrivelleAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, TrivelleEngine::Bypass::forced);
}

void TrivelleAudioProcessor::process (juce::AudioBuffer<float>& buffer, TrivelleEngine::Bypass bypass)
{
    engine.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(), this,
                    bypass);
    if (buffer.getNumSamples() > 0 && engine.isPrepared())
    {
        lufsIn.store (engine.getInputLoudness(), std::memory_order_relaxed);
        lufsOut.store (engine.getOutputLoudness(), std::memory_order_relaxed);
    }
}

void TrivelleAudioProcessor::bandsProcessed (const float* low, const float* high, int numSamples) noexcept
{
    updateWaveHistory (low, high, numSamples);
}

void TrivelleAudioProcessor::updateWaveHistory (const float* lo, const float* hi, int numSamples)
{
    // Two-sided exclusion with the editor's snapshot: raise our flag, then look at the editor's. Both sides
    // store and then load with sequentially consistent ordering, so at most one of them can see the other's
    // flag down; if the editor is copying, this block stays out of the history rather than tearing its copy.
    // Neither side waits.
    waveWriting.store (1, std::memory_order_seq_cst);
    if (waveReading.load (std::memory_order_seq_cst) != 0)
    {
        waveWriting.store (0, std::memory_order_release);
        return;
    }

    auto& lowMax = waveHistory[0];
    auto& highMax = waveHistory[1];
    auto& lowMin = waveHistory[2];
    auto& highMin = waveHistory[3];
    constexpr auto relaxed = std::memory_order_relaxed;

    // A stretch at a time: the peaks of the samples that fall into the entry being filled, then one update
    // of the entry (max and min do not depend on the order).
    int w = waveWriteIndex.load (relaxed);
    for (int i = 0; i < numSamples;)
    {
        // At least one sample, should a re-preparation have shortened the entries under a partly filled one.
        const int take = juce::jmin (numSamples - i, juce::jmax (1, waveSamplesPerEntry - waveSampleCount));
        const auto low = juce::FloatVectorOperations::findMinAndMax (lo + i, take);
        const auto high = juce::FloatVectorOperations::findMinAndMax (hi + i, take);
        lowMax[(size_t)w].store (juce::jmax (lowMax[(size_t)w].load (relaxed), low.getEnd()), relaxed);
        lowMin[(size_t)w].store (juce::jmin (lowMin[(size_t)w].load (relaxed), low.getStart()), relaxed);
        highMax[(size_t)w].store (juce::jmax (highMax[(size_t)w].load (relaxed), high.getEnd()), relaxed);
        highMin[(size_t)w].store (juce::jmin (highMin[(size_t)w].load (relaxed), high.getStart()), relaxed);
        i += take;
        waveSampleCount += take;

        if (waveSampleCount >= waveSamplesPerEntry)
        {
            // The next entry opens with the last sample of this stretch.
            const float lastLow = lo[i - 1], lastHigh = hi[i - 1];
            w = (w + 1) % historyLength;
            waveWriteIndex.store (w, relaxed);
            lowMax[(size_t)w].store (lastLow, relaxed);
            lowMin[(size_t)w].store (lastLow, relaxed);
            highMax[(size_t)w].store (lastHigh, relaxed);
            highMin[(size_t)w].store (lastHigh, relaxed);
            waveSampleCount = 0;
        }
    }

    // Release: an editor that then sees the flag down also sees every entry written above.
    waveWriting.store (0, std::memory_order_release);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TrivelleAudioProcessor();
}
