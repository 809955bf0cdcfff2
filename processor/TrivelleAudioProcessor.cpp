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
void encodeMidSide (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (buffer.getNumChannels() < 2)
        return;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    for (int i = 0; i < numSamples; ++i)
    {
        const float l = left[i];
        const float r = right[i];
        left[i] = (l + r) * 0.5f;
        right[i] = (l - r) * 0.5f;
    }
}

void decodeMidSide (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (buffer.getNumChannels() < 2)
        return;

    auto* mid = buffer.getWritePointer (0);
    auto* side = buffer.getWritePointer (1);
    for (int i = 0; i < numSamples; ++i)
    {
        const float m = mid[i];
        const float s = side[i];
        mid[i] = m + s;
        side[i] = m - s;
    }
}

void addBands (juce::AudioBuffer<float>& high, const juce::AudioBuffer<float>& low, int numSamples) noexcept
{
    for (int c = 0; c < high.getNumChannels(); ++c)
        high.addFrom (c, 0, low, c, 0, numSamples);
}
} // namespace

TrivelleAudioProcessor::TrivelleAudioProcessor (SignalPath path)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , signalPath (path)
    , lowBand (path)
    , highBand (path)
    , apvts (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    if (signalPath == SignalPath::reference)
        referenceCrossover = std::make_unique<ConvolutionCrossover>();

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
            dryDelay.prepare (numChannels, juce::jmax (maximumDryDelay, dryDelay.getMaximumDelay()));
            crossover.prepare (numChannels, maximumBlock);
            if (referenceCrossover != nullptr)
            {
                referenceDryDelay.setMaximumDelayInSamples (maximumDryDelay);
                referenceDryDelay.reset();
                referenceDryDelay.prepare (spec);
                referenceCrossover->prepare (spec);
            }
            // Preparing drops the crossover's design; the settings below install it again.
            loadedCrossoverSampleRate = 0.0;
            loadedCrossoverNumChannels = 0;

            prepared = 1;
            updateDspSettings();

            // The framework's engines load responses on a background thread; preparing again installs
            // the pending ones now, so the designed pair is in place from the first sample and every
            // render starts the same way.
            if (referenceCrossover != nullptr)
                referenceCrossover->prepare (spec);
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
    // The fixed voicing lives in dsp/BandSettings.h; the high band's low-pass is the "highcut" parameter.
    auto highSettings = highBandSettings;
    highSettings.lowPassFrequency = apvts.getRawParameterValue (highCutId)->load() * 1000.0f;
    lowBand.applySettings (lowBandSettings);
    highBand.applySettings (highSettings);

    for (int c = 0; c < preparedNumChannels; ++c)
    {
        lowBand.getAutoGain().setCurrentGainDb (c, 0.0f);
        highBand.getAutoGain().setCurrentGainDb (c, 0.0f);
    }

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

    // The kernels stay readable for inspection; the engines take their own copies.
    crossover.setKernel (lowCrossoverKernel.getReadPointer (0), length, centre);
    if (referenceCrossover != nullptr)
        referenceCrossover->loadKernels (lowCrossoverKernel, highCrossoverKernel, preparedSampleRate);

    loadedCrossoverSampleRate = preparedSampleRate;
    loadedCrossoverNumChannels = preparedNumChannels;
}

void TrivelleAudioProcessor::updateLatency()
{
    const float latency = static_cast<float> (crossoverLatency) + lowBand.getLatencyInSamples();
    const int reported = juce::roundToInt (latency);

    // The dry path is delayed by exactly what the host is told, however high the rate; the delay only
    // grows here, which happens while preparing, never for the unchanged settings of the first block.
    if (reported > dryDelay.getMaximumDelay())
        dryDelay.prepare (preparedNumChannels, reported);
    dryDelay.setDelay (reported);

    if (referenceCrossover != nullptr)
        referenceDryDelay.setDelay (juce::jlimit (0.0f, static_cast<float> (maximumDryDelay), latency));

    setLatencySamples (reported);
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

    sanitiseInput (buffer, preparedNumChannels, n);
    measureInput (buffer, n);
    encodeMidSide (wetBuffer, n);
    splitBands (n);

    if (!bandsBypassedForTesting)
    {
        lowBand.process (lowBandBuffer);
        highBand.process (wetBuffer);
    }

    updateWaveHistory (lowBandBuffer.getReadPointer (0), wetBuffer.getReadPointer (0), n);
    addBands (wetBuffer, lowBandBuffer, n);
    decodeMidSide (wetBuffer, n);
    matchOutputLoudness (n);
    delayDry (buffer, n);
    mixWetIntoDry (buffer, n);
}

void TrivelleAudioProcessor::measureInput (const juce::AudioBuffer<float>& input, int n)
{
    // The work buffers were sized for the prepared block; shorter blocks reuse their storage.
    wetBuffer.setSize (preparedNumChannels, n, false, false, true);
    lowBandBuffer.setSize (preparedNumChannels, n, false, false, true);
    for (int c = 0; c < preparedNumChannels; ++c)
        wetBuffer.copyFrom (c, 0, input, c, 0, n);

    if (outputAutoGain.isPrepared())
        outputAutoGain.measureInputLoudness (wetBuffer);
    lufsIn.store (outputAutoGain.getInputLoudness(), std::memory_order_relaxed);
}

void TrivelleAudioProcessor::splitBands (int n)
{
    // wetBuffer holds mid/side and becomes the high band; lowBandBuffer becomes the low band.
    if (referenceCrossover == nullptr)
    {
        crossover.process (wetBuffer.getArrayOfReadPointers(), lowBandBuffer.getArrayOfWritePointers(),
                           wetBuffer.getArrayOfWritePointers(), preparedNumChannels, n);
        return;
    }

    for (int c = 0; c < preparedNumChannels; ++c)
        lowBandBuffer.copyFrom (c, 0, wetBuffer, c, 0, n);
    referenceCrossover->process (lowBandBuffer, wetBuffer);
}

void TrivelleAudioProcessor::matchOutputLoudness (int n)
{
    outputAutoGain.applyGain (wetBuffer);
    if (outputAutoGain.isPrepared())
    {
        outputAutoGain.measureOutputLoudness (wetBuffer);
        outputAutoGain.updateLinked (n);
    }

    // What the editor shows: the output loudness the listener hears at the current mix.
    const float inputLoudness = outputAutoGain.getInputLoudness();
    const float wetProportion = mix.load (std::memory_order_relaxed);
    lufsOut.store (inputLoudness + (outputAutoGain.getOutputLoudness() - inputLoudness) * wetProportion,
                   std::memory_order_relaxed);
}

void TrivelleAudioProcessor::delayDry (juce::AudioBuffer<float>& buffer, int n)
{
    if (referenceCrossover == nullptr)
    {
        dryDelay.process (buffer.getArrayOfWritePointers(), preparedNumChannels, n);
        return;
    }

    juce::dsp::AudioBlock<float> hostBlock (buffer);
    referenceDryDelay.process (juce::dsp::ProcessContextReplacing<float> (hostBlock));
}

void TrivelleAudioProcessor::mixWetIntoDry (juce::AudioBuffer<float>& buffer, int n)
{
    // Bypass leaves the delayed dry signal, so switching it never shifts the output in time.
    if (bypassed.load (std::memory_order_relaxed) != 0)
        return;

    const float m = mix.load (std::memory_order_relaxed);
    const float g = 1.0f - m;
    for (int c = 0; c < preparedNumChannels; ++c)
    {
        auto* out = buffer.getWritePointer (c);
        const auto* wet = wetBuffer.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            out[i] = m * wet[i] + g * out[i];
    }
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
