// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioHarness.h"
#include "Checks.h"
#include "PluginParameters.h"
#include "StandardErrorCapture.h"
#include "StateChunks.h"
#include "ValidationContext.h"

#include "processor/TrivelleAudioProcessor.h"
#include "support/DamagedTrailers.h"

#include <cstring>

namespace trivelle::validate
{
namespace
{
using Values = std::array<float, 3>;

// The normalised values in the order high cut, mix, bypass. randomise() fills its result by the
// index of all(), and the two are compared element by element, so both orders must agree. The
// pointers are used unchecked, which is why the checks on hosted plug-ins test complete() first.
Values valuesOf (const PluginParameters& params)
{
    return {params.highCut->getValue(), params.mix->getValue(), params.bypass->getValue()};
}

juce::String describe (const Values& v)
{
    return juce::String (v[0], 4) + "/" + juce::String (v[1], 4) + "/" + juce::String (v[2], 0);
}

// The largest difference of any one parameter, not a sum: {0.2, 0.5, 0} against {0.3, 0.5, 1}
// gives 1.
float distance (const Values& a, const Values& b)
{
    float d = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        d = juce::jmax (d, std::abs (a[i] - b[i]));
    return d;
}

// Declared ahead because randomise() needs it before its definition below.
void settle (juce::AudioProcessor& processor);

std::vector<unsigned char> bytesOf (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const unsigned char*> (block.getData());
    return {data, data + block.getSize()};
}

/** Random values on the parameters' grids (as the plug-in stores them), set on the instance and let land
    (the framework's LV2 host passes parameter changes to the plug-in in the next audio callback). */
Values randomise (juce::AudioProcessor& processor, const PluginParameters& params, juce::Random& random)
{
    // A processor made directly supplies the parameter ranges, so the instance being set may have
    // parameters of another type, as a hosted plug-in does.
    const auto referenceOwner = ValidationContext::makeDirect();
    auto& reference = *referenceOwner;
    auto grid = PluginParameters::find (reference);
    Values values{};
    for (int i = 0; i < 3; ++i)
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*> (grid.all()[i]);
        // Going to the real value and back snaps the draw to a storable step. On a range of 0 to
        // 10 in steps of 1, a draw of 0.37 becomes 4 and then 0.4. Without this, rounding in the
        // plug-in would look like an error in the restored state.
        values[(size_t)i] = r->convertTo0to1 (r->convertFrom0to1 (random.nextFloat()));
        AudioHarness::setParameter (*params.all()[i], values[(size_t)i]);
    }
    settle (processor);
    return values;
}

juce::MemoryBlock saveState (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    // The lambda writes to a local by reference, so this relies on onMessageThread() returning
    // only after it has run.
    ValidationContext::onMessageThread ([&] { processor.getStateInformation (block); });
    return block;
}

/** Lets a restored state land: the framework's LV2 host applies it through the plug-in's worker, in the
    next audio callback and on the message thread, as a running host would. */
void settle (juce::AudioProcessor& processor)
{
    // processBlock takes input and output in the same buffer, so it needs the larger of the two
    // channel counts.
    const auto channels =
        juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> silence (channels, 64);
    juce::MidiBuffer midi;
    silence.clear();
    processor.processBlock (silence, midi);
    // The job is empty on purpose: the trip through the message thread gives work waiting there
    // its turn before the caller reads any parameters.
    ValidationContext::onMessageThread ([] {});
}

void loadState (juce::AudioProcessor& processor, const juce::MemoryBlock& block)
{
    ValidationContext::onMessageThread (
        [&] { processor.setStateInformation (block.getData(), (int)block.getSize()); });
    settle (processor);
}

// Each round saves one random set, overwrites it with another and loads the first back. The values
// must return to within 1e-6, and a second save must give the same bytes as the first.
CheckResult saveChangeRestore (ValidationContext& ctx)
{
    auto plugin = ctx.createHosted();
    if (plugin == nullptr)
        return CheckResult::fail ("could not open the plug-in");
    AudioHarness::prepare (*plugin, 48000.0, 512);
    auto params = PluginParameters::find (*plugin);
    if (!params.complete())
        return CheckResult::fail ("parameters missing: " + params.missing());

    auto random = ctx.random (6);
    juce::StringArray problems;
    const int rounds = 2 * ctx.options().strictness;
    float worst = 0.0f;
    size_t size = 0;
    for (int round = 0; round < rounds; ++round)
    {
        const auto saved = randomise (*plugin, params, random);
        const auto first = saveState (*plugin);
        size = first.getSize();
        // New values in between make sure that a load which does nothing is noticed.
        randomise (*plugin, params, random);
        loadState (*plugin, first);
        const auto restored = valuesOf (params);
        // The worst error is recorded even when it is within the tolerance or the list of problems
        // is full.
        worst = juce::jmax (worst, distance (saved, restored));
        if (distance (saved, restored) > 1.0e-6f && problems.size() < 4)
            problems.add ("saved " + describe (saved) + ", restored " + describe (restored));
        const auto second = saveState (*plugin);
        if (second != first && problems.size() < 4)
            problems.add ("state saved after restore differs (" + juce::String ((int)first.getSize()) +
                          " vs " + juce::String ((int)second.getSize()) + " bytes)");
    }
    return CheckResult::passIf (problems.isEmpty(),
                                juce::String (rounds) + " rounds, " + juce::String ((int)size) +
                                    "-byte state, worst parameter error " + juce::String (worst) +
                                    ", re-saved states byte-identical" +
                                    (problems.isEmpty() ? "" : ": NOT; " + problems.joinIntoString ("; ")));
}

// Carries the plug-in's own chunk between the formats. Each host packs it in a state of its own
// kind, so the chunk is taken out of the source's state and put into one saved by the target.
CheckResult acrossFormats (ValidationContext& ctx)
{
    if (!ctx.otherDescription().has_value())
        return CheckResult::fail ("the other format's bundle was not found (give it with --other)");

    juce::String error;
    // The context's own format comes from createHosted() and the other from createOther(). When
    // the LV2 is under validation, the VST3 is therefore the "other" one, and from here on the
    // names hold whichever way round it was.
    auto vst3 =
        ctx.isVst3() ? ctx.createHosted (48000.0, 512, &error) : ctx.createOther (48000.0, 512, &error);
    auto lv2 =
        ctx.isVst3() ? ctx.createOther (48000.0, 512, &error) : ctx.createHosted (48000.0, 512, &error);
    if (vst3 == nullptr || lv2 == nullptr)
        return CheckResult::fail ("could not open both formats: " + error);
    AudioHarness::prepare (*vst3, 48000.0, 512);
    AudioHarness::prepare (*lv2, 48000.0, 512);
    auto vst3Params = PluginParameters::find (*vst3);
    auto lv2Params = PluginParameters::find (*lv2);
    if (!vst3Params.complete() || !lv2Params.complete())
        return CheckResult::fail ("parameters missing: VST3 [" + vst3Params.missing() + "], LV2 [" +
                                  lv2Params.missing() + "]");

    auto random = ctx.random (61);
    juce::StringArray problems;
    auto transfer = [&] (juce::AudioProcessor& from, const PluginParameters& fromParams,
                         const juce::String& fromFormat, juce::AudioProcessor& to,
                         const PluginParameters& toParams, const juce::String& toFormat)
    {
        const auto values = randomise (from, fromParams, random);
        const auto chunk = StateChunks::extract (fromFormat, saveState (from));
        // add() returns nothing, so returning it simply ends this transfer; the next one still
        // runs.
        if (!chunk.has_value())
            return problems.add ("no plug-in chunk found in the " + fromFormat + " state");
        // The target gets different values first, so that the match below can only come from the
        // transferred chunk.
        randomise (to, toParams, random);
        // The target's freshly saved state serves as the envelope, and the source's chunk takes
        // the place of its own.
        const auto wrapped = StateChunks::wrap (toFormat, saveState (to), *chunk);
        if (!wrapped.has_value())
            return problems.add ("no plug-in chunk found in the " + toFormat + " state");
        loadState (to, *wrapped);
        const auto got = valuesOf (toParams);
        if (distance (values, got) > 1.0e-6f)
            problems.add (fromFormat + " " + describe (values) + " -> " + toFormat + " " + describe (got));
    };

    const int rounds = ctx.options().strictness;
    for (int i = 0; i < rounds; ++i)
    {
        transfer (*vst3, vst3Params, "VST3", *lv2, lv2Params, "LV2");
        transfer (*lv2, lv2Params, "LV2", *vst3, vst3Params, "VST3");
    }
    return CheckResult::passIf (problems.isEmpty(),
                                juce::String (rounds) + " x VST3 -> LV2 and LV2 -> VST3: " +
                                    (problems.isEmpty() ? juce::String ("every parameter carried over")
                                                        : problems.joinIntoString ("; ")));
}

/** Random bytes, truncations, corrupted copies and foreign XML, in turn. */
juce::MemoryBlock makeBadBlob (int index, const juce::MemoryBlock& valid, juce::Random& random,
                               size_t keepTail = 0)
{
    // The kind follows from the index alone, so callers can name it as index % 5 in their reports.
    // keepTail is the number of bytes at the end that belong to a wrapper and not to the plug-in.
    switch (index % 5)
    {
    case 0:
    {
        // The length runs from 0 to 699, so an empty blob can occur too.
        juce::MemoryBlock blob ((size_t)random.nextInt (700), false);
        for (size_t i = 0; i < blob.getSize(); ++i)
            blob[i] = (char)random.nextInt (256);
        return blob;
    }
    case 1:
    {
        // Cut inside the plug-in's own data: a cut that only shortens what a wrapper appends after it
        // leaves the plug-in's state whole. Its own length is in its header (magic, text length, text,
        // terminating zero).
        auto ownLength = valid.getSize() - keepTail;
        // The 9 is four bytes of magic, four of length and the terminating zero. A text of 200
        // bytes gives 209, so in a 300-byte chunk the cut falls somewhere in the first 209 bytes.
        // The size test protects the two reads, and jmin covers a length field that claims more
        // than the block holds.
        if (valid.getSize() > 8 && juce::ByteOrder::littleEndianInt (valid.getData()) == 0x21324356)
            ownLength = juce::jmin (
                valid.getSize(),
                (size_t)juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (valid.getData(), 4)) + 9);
        // nextInt() stays below ownLength, so at least one byte of the plug-in's data is lost. It
        // needs a positive bound, so valid must be longer than keepTail.
        return juce::MemoryBlock (valid.getData(), (size_t)random.nextInt ((int)ownLength));
    }
    case 2:
    {
        // The framework's XML header with a lying length, then garbage.
        auto blob = valid;
        // Starting at 8 spares the header, and about one byte in eight after it is replaced. The
        // wrapper's tail stays intact. Adding keepTail on the left avoids an unsigned subtraction
        // that would wrap around if the tail were longer than the blob.
        for (size_t i = 8; i + keepTail < blob.getSize(); ++i)
            if (random.nextInt (8) == 0)
                blob[i] = (char)random.nextInt (256);
        const int length = random.nextInt (1 << 20);
        // Overwrites the four length bytes at offset 4 with a value from 0 to 1048575. The magic
        // before them stays, so the blob still presents itself as framework XML.
        blob.copyFrom (&length, 4, 4);
        return blob;
    }
    case 3:
    {
        // Garbage written over the parameter values only.
        auto text = valid.toString().substring (8);
        const char* junk[] = {"nan", "inf", "-inf", "1e999", "", "x", "--1", "1.2.3", "0x10", "+-"};
        text = text.replace ("value=\"", juce::String ("value=\"") + junk[random.nextInt (10)] + "\" v=\"");
        juce::MemoryBlock blob;
        // If the text does not parse, the blob stays empty and is returned that way.
        if (auto xml = juce::parseXML (text))
            juce::AudioProcessor::copyXmlToBinary (*xml, blob);
        return blob;
    }
    default:
    {
        // This blob has a correct header and well-formed XML, but a foreign root element. The mix
        // entry inside, with a value from 0 to 99, must not be picked up by its name.
        juce::XmlElement foreign (random.nextBool() ? "PARAMETERS_X" : "VST3PluginState");
        foreign.createNewChildElement ("PARAM")->setAttribute ("id", "mix");
        foreign.getChildByName ("PARAM")->setAttribute ("value", random.nextInt (100));
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (foreign, blob);
        return blob;
    }
    }
}

