// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcessorTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace trivelle::test;

namespace
{
// One row is what a host should see of one parameter. The numbers are in the parameter's own units
// (kHz, percent, 0 or 1), not the host's 0 to 1.
struct ParameterCase
{
    const char* id;
    const char* name;
    float start, end, interval, defaultValue;
    const char* defaultText;
};

// Row order counts: the test below compares row n with the processor's nth parameter, so
// reordering the parameters in the processor fails even if each one is otherwise unchanged.
const ParameterCase parameterCases[] = {
    {"highcut", "High Cut", 10.0f, 20.0f, 0.1f, 17.8f, "17.8kHz"},
    {"mix", "Mix", 0.0f, 100.0f, 1.0f, 45.0f, "45%"},
    {"bypass", "Bypass", 0.0f, 1.0f, 1.0f, 0.0f, "Off"},
};
} // namespace

TEST (Parameters, HostSeesThreeParametersInOrderWithRangesAndDefaults)
{
    TrivelleAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // An assertion rather than an expectation, because the loop below indexes three entries.
    ASSERT_EQ (parameters.size(), 3);

    for (int index = 0; index < 3; ++index)
    {
        const auto& expected = parameterCases[index];
        SCOPED_TRACE (expected.id);
        // The range and the conversion to own units belong to the ranged subclass, so a parameter
        // of another kind ends the test here instead of being dereferenced as null.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), expected.id);
        EXPECT_EQ (parameter->getName (100), expected.name);
        // The unit is part of the value text ("17.8kHz", "45%"), so a label would make a host that
        // shows both print it twice.
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_EQ (parameter->getVersionHint(), 0);
        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, expected.start);
        EXPECT_FLOAT_EQ (range.end, expected.end);
        EXPECT_FLOAT_EQ (range.interval, expected.interval);
        // A skew of 1 keeps the mapping linear: 17.8 in the range 10 to 20 lies at 0.78 for the
        // host.
        EXPECT_FLOAT_EQ (range.skew, 1.0f);
        // getDefaultValue() is normalised, so it is converted back before the comparison: 0.78
        // becomes 17.8.
        EXPECT_NEAR (parameter->convertFrom0to1 (parameter->getDefaultValue()), expected.defaultValue, 1e-5f);
        // The processor is fresh, so the current text also shows that the parameter starts at its
        // default.
        EXPECT_EQ (parameter->getCurrentValueAsText(), expected.defaultText);
    }
}

// Checks both directions: value to text as a host displays it, and that same text, unit included,
// back to the value as when a user types it in.
TEST (Parameters, ValueTextsAndTheirReadBack)
{
    struct TextCase
    {
        const char* id;
        float value;
        const char* text;
    };
    // The cut-off shows one decimal even for whole numbers, the mix shows none; both ends of each
    // range are covered.
    const TextCase cases[] = {
        {"highcut", 10.0f, "10.0kHz"}, {"highcut", 20.0f, "20.0kHz"}, {"highcut", 17.8f, "17.8kHz"},
        {"highcut", 12.3f, "12.3kHz"}, {"mix", 0.0f, "0%"},           {"mix", 100.0f, "100%"},
        {"mix", 45.0f, "45%"},         {"mix", 7.0f, "7%"},
    };

    TrivelleAudioProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.value));
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.apvts.getParameter (c.id));
        // Text functions work on the normalised value: 12.3 kHz goes in as 0.23.
        const float normalised = parameter->convertTo0to1 (c.value);
        EXPECT_EQ (parameter->getText (normalised, 100), c.text);
        // The text comes back normalised as well, so "12.3kHz" must read as about 0.23 with its
        // unit ignored, then convert to 12.3.
        EXPECT_NEAR (parameter->convertFrom0to1 (parameter->getValueForText (c.text)), c.value, 1e-4f);
    }
}

