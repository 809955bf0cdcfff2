// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trivelle::test
{
/** How a host passes the block-length options: the atom type and the integer's width in bytes. Hosts
    differ (Audacity gives atom:Int with the 8 bytes of its size_t). */
struct Lv2BlockLengthOption
{
    std::string type = "http://lv2plug.in/ns/ext/atom#Int";
    uint32_t size = 4;
};

/** A small LV2 host of our own (on lilv, as most LV2 hosts are): it instantiates a plug-in from a bundle
    with the features JUCE's LV2 client needs, connects every port, runs blocks, sends patch messages on
    the control port, reads what the plug-in writes on its notify port, and saves and restores state
    through the plug-in's state interface.

    The plug-in's own audio ports (stereo, or mono for the mono plug-in), 48 kHz by default. One thread.
*/
class Lv2TestHost
{
public:
    /** A value the plug-in announced: patch:Set of property to value on its notify port. */
    struct Announcement
    {
        std::string property;
        float value = 0.0f;
        /** The atom type the value came as (atom:Float, or atom:Bool for a toggle). */
        std::string type;
    };

    using BlockLengthOption = Lv2BlockLengthOption;

    /** What a state save holds, to restore into this or another instance. */
    class State;

    Lv2TestHost (const std::string& bundlePath, const std::string& pluginUri, double sampleRate = 48000.0,
                 int maximumBlockSize = 512, const BlockLengthOption& blockLengthOption = {});
    ~Lv2TestHost();

    bool ok() const noexcept;
    const std::string& error() const noexcept;

    void activate();
    void deactivate();

    /** Queues a message for the next run(): patch:Get of one property (or of all when empty), patch:Set. */
    void sendGet (const std::string& property = {});
    void sendSet (const std::string& property, float value);
    /** patch:Set with an atom:Bool value, as hosts set a toggle. */
    void sendSetBool (const std::string& property, bool value);
    /** The lv2:enabled port (1 on, 0 the host's bypass). */
    void setEnabled (float value);

    /** A control input port as the description gives it. */
    struct ControlInput
    {
        std::string symbol, name;
        float defaultValue = 0.0f, minimum = 0.0f, maximum = 0.0f;
        bool toggled = false;
    };
    /** The control input ports, in port order. */
    std::vector<ControlInput> controlInputs() const;
    /** Sets the control input port of this symbol, as a host's generic control or automation does; false
        when there is none. */
    bool setControl (const std::string& symbol, float value);
    /** What the plug-in last wrote to its latency port. */
    float latency() const;

    /** Runs numSamples frames (at most the maximum block size) of in (one channel per audio input
        port; silence when null) into out (when not null); returns the patch:Set messages the plug-in
        wrote in that block. */
    std::vector<Announcement> run (int numSamples, const float* const* in = nullptr,
                                   float* const* out = nullptr);

    /** The plug-in's state, saved through its state interface, with the control input ports' values as
        lilv hosts keep them. */
    std::shared_ptr<State> save();
    /** Restores a saved state through the plug-in's state interface, and the saved port values. */
    void restore (const State& state);

    /** The host's own tables (named here so that lilv's C callbacks can reach them). */
    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
} // namespace trivelle::test