// Feeds bad states first to a bare processor, then through the host, and for a VST3 also with
// damaged trailers. The caps on listed problems still let the first failure of each stage in: the
// direct stage adds at most 3, and the hosted stage may fill the list up to 6.
CheckResult garbageStates (ValidationContext& ctx)
{
    // At strictness 1 this is 1000 blobs, 200 of each kind.
    const int count = 1000 * ctx.options().strictness;
    auto random = ctx.random (62);
    juce::StringArray figures, problems;

    // Direct: the blobs go straight to the processor.
    {
        const auto directOwner = ValidationContext::makeDirect();
        auto& direct = *directOwner;
        auto params = PluginParameters::find (direct);
        randomise (direct, params, random);
        juce::MemoryBlock valid;
        direct.getStateInformation (valid);
        // The values now differ from those inside valid, so a damaged copy that is accepted even
        // in part shows up as a change.
        const auto before = randomise (direct, params, random);
        int changed = 0;
        for (int i = 0; i < count; ++i)
        {
            const auto blob = makeBadBlob (i, valid, random);
            direct.setStateInformation (blob.getData(), (int)blob.getSize());
            // No tolerance here: a rejected blob must leave the values exactly as they were.
            if (distance (valuesOf (params), before) > 0.0f)
            {
                if (problems.size() < 3)
                    problems.add ("direct: blob kind " + juce::String (i % 5) + " changed " +
                                  describe (before) + " to " + describe (valuesOf (params)));
                ++changed;
                // Putting the values back lets each later blob be judged on its own against the
                // same starting point.
                AudioHarness::setParameter (*params.highCut, before[0]);
                AudioHarness::setParameter (*params.mix, before[1]);
                AudioHarness::setParameter (*params.bypass, before[2]);
            }
        }
        figures.add ("direct " + juce::String (count) + " blobs, " + juce::String (changed) +
                     " changed a parameter");
    }

    // Hosted: the plug-in's chunk corrupted inside a well-formed host state, so it reaches the plug-in.
    auto plugin = ctx.createHosted();
    if (plugin == nullptr)
        return CheckResult::fail ("could not open the plug-in");
    AudioHarness::prepare (*plugin, 48000.0, 512);
    auto params = PluginParameters::find (*plugin);
    if (!params.complete())
        return CheckResult::fail ("parameters missing: " + params.missing());
    randomise (*plugin, params, random);
    const auto hostValid = saveState (*plugin);
    const auto chunk = StateChunks::extract (ctx.formatName(), hostValid);
    if (!chunk.has_value())
        return CheckResult::fail ("no plug-in chunk found in the " + ctx.formatName() + " state");
    // What remains of the chunk after the plug-in's own data is the trailer: 300 bytes with 209 of
    // data leave 91. The LV2 chunk is treated as having none.
    const auto trailerLength =
        ctx.isVst3()
            ? chunk->getSize() - trivelle::test::DamagedTrailers::pluginData (bytesOf (*chunk)).size()
            : 0;
    const auto before = randomise (*plugin, params, random);
    int changed = 0;
    // The LV2 host's Turtle reader prints a line for every blob it cannot parse; they are counted here
    // rather than flooding the report.
    StandardErrorCapture parserMessages;
    for (int i = 0; i < count; ++i)
    {
        const auto bad = makeBadBlob (i, *chunk, random, trailerLength);
        // Every fourth blob goes in raw, as a host with a damaged project file would pass it.
        const auto blob =
            i % 4 == 3 ? bad : StateChunks::wrap (ctx.formatName(), hostValid, bad).value_or (bad);
        loadState (*plugin, blob);
        if (distance (valuesOf (params), before) > 0.0f)
        {
            if (problems.size() < 6)
                problems.add ("hosted: blob kind " + juce::String (i % 5) + " changed " + describe (before) +
                              " to " + describe (valuesOf (params)));
            ++changed;
            for (int k = 0; k < 3; ++k)
                AudioHarness::setParameter (*params.all()[k], before[(size_t)k]);
            // The values set back must have landed before the next blob is compared with them.
            settle (*plugin);
        }
    }
    figures.add (ctx.formatName() + " " + juce::String (count) + " blobs, " + juce::String (changed) +
                 " changed a parameter");
    // Called here and not left to the destructor, so that standard error is back for the trailer
    // stage and the messages can go into the figures. The destructor's own call then finds nothing
    // left to restore.
    if (const auto messages = parserMessages.finish(); messages.lines > 0)
        figures.add (juce::String (messages.lines) +
                     " messages from the host's state reader kept out of the log (first: \"" +
                     messages.first + "\")");

    // The VST3 client's trailer after the plug-in's data, damaged in every way a project file can damage
    // it: each chunk must leave the whole state (parameters and zoom) as it was and read nothing outside
    // itself. Only a chunk cut short through the trailer's identifier no longer shows a trailer; the
    // plug-in may then read its whole data back.
    if (ctx.isVst3())
    {
        // The comparison below is between whole chunks, because valuesOf() sees just the three
        // parameters and would miss a changed zoom.
        const auto chunkBefore = StateChunks::extract (ctx.formatName(), saveState (*plugin));
        if (!chunkBefore.has_value())
            return CheckResult::fail ("no plug-in chunk found in the VST3 state");
        const auto damaged = trivelle::test::DamagedTrailers::make (
            bytesOf (*chunk), (size_t)(300 * ctx.options().strictness), (std::uint32_t)ctx.options().seed);
        int trailerChanged = 0, restoredWhole = 0;
        for (const auto& bad : damaged)
        {
            const juce::MemoryBlock block (bad.bytes.data(), bad.bytes.size());
            loadState (*plugin, StateChunks::wrap (ctx.formatName(), hostValid, block).value_or (block));
            const auto after = StateChunks::extract (ctx.formatName(), saveState (*plugin));
            // Both sides are optionals, so a state from which no chunk can be extracted counts as
            // changed too.
            if (after == chunkBefore)
                continue;
            // With the identifier cut, getting back exactly the original chunk is accepted and
            // merely counted. Any other result is a failure, and so is the original chunk coming
            // back while the identifier is intact.
            if (!bad.identifierIntact && after == chunk)
                ++restoredWhole;
            else if (++trailerChanged <= 4)
                problems.add ("damaged trailer (" + juce::String (bad.what) + ") changed the state");
            // Needed only after a change: it brings back the state that the next damaged chunk is
            // compared with.
            loadState (*plugin,
                       StateChunks::wrap (ctx.formatName(), hostValid, *chunkBefore).value_or (*chunkBefore));
        }
        // Without this, an empty set would skip the loop and the stage would pass untested.
        if (damaged.empty())
            problems.add ("the VST3 chunk has no trailer to damage");
        figures.add (juce::String ((int)damaged.size()) + " chunks with a damaged trailer (" +
                     juce::String ((int)trailerLength) +
                     "-byte trailer; every class of size field, truncated, "
                     "inconsistent), " +
                     juce::String (trailerChanged) + " changed the state, " + juce::String (restoredWhole) +
                     " cut through the identifier restored the whole state");
    }

    const auto figure =
        figures.joinIntoString ("; ") + (problems.isEmpty() ? "" : "; " + problems.joinIntoString ("; "));
    return CheckResult::passIf (problems.isEmpty(), figure);
}
} // namespace

// Each check opens its own instances, so none starts from parameter values that another left
// behind.
std::vector<Check> stateChecks()
{
    return {{"state save/change/restore", saveChangeRestore},
            {"state across formats", acrossFormats},
            {"garbage state", garbageStates}};
}
} // namespace trivelle::validate