// Follows a change from the parameter to the fields the audio code reads. The fields are read
// straight after the change with no block processed in between, so the update has to happen within
// the notification.
TEST (Parameters, ChangesReachTheProcessingFields)
{
    TrivelleAudioProcessor processor;
    prepare (processor, 48000.0, 512);

    struct RoutingCase
    {
        const char* id;
        float value;
        float expectedLowPass, expectedMix;
        int expectedBypassed;
    };
    // The rows share one processor and build on each other, so their order matters. The first
    // expects the default mix of 0.45, and from the second row on the cut-off stays at 20000
    // because nothing sets it again. The units change on the way: 10 kHz becomes 10000 Hz, 100 %
    // becomes 1.0.
    const RoutingCase cases[] = {
        {"highcut", 10.0f, 10000.0f, 0.45f, 0}, {"highcut", 20.0f, 20000.0f, 0.45f, 0},
        {"mix", 0.0f, 20000.0f, 0.0f, 0},       {"mix", 100.0f, 20000.0f, 1.0f, 0},
        {"bypass", 1.0f, 20000.0f, 1.0f, 1},    {"bypass", 0.0f, 20000.0f, 1.0f, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.value));
        setParameter (processor, c.id, c.value);
        EXPECT_NEAR (processor.getEngine().getHighBand().getLowPassFrequency(), c.expectedLowPass, 0.01f);
        EXPECT_NEAR (processor.getEngine().getMix(), c.expectedMix, 1e-6f);
        EXPECT_EQ (processor.bypassed.load(), c.expectedBypassed);
    }

    // Only the high band follows the knob.
    EXPECT_FLOAT_EQ (processor.getEngine().getLowBand().getLowPassFrequency(), 6500.0f);

    // An unknown ID changes nothing.
    processor.parameterChanged ("drive", 0.0f);
    // These are the values the last row left. The 0 passed with the unknown ID differs from both
    // the cut-off and the mix, so it would show if it landed in either.
    EXPECT_NEAR (processor.getEngine().getHighBand().getLowPassFrequency(), 20000.0f, 0.01f);
    EXPECT_NEAR (processor.getEngine().getMix(), 1.0f, 1e-6f);
    EXPECT_EQ (processor.bypassed.load(), 0);
}

TEST (Processor, IdentityAndBuses)
{
    TrivelleAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Trivelle");
    // The flag picks the side: true is input, false is output.
    EXPECT_EQ (processor.getBusCount (true), 1);
    EXPECT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    // The host's bypass switch is the plug-in's own "bypass" parameter.
    EXPECT_EQ (processor.getBypassParameter(), processor.apvts.getParameter ("bypass"));
}

TEST (Processor, OneNamelessProgramThatSelectingOrRenamingLeavesAlone)
{
    TrivelleAudioProcessor processor;
    // Both values differ from the defaults (45 and 17.8), so a program change that reset the
    // parameters would be noticed.
    setParameter (processor, "mix", 23.0f);
    setParameter (processor, "highcut", 12.5f);
    // 0 is the one valid index; 1 and -1 lie just outside it and must be ignored in the same way.
    for (const int program : {0, 1, -1})
    {
        SCOPED_TRACE (program);
        processor.setCurrentProgram (program);
        processor.changeProgramName (program, "Renamed");
        EXPECT_EQ (processor.getNumPrograms(), 1);
        EXPECT_EQ (processor.getCurrentProgram(), 0);
        EXPECT_EQ (processor.getProgramName (0), "");
        EXPECT_FLOAT_EQ (getParameter (processor, "mix"), 23.0f);
        EXPECT_FLOAT_EQ (getParameter (processor, "highcut"), 12.5f);
    }
}

