// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace trivelle::validate
{
class ValidationContext;

/** The outcome of one check: its status and the figure printed after it. */
struct CheckResult
{
    enum class Status
    {
        pass,
        fail,
        skip,
        /** Trivelle's part passes, but the format's wrapper in this framework version cannot take the
            case (a documented framework fault, with evidence in the figure). Not counted as a failure;
            printed as KNOWN so it stays visible. */
        knownFrameworkFault
    };

    Status status = Status::fail;
    juce::String figure;

    static CheckResult pass (juce::String figure) { return {Status::pass, std::move (figure)}; }
    static CheckResult fail (juce::String figure) { return {Status::fail, std::move (figure)}; }
    static CheckResult skip (juce::String figure) { return {Status::skip, std::move (figure)}; }
    static CheckResult knownFrameworkFault (juce::String figure)
    {
        return {Status::knownFrameworkFault, std::move (figure)};
    }
    static CheckResult passIf (bool ok, juce::String figure)
    {
        return {ok ? Status::pass : Status::fail, std::move (figure)};
    }
};

/** A named check; run on a worker thread, which plays the host's audio thread. */
struct Check
{
    juce::String name;
    std::function<CheckResult (ValidationContext&)> run;
    /** Runs only when --only gives its whole name (a check that may crash the process, run in a child). */
    bool onlyWhenNamed = false;
};
} // namespace trivelle::validate
