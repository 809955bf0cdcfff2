// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioHarness.h"
#include "Checks.h"
#include "PluginParameters.h"
#include "TestSignals.h"
#include "ValidationContext.h"

#include "processor/TrivelleAudioProcessor.h"

namespace trivelle::validate
{
namespace
{
// How far a value may move when the parameter snaps it to its grid (half a step, or a small epsilon).
float snapTolerance (const juce::AudioProcessorParameter& p)
{
    const auto steps = p.getNumSteps();
    if (steps > 1 && steps < 100000)
        return 0.5f / static_cast<float> (steps - 1) + 1.0e-4f;
    return 1.0e-3f;
}

CheckResult describeParameters (ValidationContext& ctx)
{
    const auto referenceOwner = ValidationContext::makeDirect();
    auto& reference = *referenceOwner;
    auto plugin = ctx.createHosted();
    if (plugin == nullptr)
        return CheckResult::fail ("could not open the plug-in");

    auto hosted = PluginParameters::find (*plugin);
    auto expected = PluginParameters::find (reference);
    if (!hosted.complete())
        return CheckResult::fail ("parameters missing: " + hosted.missing());

    juce::StringArray problems, summary;
    for (int i = 0; i < 3; ++i)
    {
        auto& p = *hosted.all()[i];
        auto& r = *expected.all()[i];
        const auto id = PluginParameters::idOf (r);
        if (p.getName (128) != r.getName (128))
            problems.add (id + " name \"" + p.getName (128) + "\"");
        if (std::abs (p.getDefaultValue() - r.getDefaultValue()) > 1.0e-4f)
            problems.add (id + " default " + juce::String (p.getDefaultValue()) + ", expected " +
                          juce::String (r.getDefaultValue()));
        if (std::abs (p.getValue() - r.getDefaultValue()) > 1.0e-4f)
            problems.add (id + " starts at " + juce::String (p.getValue()));
        if (p.getNumSteps() != r.getNumSteps())
            problems.add (id + " steps " + juce::String (p.getNumSteps()) + ", expected " +
                          juce::String (r.getNumSteps()));
        // JUCE 7.0.5's hosted VST3 parameter never overrides isBoolean (VST3's ParameterInfo has no such
        // flag): there a boolean must show as a discrete two-step parameter instead.
        if (ctx.isVst3() && r.isBoolean())
        {
            if (!p.isDiscrete() || p.getNumSteps() != 2)
                problems.add (id + " not a discrete two-step parameter");
        }
        else if (p.isBoolean() != r.isBoolean())
            problems.add (id + " boolean flag " + juce::String ((int)p.isBoolean()));
        if (!p.isAutomatable())
            problems.add (id + " not automatable");
        summary.add (id + " \"" + p.getText (p.getDefaultValue(), 64) + "\" " +
                     juce::String (p.getNumSteps()) + " steps" + (p.isBoolean() ? " bool" : ""));
    }
    const auto figure = summary.joinIntoString (", ");
    return CheckResult::passIf (problems.isEmpty(),
                                problems.isEmpty() ? figure : figure + "; " + problems.joinIntoString ("; "));
}

CheckResult textRoundTrips (ValidationContext& ctx)
{
    const auto referenceOwner = ValidationContext::makeDirect();
    auto& reference = *referenceOwner;
    auto plugin = ctx.createHosted();
    if (plugin == nullptr)
        return CheckResult::fail ("could not open the plug-in");
    auto hosted = PluginParameters::find (*plugin);
    auto expected = PluginParameters::find (reference);
    if (!hosted.complete())
        return CheckResult::fail ("parameters missing: " + hosted.missing());

    auto random = ctx.random (2);
    const int count = 50 * ctx.options().strictness;
    int checked = 0;
    juce::StringArray problems;
    for (int i = 0; i < 3; ++i)
    {
        auto& p = *hosted.all()[i];
        auto& r = *expected.all()[i];
        // A continuous parameter's text must resolve at least 1 % of its range.
        const auto tolerance = juce::jmax (snapTolerance (r), 0.01f + 1.0e-4f);
        for (int k = 0; k <= count; ++k)
        {
            const auto v = k == 0 ? 0.0f : k == count ? 1.0f : random.nextFloat();
            // An LV2 switch (a boolean property) is named "On"/"Off" by JUCE 7.0.5's LV2 host itself, which
            // reads text back only as a number, and calls anything above 0 "On" while it sends only values
            // above 0.5 as on: its two ends must be named right; between them the host contradicts itself.
            const auto lv2Switch = !ctx.isVst3() && r.isBoolean();
            if (lv2Switch && v != 0.0f && v != 1.0f)
                continue;
            const auto text = p.getText (v, 64);
            // The text must survive the round trip: text -> value -> the same text.
            const auto back = p.getValueForText (text);
            const auto again = p.getText (back, 64);
            ++checked;
            // LV2 has no value-to-text callback: JUCE 7.0.5's LV2 host prints the number itself.
            if (ctx.isVst3() && text != r.getText (v, 64) && problems.size() < 6)
                problems.add (PluginParameters::idOf (r) + " text of " + juce::String (v, 4) + " \"" + text +
                              "\", the processor says \"" + r.getText (v, 64) + "\"");
            const auto ok = lv2Switch ? text == (v >= 0.5f ? "On" : "Off") && p.getNumSteps() == 2
                                      : again == text && (r.isBoolean() ? (back >= 0.5f) == (v >= 0.5f)
                                                                        : std::abs (back - v) <= tolerance);
            if (!ok && problems.size() < 6)
                problems.add (PluginParameters::idOf (r) + " " + juce::String (v, 4) + " -> \"" + text +
                              "\" -> " + juce::String (back, 4) + " -> \"" + again + "\"");
        }
    }
    const auto figure = juce::String (checked) + " values, e.g. \"" + hosted.highCut->getText (0.5f, 64) +
                        "\", \"" + hosted.mix->getText (0.5f, 64) + "\", \"" +
                        hosted.bypass->getText (1.0f, 64) + "\"";
    return CheckResult::passIf (problems.isEmpty(),
                                problems.isEmpty() ? figure : figure + "; " + problems.joinIntoString ("; "));
}

CheckResult fuzzedValues (ValidationContext& ctx)
{
    auto plugin = ctx.createHosted();
    if (plugin == nullptr)
        return CheckResult::fail ("could not open the plug-in");
    AudioHarness::prepare (*plugin, 48000.0, 256);
    auto hosted = PluginParameters::find (*plugin);
    if (!hosted.complete())
        return CheckResult::fail ("parameters missing: " + hosted.missing());

    auto random = ctx.random (3);
    const int rounds = 200 * ctx.options().strictness;
    juce::StringArray problems;
    juce::AudioBuffer<float> input (2, 256), output;
    int outOfRange = 0;
    for (int round = 0; round < rounds; ++round)
    {
        auto& p = *hosted.all()[random.nextInt (3)];
        // Mostly in range, sometimes the edges and values a careless host might send.
        const float specials[] = {0.0f, 1.0f, -0.5f, 1.5f, 1.0e-7f, 0.9999999f, -1.0e30f, 1.0e30f};
        const auto v = random.nextInt (4) == 0 ? specials[random.nextInt (8)] : random.nextFloat();
        AudioHarness::setParameter (p, v);
        const auto got = p.getValue();
        const auto inRange = v >= 0.0f && v <= 1.0f;
        outOfRange += inRange ? 0 : 1;
        // Out-of-range values only have to leave the plug-in working (the output is checked below); what
        // the hosting class caches for them is the host's business.
        bool ok = true;
        if (inRange)
            ok = std::isfinite (got) &&
                 (p.isBoolean() ? (got >= 0.5f) == (v >= 0.5f) : std::abs (got - v) <= snapTolerance (p));
        if (!ok && problems.size() < 6)
            problems.add (PluginParameters::idOf (p) + " set " + juce::String (v) + ", got " +
                          juce::String (got));

        if (round % 20 == 0)
        {
            TestSignals::whiteNoise (input, random, 0.5f);
            output = AudioHarness::process (*plugin, input, 256);
            const auto scan = TestSignals::scan (output, output.getNumChannels(), 0, output.getNumSamples());
            if (!scan.clean() && problems.size() < 6)
                problems.add ("output not finite after fuzzed values (" + juce::String (scan.nonFinite) +
                              " bad)");
        }
    }
    const auto figure = juce::String (rounds) + " set/get (" + juce::String (outOfRange) +
                        " out of range), " + juce::String (rounds / 20) + " blocks between";
    return CheckResult::passIf (problems.isEmpty(),
                                problems.isEmpty() ? figure : figure + "; " + problems.joinIntoString ("; "));
}
} // namespace

std::vector<Check> parameterChecks()
{
    return {{"parameters", describeParameters},
            {"parameter text round trip", textRoundTrips},
            {"parameter fuzz", fuzzedValues}};
}
} // namespace trivelle::validate