TEST (Processor, TailIsTheEnginesAtThePreparedRateInWholeSamples)
{
    // Nothing prepared, nothing to announce.
    TrivelleAudioProcessor processor;
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);

    // A host turns the seconds into samples by multiplying by its rate and rounding (the VST3 client does
    // exactly that): that must give back the engine's whole samples. The 12 Hz high-passes make it about
    // 0.3 s at every rate (the tail itself is checked against the output in the engine's tests).
    for (const double rate : {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0})
    {
        SCOPED_TRACE (rate);
        // The same processor is prepared again at each rate, so a tail kept from the previous rate
        // would fail.
        prepare (processor, rate, 512);
        const double seconds = processor.getTailLengthSeconds();
        const int samples = processor.getEngine().getTailSamples();
        EXPECT_EQ (juce::roundToIntAccurate (seconds * rate), samples);
        // Rounding alone would accept an error of almost half a sample; this holds the product to
        // a millionth of one.
        EXPECT_NEAR (seconds * rate, samples, 1.0e-6);
        // At 48 kHz these bounds mean between 12000 and 16800 samples.
        EXPECT_GT (seconds, 0.25);
        EXPECT_LT (seconds, 0.35);
    }
}

TEST (Processor, SupportsOnlyMatchingMonoAndStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    struct LayoutCase
    {
        Set in, out;
        bool supported;
    };
    // The mixed rows matter: mono and stereo are each accepted, yet not as a pair. The last two
    // rows match on both sides and are still refused for their channel count.
    const LayoutCase cases[] = {
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::mono(), true},
        {Set::mono(), Set::stereo(), false},
        {Set::stereo(), Set::mono(), false},
        {Set::create5point1(), Set::create5point1(), false},
        {Set::quadraphonic(), Set::quadraphonic(), false},
    };

    TrivelleAudioProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in.getDescription() + " -> " + c.out.getDescription());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        // This asks about a layout without applying it, so one processor can serve all rows.
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.supported);
    }
}

//==============================================================================
TEST (SavedState, RoundTripRestoresEveryParameterAndSavesIdentically)
{
    // Declared outside the block so that the bytes outlive the processor that wrote them; the
    // restore has nothing else to draw on.
    juce::MemoryBlock saved;
    {
        TrivelleAudioProcessor processor;
        setParameter (processor, "highcut", 12.3f);
        setParameter (processor, "mix", 77.0f);
        setParameter (processor, "bypass", 1.0f);
        // The zoom is not a parameter but travels in the same state.
        processor.setEditorZoomPercent (150);
        processor.getStateInformation (saved);
    }
    ASSERT_GT (saved.getSize(), 0u);

    // The saved data is the parameter tree as XML.
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int)saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PARAMETERS"));

    // A new processor starts at 17.8, 45, off and 100 %, all different from what was saved, so a
    // value that was not restored cannot pass by chance.
    TrivelleAudioProcessor restored;
    restored.setStateInformation (saved.getData(), (int)saved.getSize());
    EXPECT_NEAR (getParameter (restored, "highcut"), 12.3f, 1e-4f);
    EXPECT_NEAR (getParameter (restored, "mix"), 77.0f, 1e-4f);
    EXPECT_EQ (getParameter (restored, "bypass"), 1.0f);
    // The processing fields follow the restore.
    EXPECT_NEAR (restored.getEngine().getHighBand().getLowPassFrequency(), 12300.0f, 0.1f);
    EXPECT_NEAR (restored.getEngine().getMix(), 0.77f, 1e-6f);
    EXPECT_EQ (restored.bypassed.load(), 1);
    EXPECT_EQ (restored.getEditorZoomPercent(), 150);

    juce::MemoryBlock savedAgain;
    restored.getStateInformation (savedAgain);
    // Compares size and bytes, so a value that drifted slightly in the text conversion would show
    // even within the tolerances above.
    EXPECT_EQ (saved, savedAgain);
}

