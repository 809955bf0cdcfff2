// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzSupport.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

namespace trivelle::fuzz
{
namespace
{
juce::ScopedJuceInitialiser_GUI* initialiser = nullptr;

struct Probe : juce::DeletedAtShutdown
{
};
} // namespace

void initialiseFramework()
{
    // libFuzzer ends with exit(), which destroys static objects in the reverse order of their making. The
    // framework's shutdown needs its list of objects to delete, a static made on first use: it is made
    // here, before the handler that shuts the framework down, so that the handler runs while it exists.
    delete new Probe();
    initialiser = new juce::ScopedJuceInitialiser_GUI();
    std::atexit ([] { delete initialiser; });
}

} // namespace trivelle::fuzz
