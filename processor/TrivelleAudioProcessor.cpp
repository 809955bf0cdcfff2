// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/TrivelleAudioProcessor.h"

#include "editor/TrivelleAudioProcessorEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::String highCutId{"highcut"};
const juce::String mixId{"mix"};
const juce::String bypassId{"bypass"};
const juce::Identifier editorZoomAttribute{"editorZoom"};

// Far beyond any real signal (+48 dBFS). Much larger values overflow the shaper (its square term feeds
// the sine approximation, a ratio of 7th- and 6th-degree polynomials) and the delay line's
// interpolation, and the resulting NaN would poison the filter states.
constexpr float maximumInputMagnitude = 256.0f;

// Samples the host must not hand over become harmless before anything stores state: NaN and infinity
// become silence, absurdly large values are limited.
void sanitiseInput (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        auto* data = buffer.getWritePointer (c);
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = data[i];
            data[i] =
                std::isfinite (x) ? juce::jlimit (-maximumInputMagnitude, maximumInputMagnitude, x) : 0.0f;
        }
    }
}
} // namespace

TrivelleAudioProcessor::TrivelleAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , apvts (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    apvts.addParameterListener (highCutId, this);
    apvts.addParameterListener (mixId, this);
    apvts.addParameterListener (bypassId, this);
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

        const auto value = static_cast<float> (text.getDoubleValue());
        if (!std::isfinite (value))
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
        highBand.setLowPassFrequency (newValue * 1000.0f);
    else if (parameterID == mixId)
        mix.store (newValue * 0.01f, std::memory_order_relaxed);
    else if (parameterID == bypassId)
        bypassed.store (static_cast<int> (newValue), std::memory_order_relaxed);
}

//==============================================================================
void TrivelleAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int maximumBlock = juce::jmax (1, maximumExpectedSamplesPerBlock);
    const int numChannels = getBusCount (false) > 0 ? getChannelCountOfBus (false, 0) : 0;

    if (numChannels != preparedNumChannels || sampleRate != preparedSampleRate ||
        maximumBlock != preparedBlockSize)
        needsReprepare = 1;

    preparedSampleRate = sampleRate;
    preparedBlockSize = maximumBlock;
    preparedNumChannels = numChannels;

    if (prepared == 0 || needsReprepare == 1)
    {
        if (numChannels > 0)
        {
            lowBand.prepare (numChannels, maximumBlock, sampleRate);
            highBand.prepare (numChannels, maximumBlock, sampleRate);

            waveSamplesPerEntry =
                juce::jmax (1, static_cast<int> (static_cast<float> (sampleRate) * 0.0001f));
            outputAutoGain.prepare (numChannels, maximumBlock, sampleRate, 7.0f, 8.0f);

            wetBuffer.setSize (numChannels, maximumBlock);
            lowBandBuffer.setSize (numChannels, maximumBlock);

            const juce::dsp::ProcessSpec spec{sampleRate, static_cast<juce::uint32> (maximumBlock),
                                              static_cast<juce::uint32> (numChannels)};
            dryDelay.setMaximumDelayInSamples (maximumDryDelay);
            dryDelay.reset();
            dryDelay.prepare (spec);

            lowCrossover.prepare (spec);
            highCrossover.prepare (spec);
            // A prepare drops the engines' responses back to the default; the design below reloads them.
            loadedCrossoverSampleRate = 0.0;
            loadedCrossoverNumChannels = 0;

            prepared = 1;
            updateDspSettings();

            // The engines load responses on a background thread; preparing again installs the pending
            // ones now, so the designed pair is in place from the first sample and every render starts
            // the same way.
            lowCrossover.prepare (spec);
            highCrossover.prepare (spec);
        }
        else
        {
            prepared = 0;
        }
    }

    needsReprepare = 0;
}

void TrivelleAudioProcessor::updateDspSettings()
{
    lowBand.setTanhLevel (-13.0f);
    highBand.setTanhLevel (-16.0f);
    lowBand.setEvenOffset (-6.5f);
    highBand.setEvenOffset (-6.5f);
    lowBand.setSineLevel (-14.0f);
    highBand.setSineLevel (-17.0f);

    for (int c = 0; c < preparedNumChannels; ++c)
    {
        lowBand.getAutoGain().setCurrentGainDb (c, 0.0f);
        highBand.getAutoGain().setCurrentGainDb (c, 0.0f);
    }

    lowBand.setEmphasis (6.0f, 125.0f, 0.71f);
    highBand.setEmphasis (6.0f, 1650.0f, 0.71f);
    highBand.setHighPassFrequency (14.7f);
    lowBand.setHighPassFrequency (12.3f);
    lowBand.setLowPassFrequency (6500.0f);
    highBand.setLowPassFrequency (apvts.getRawParameterValue (highCutId)->load() * 1000.0f);

    lowBand.designFilters();
    highBand.designFilters();

    const int stages = preparedSampleRate < 120000.0 ? 1 : 0;
    lowBand.setOversamplingStages (stages);
    highBand.setOversamplingStages (stages);
    lowBand.rebuildOversampling();
    highBand.rebuildOversampling();

    designCrossover();
    updateLatency();

    mix.store (apvts.getRawParameterValue (mixId)->load() * 0.01f, std::memory_order_relaxed);
    bypassed.store (static_cast<int> (apvts.getRawParameterValue (bypassId)->load()),
                    std::memory_order_relaxed);
}