// Each input is loaded into a processor with settings of its own, and all of them, zoom included,
// must survive.
TEST (SavedState, GarbageLeavesEveryParameterAsItWas)
{
    // Holds 11 and 5, unlike the 14 and 60 set before each load, so a half-read piece of it would
    // be seen.
    juce::MemoryBlock valid;
    {
        TrivelleAudioProcessor source;
        setParameter (source, "highcut", 11.0f);
        setParameter (source, "mix", 5.0f);
        source.getStateInformation (valid);
    }

    // Wraps the text in a correct binary header, so these cases get past the header and test how
    // the content is judged. The parse result is dereferenced unchecked: the text must be
    // well-formed XML.
    auto binaryOf = [] (const juce::String& xmlText)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), block);
        return block;
    };

    std::vector<std::pair<juce::String, juce::MemoryBlock>> cases;
    cases.push_back ({"empty", juce::MemoryBlock()});
    cases.push_back ({"truncated", juce::MemoryBlock (valid.getData(), valid.getSize() / 2)});
    // Eight bytes are the header's two 32-bit words, with no XML after them.
    cases.push_back ({"header only", juce::MemoryBlock (valid.getData(), 8)});
    {
        // The fixed seed gives the same bytes on every run.
        juce::Random random (42);
        juce::MemoryBlock noise (4096);
        random.fillBitsRandomly (noise.getData(), noise.getSize());
        cases.push_back ({"random bytes", noise});
    }
    {
        // The length is the second 32-bit word. 0x7fffffff is the largest positive int, so a test
        // for negative lengths would not catch it.
        juce::MemoryBlock lying (valid.getData(), valid.getSize() / 2);
        // The header's length field claims more than is there.
        static_cast<juce::uint32*> (lying.getData())[1] = 0x7fffffff;
        cases.push_back ({"length beyond data", lying});
    }
    // The parameter inside is one this plug-in knows, so the root's name has to be what rules it
    // out.
    cases.push_back (
        {"foreign tree", binaryOf ("<OTHERPLUGIN><PARAM id=\"mix\" value=\"90\"/></OTHERPLUGIN>")});
    // Root and IDs are right here, so the refusal has to come from each value: a word, a NaN and
    // an infinity.
    cases.push_back ({"non-numeric values",
                      binaryOf ("<PARAMETERS><PARAM id=\"mix\" value=\"loud\"/><PARAM id=\"highcut\" "
                                "value=\"nan\"/><PARAM id=\"bypass\" value=\"inf\"/></PARAMETERS>")});
    cases.push_back (
        {"unknown ids", binaryOf ("<PARAMETERS><PARAM id=\"drive\" value=\"3\"/></PARAMETERS>")});
    // Thirteen characters without the terminator: the right root tag, but no binary header around
    // it.
    cases.push_back ({"plain text", juce::MemoryBlock ("<PARAMETERS/>", 13)});

    for (const auto& [name, data] : cases)
    {
        SCOPED_TRACE (name);
        // A fresh processor per case keeps one input's effect from hiding or causing another's.
        TrivelleAudioProcessor processor;
        setParameter (processor, "highcut", 14.0f);
        setParameter (processor, "mix", 60.0f);
        setParameter (processor, "bypass", 1.0f);
        processor.setEditorZoomPercent (150);

        processor.setStateInformation (data.getData(), (int)data.getSize());

        EXPECT_NEAR (getParameter (processor, "highcut"), 14.0f, 1e-4f);
        EXPECT_NEAR (getParameter (processor, "mix"), 60.0f, 1e-4f);
        EXPECT_EQ (getParameter (processor, "bypass"), 1.0f);
        // "non-numeric values" and "unknown ids" have the right root and no zoom attribute. With a
        // usable parameter that means 100 (see EditorZoomFromTheStateOrFromItsAbsence); with none,
        // the zoom must stay as well.
        EXPECT_EQ (processor.getEditorZoomPercent(), 150);
    }

    // A null pointer with a size is treated as nothing.
    TrivelleAudioProcessor processor;
    processor.setStateInformation (nullptr, 100);
    EXPECT_NEAR (getParameter (processor, "mix"), 45.0f, 1e-4f);
}

