// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// Every test binary runs with the framework initialised (message manager, fonts), as a host would.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Given no display, the framework falls back to ":0.0" and takes whatever server answers there; one
    // that goes away mid-run (another program's Xvfb) ends the test program. No display means none.
    if (std::getenv ("DISPLAY") == nullptr)
        setenv ("DISPLAY", "unix:65535", 0); // a local socket only, which no server has
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