void TrivelleAudioProcessor::designCrossover()
{
    float fc = crossoverFrequency / static_cast<float> (juce::jmax (preparedSampleRate, 1.0));
    fc = juce::jmin (fc, 0.5f);
    fc = juce::jmax (fc, 0.00001f);

    const int length = juce::roundToInt (2.0f / fc) | 1;
    const int centre = (length + 1) / 2;
    crossoverLatency = centre;

    // The design depends only on the rate and the channel count; the engines already hold an identical
    // pair, and loading it again would crossfade and restart their history.
    if (loadedCrossoverSampleRate == preparedSampleRate && loadedCrossoverNumChannels == preparedNumChannels)
        return;

    const int numChannels = juce::jmax (1, preparedNumChannels);
    lowCrossoverKernel.setSize (numChannels, length);
    highCrossoverKernel.setSize (numChannels, length);

    const float twoPi = juce::MathConstants<float>::twoPi;
    for (int c = 0; c < numChannels; ++c)
    {
        auto* h = lowCrossoverKernel.getWritePointer (c);
        for (int i = 0; i < length; ++i)
        {
            if (i == centre)
            {
                h[i] = twoPi * fc;
                continue;
            }

            const float d = static_cast<float> (i - centre);
            const float z = i < centre ? static_cast<float> (i) * 0.5f / static_cast<float> (centre)
                                       : 0.5f + d * 0.5f / static_cast<float> (length - 1 - centre);
            const float window = 0.42f - 0.5f * std::cos (twoPi * z) + 0.08f * std::cos (2.0f * twoPi * z);
            h[i] = window * std::sin (twoPi * fc * d) / d;
        }

        float sum = 0.0f;
        for (int i = 0; i < length; ++i)
            sum += h[i];
        if (sum * sum > 0.000001f)
            juce::FloatVectorOperations::multiply (h, 1.0f / sum, length);

        auto* g = highCrossoverKernel.getWritePointer (c);
        for (int i = 0; i < length; ++i)
            g[i] = -h[i];
        g[centre] += 1.0f;
    }

    // The engines take their own copies; the kernels stay readable for inspection.
    juce::AudioBuffer<float> lowCopy (lowCrossoverKernel), highCopy (highCrossoverKernel);
    lowCrossover.loadImpulseResponse (std::move (lowCopy), preparedSampleRate,
                                      juce::dsp::Convolution::Stereo::yes, juce::dsp::Convolution::Trim::no,
                                      juce::dsp::Convolution::Normalise::no);
    highCrossover.loadImpulseResponse (std::move (highCopy), preparedSampleRate,
                                       juce::dsp::Convolution::Stereo::yes, juce::dsp::Convolution::Trim::no,
                                       juce::dsp::Convolution::Normalise::no);
    loadedCrossoverSampleRate = preparedSampleRate;
    loadedCrossoverNumChannels = preparedNumChannels;
}

void TrivelleAudioProcessor::updateLatency()
{
    exactLatency = static_cast<float> (crossoverLatency) + lowBand.getLatencyInSamples();
    dryDelay.setDelay (juce::jlimit (0.0f, static_cast<float> (maximumDryDelay), exactLatency));
    setLatencySamples (juce::roundToInt (exactLatency));
}

//==============================================================================
void TrivelleAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int totalSamples = buffer.getNumSamples();
    const int numChannels = preparedNumChannels;

    // Hosts must prepare first and hand over at least the prepared channels; otherwise the audio passes
    // untouched rather than reaching unprepared state.
    if (totalSamples <= 0 || prepared == 0 || numChannels <= 0 || buffer.getNumChannels() < numChannels)
        return;

    if (dspSettingsApplied == 0)
    {
        updateDspSettings();
        dspSettingsApplied = 1;
    }

    // A block longer than prepared is processed in pieces of the prepared size; channels beyond the
    // prepared ones are left as they are.
    for (int start = 0; start < totalSamples; start += preparedBlockSize)
    {
        const int length = juce::jmin (preparedBlockSize, totalSamples - start);
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), numChannels, start, length);
        processChunk (chunk);
    }
}

void TrivelleAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const int numChannels = preparedNumChannels;

    sanitiseInput (buffer, numChannels, n);

    // The work buffers were sized for the prepared block; shorter blocks reuse their storage.
    wetBuffer.setSize (numChannels, n, false, false, true);
    lowBandBuffer.setSize (numChannels, n, false, false, true);
    for (int c = 0; c < numChannels; ++c)
        wetBuffer.copyFrom (c, 0, buffer, c, 0, n);

    if (outputAutoGain.isPrepared())
        outputAutoGain.measureInputLoudness (wetBuffer);
    const float inputLoudness = outputAutoGain.getInputLoudness();
    lufsIn.store (inputLoudness, std::memory_order_relaxed);

    if (numChannels >= 2)
    {
        auto* left = wetBuffer.getWritePointer (0);
        auto* right = wetBuffer.getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            const float l = left[i];
            const float r = right[i];
            left[i] = (l + r) * 0.5f;
            right[i] = (l - r) * 0.5f;
        }
    }

    for (int c = 0; c < numChannels; ++c)
        lowBandBuffer.copyFrom (c, 0, wetBuffer, c, 0, n);

    {
        juce::dsp::AudioBlock<float> lowBlock (lowBandBuffer);
        juce::dsp::AudioBlock<float> highBlock (wetBuffer);
        lowCrossover.process (juce::dsp::ProcessContextReplacing<float> (lowBlock));
        highCrossover.process (juce::dsp::ProcessContextReplacing<float> (highBlock));
    }

    if (!bandsBypassedForTesting)
    {
        lowBand.process (lowBandBuffer);
        highBand.process (wetBuffer);
    }

    updateWaveHistory (lowBandBuffer.getReadPointer (0), wetBuffer.getReadPointer (0), n);

    for (int c = 0; c < numChannels; ++c)
        wetBuffer.addFrom (c, 0, lowBandBuffer, c, 0, n);

    if (numChannels >= 2)
    {
        auto* mid = wetBuffer.getWritePointer (0);
        auto* side = wetBuffer.getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            const float m = mid[i];
            const float s = side[i];
            mid[i] = m + s;
            side[i] = m - s;
        }
    }

    outputAutoGain.applyGain (wetBuffer);
    if (outputAutoGain.isPrepared())
    {
        outputAutoGain.measureOutputLoudness (wetBuffer);
        outputAutoGain.updateLinked (n);
    }

    const float wetProportion = mix.load (std::memory_order_relaxed);
    lufsOut.store (inputLoudness + (outputAutoGain.getOutputLoudness() - inputLoudness) * wetProportion,
                   std::memory_order_relaxed);

    {
        juce::dsp::AudioBlock<float> hostBlock (buffer);
        dryDelay.process (juce::dsp::ProcessContextReplacing<float> (hostBlock));
    }

    if (bypassed.load (std::memory_order_relaxed) == 0)
    {
        const float m = mix.load (std::memory_order_relaxed);
        const float g = 1.0f - m;
        for (int c = 0; c < numChannels; ++c)
        {
            auto* out = buffer.getWritePointer (c);
            const auto* wet = wetBuffer.getReadPointer (c);
            for (int i = 0; i < n; ++i)
                out[i] = m * wet[i] + g * out[i];
        }
    }
}

void TrivelleAudioProcessor::updateWaveHistory (const float* lo, const float* hi, int numSamples)
{
    if (waveReading.load (std::memory_order_relaxed) != 0)
        return;

    waveWriting.store (1, std::memory_order_relaxed);

    auto& lowMax = waveHistory[0];
    auto& highMax = waveHistory[1];
    auto& lowMin = waveHistory[2];
    auto& highMin = waveHistory[3];
    constexpr auto relaxed = std::memory_order_relaxed;

    int w = waveWriteIndex.load (relaxed);
    for (int i = 0; i < numSamples; ++i)
    {
        lowMax[(size_t)w].store (juce::jmax (lowMax[(size_t)w].load (relaxed), lo[i]), relaxed);
        lowMin[(size_t)w].store (juce::jmin (lowMin[(size_t)w].load (relaxed), lo[i]), relaxed);
        highMax[(size_t)w].store (juce::jmax (highMax[(size_t)w].load (relaxed), hi[i]), relaxed);
        highMin[(size_t)w].store (juce::jmin (highMin[(size_t)w].load (relaxed), hi[i]), relaxed);

        if (++waveSampleCount >= waveSamplesPerEntry)
        {
            w = (w + 1) % historyLength;
            waveWriteIndex.store (w, relaxed);
            lowMax[(size_t)w].store (lo[i], relaxed);
            lowMin[(size_t)w].store (lo[i], relaxed);
            highMax[(size_t)w].store (hi[i], relaxed);
            highMin[(size_t)w].store (hi[i], relaxed);
            waveSampleCount = 0;
        }
    }

    waveWriting.store (0, std::memory_order_relaxed);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TrivelleAudioProcessor();
}