// Inputs that once broke the framework's XML and number readers (reads and writes past a string, an endless
// loop, an overflow), as the fuzzer found them: each leaves valid settings that save and restore as they are.
TEST (SavedState, InputsTheFuzzerFoundLeaveValidSettings)
{
    const auto findings = juce::File (TRIVELLE_STATE_FINDINGS).findChildFiles (juce::File::findFiles, false);
    // With no files the loop would not run and the test would pass without checking anything.
    ASSERT_FALSE (findings.isEmpty()) << "the fuzzer's findings are missing from " << TRIVELLE_STATE_FINDINGS;
    for (const auto& file : findings)
    {
        SCOPED_TRACE (file.getFileName());
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block));
        TrivelleAudioProcessor processor;
        processor.setStateInformation (block.getData(), (int)block.getSize());

        for (auto* parameter : processor.getParameters())
        {
            // Normalised, so 0 to 1 is the valid range for every parameter whatever its units.
            const auto value = parameter->getValue();
            EXPECT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f) << parameter->getName (32);
        }
        EXPECT_TRUE (processor.getEditorZoomPercent() == 100 || processor.getEditorZoomPercent() == 150 ||
                     processor.getEditorZoomPercent() == 200);

        // The input need not equal what is saved from it. What counts is that the first save is
        // stable: loading it and saving again gives the same bytes.
        juce::MemoryBlock saved, savedAgain;
        processor.getStateInformation (saved);
        TrivelleAudioProcessor restored;
        restored.setStateInformation (saved.getData(), (int)saved.getSize());
        restored.getStateInformation (savedAgain);
        EXPECT_EQ (saved, savedAgain);
    }
}

// Tries each length from zero to one byte short. One processor takes them all, so anything a cut
// state managed to change stays visible, and the assertions stop at the first length that did.
TEST (SavedState, EveryTruncationOfAValidStateIsRefused)
{
    juce::MemoryBlock valid;
    {
        TrivelleAudioProcessor source;
        setParameter (source, "highcut", 11.0f);
        setParameter (source, "mix", 5.0f);
        setParameter (source, "bypass", 1.0f);
        source.setEditorZoomPercent (200);
        source.getStateInformation (valid);
    }

    // A cut just before the closing tags still parses as XML; the header's length gives it away.
    TrivelleAudioProcessor processor;
    for (size_t length = 0; length < valid.getSize(); ++length)
    {
        processor.setStateInformation (valid.getData(), (int)length);
        // The expected values here and below are the defaults; the saved state differs from each
        // of them.
        ASSERT_NEAR (getParameter (processor, "highcut"), 17.8f, 1e-4f) << "length " << length;
        ASSERT_NEAR (getParameter (processor, "mix"), 45.0f, 1e-4f) << "length " << length;
        ASSERT_EQ (getParameter (processor, "bypass"), 0.0f) << "length " << length;
        ASSERT_EQ (processor.getEditorZoomPercent(), 100) << "length " << length;
    }

    // Whole, it restores.
    processor.setStateInformation (valid.getData(), (int)valid.getSize());
    // The refusals must not stop the same processor from accepting the complete state.
    EXPECT_NEAR (getParameter (processor, "mix"), 5.0f, 1e-4f);
    EXPECT_EQ (processor.getEditorZoomPercent(), 200);
}

// The zoom rides on the state's root. A state from before it existed was made at 100 %; a zoom this version
// does not offer keeps the current one, while the rest of the state still loads.
TEST (SavedState, EditorZoomFromTheStateOrFromItsAbsence)
{
    struct Case
    {
        const char* name;
        // Pasted directly behind the tag name, hence the leading space in each non-empty one.
        const char* rootAttributes;
        int expectedZoom;
    };
    // Each row starts from a zoom of 150, which tells the three outcomes apart: 100 or 200 was
    // taken from the state or its absence, 150 means refused. "2e2" would be 200 to a
    // floating-point reader, and 4294967496 is 2^32 + 200, which wraps to 200 in 32 bits; both
    // must be refused.
    const Case cases[] = {
        {"no zoom: an older state", "", 100},
        {"200", " editorZoom=\"200\"", 200},
        {"100 with spaces", " editorZoom=\" 100 \"", 100},
        {"a zoom not offered", " editorZoom=\"175\"", 150},
        {"zero", " editorZoom=\"0\"", 150},
        {"negative", " editorZoom=\"-100\"", 150},
        {"not a number", " editorZoom=\"large\"", 150},
        {"empty", " editorZoom=\"\"", 150},
        {"exponent", " editorZoom=\"2e2\"", 150},
        {"overflowing", " editorZoom=\"4294967496\"", 150},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TrivelleAudioProcessor processor;
        processor.setEditorZoomPercent (150);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (
            *juce::parseXML (juce::String ("<PARAMETERS") + c.rootAttributes +
                             "><PARAM id=\"mix\" value=\"20\"/></PARAMETERS>"),
            block);
        processor.setStateInformation (block.getData(), (int)block.getSize());
        EXPECT_EQ (processor.getEditorZoomPercent(), c.expectedZoom);
        // Expected in every row: a refused zoom does not take the parameters down with it.
        EXPECT_NEAR (getParameter (processor, "mix"), 20.0f, 1e-4f);
    }

    // Only the offered zooms are taken from anywhere.
    TrivelleAudioProcessor processor;
    for (const int zoom : {0, 99, 125, 201, -150})
        processor.setEditorZoomPercent (zoom);
    // 100 is the starting zoom, so all five were ignored, including those close to an offered
    // value.
    EXPECT_EQ (processor.getEditorZoomPercent(), 100);
}

TEST (SavedState, PartialStateRestoresWhatItHasAndKeepsTheRest)
{
    TrivelleAudioProcessor processor;
    // Not the default of 17.8, so keeping the value and resetting it give different results.
    setParameter (processor, "highcut", 14.0f);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (
        *juce::parseXML ("<PARAMETERS><PARAM id=\"mix\" value=\"20\"/></PARAMETERS>"), block);
    processor.setStateInformation (block.getData(), (int)block.getSize());
    EXPECT_NEAR (getParameter (processor, "mix"), 20.0f, 1e-4f);
    EXPECT_NEAR (getParameter (processor, "highcut"), 14.0f, 1e-4f);
}

TEST (Preparation, NeverChangesAParameter)
{
    TrivelleAudioProcessor processor;
    setParameter (processor, "highcut", 11.5f);
    setParameter (processor, "mix", 80.0f);
    setParameter (processor, "bypass", 1.0f);

    // The last pair repeats an earlier one, so returning to a previous rate and smaller block is
    // covered too.
    for (auto [rate, block] : {std::pair{44100.0, 512}, {48000.0, 256}, {96000.0, 1024}, {48000.0, 256}})
    {
        prepare (processor, rate, block);
        // Two blocks' worth of noise, so audio really runs between one preparation and the next.
        auto audio = makeNoise (2, block * 2, 0.1f);
        render (processor, audio, block);
    }

    EXPECT_NEAR (getParameter (processor, "highcut"), 11.5f, 1e-4f);
    EXPECT_NEAR (getParameter (processor, "mix"), 80.0f, 1e-4f);
    EXPECT_EQ (getParameter (processor, "bypass"), 1.0f);
    // The processing fields must still agree with the parameters after the last preparation: 11.5
    // kHz as 11500 Hz, 80 % as 0.8.
    EXPECT_NEAR (processor.getEngine().getHighBand().getLowPassFrequency(), 11500.0f, 0.1f);
    EXPECT_NEAR (processor.getEngine().getMix(), 0.8f, 1e-6f);
    EXPECT_EQ (processor.bypassed.load(), 1);
}
