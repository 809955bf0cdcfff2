// SPDX-License-Identifier: GPL-3.0-or-later
// The built LV2 offers each parameter as a control input port too: some hosts set nothing else (Audacity,
// jalv's console), and hosts' generic controls and automation read ports. A port moves its parameter when
// the host changes it, and only then, so the editor, patch:Set and a restored state keep what they set.
#include "Lv2TestHost.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>

using trivelle::test::Lv2TestHost;

namespace
{
const std::string highCut = TRIVELLE_LV2_URI ":highcut";
const std::string mix = TRIVELLE_LV2_URI ":mix";

/** The value the plug-in reports for a property when asked (patch:Get). */
float valueOf (Lv2TestHost& host, const std::string& property)
{
    host.sendGet (property);
    const auto announced = host.run (16);
    for (const auto& a : announced)
        if (a.property == property)
            return a.value;
    ADD_FAILURE() << "no value announced for " << property;
    return std::numeric_limits<float>::quiet_NaN();
}

class Lv2ControlPorts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (host.ok()) << host.error();
        host.activate();
    }

    Lv2TestHost host{TRIVELLE_LV2_BUNDLE, TRIVELLE_LV2_URI};
};

TEST_F (Lv2ControlPorts, OneForEachParameterButTheBypassWhichIsTheEnabledPort)
{
    struct Expected
    {
        const char* symbol;
        const char* name;
        float defaultValue, minimum, maximum;
    };
    const Expected expected[]{{"highcut", "High Cut", 17.8f, 10.0f, 20.0f},
                              {"mix", "Mix", 45.0f, 0.0f, 100.0f}};

    std::vector<Lv2TestHost::ControlInput> parameterPorts;
    for (const auto& port : host.controlInputs())
        if (port.symbol != "enabled" && port.symbol != "freeWheeling")
            parameterPorts.push_back (port);

    ASSERT_EQ (parameterPorts.size(), std::size (expected));
    for (size_t i = 0; i < parameterPorts.size(); ++i)
    {
        SCOPED_TRACE (expected[i].symbol);
        EXPECT_EQ (parameterPorts[i].symbol, expected[i].symbol);
        EXPECT_EQ (parameterPorts[i].name, expected[i].name);
        EXPECT_FLOAT_EQ (parameterPorts[i].defaultValue, expected[i].defaultValue);
        EXPECT_FLOAT_EQ (parameterPorts[i].minimum, expected[i].minimum);
        EXPECT_FLOAT_EQ (parameterPorts[i].maximum, expected[i].maximum);
        EXPECT_FALSE (parameterPorts[i].toggled);
    }
}

TEST_F (Lv2ControlPorts, PortsSetBeforeTheFirstBlockSoundAsTheSameValuesSetByPatch)
{
    // As Audacity applies an effect: a fresh instance, the ports set, then the audio.
    Lv2TestHost byPatch{TRIVELLE_LV2_BUNDLE, TRIVELLE_LV2_URI};
    ASSERT_TRUE (byPatch.ok()) << byPatch.error();
    byPatch.activate();
    ASSERT_TRUE (host.setControl ("highcut", 12.3f));
    ASSERT_TRUE (host.setControl ("mix", 70.0f));
    byPatch.sendSet (highCut, 12.3f);
    byPatch.sendSet (mix, 70.0f);

    constexpr int blockSize = 256;
    std::mt19937 random{7};
    std::normal_distribution<float> noise{0.0f, 0.25f};
    std::array<std::vector<float>, 2> in, outA, outB;
    for (auto* buffers : {&in, &outA, &outB})
        for (auto& channel : *buffers)
            channel.assign (blockSize, 0.0f);
    const float* inputs[]{in[0].data(), in[1].data()};
    float* outputsA[]{outA[0].data(), outA[1].data()};
    float* outputsB[]{outB[0].data(), outB[1].data()};

    double difference = 0.0, level = 0.0;
    for (int block = 0; block < 40; ++block)
    {
        for (auto& channel : in)
            for (auto& sample : channel)
                sample = noise (random);
        host.run (blockSize, inputs, outputsA);
        byPatch.run (blockSize, inputs, outputsB);
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < blockSize; ++i)
            {
                difference = std::max (difference, static_cast<double> (std::abs (outA[c][i] - outB[c][i])));
                level = std::max (level, static_cast<double> (std::abs (outA[c][i])));
            }
    }
    EXPECT_GT (level, 0.01);
    EXPECT_EQ (difference, 0.0);
    EXPECT_NEAR (valueOf (host, highCut), 12.3f, 1.0e-4f);
    EXPECT_NEAR (valueOf (host, mix), 70.0f, 1.0e-4f);
}

TEST_F (Lv2ControlPorts, OnlyAChangeOfThePortMovesTheParameter)
{
    host.run (16);

    // Moved by patch:Set (the editor, a property lane) while the port keeps its default: stays.
    host.sendSet (mix, 80.0f);
    host.run (16);
    host.run (16);
    EXPECT_NEAR (valueOf (host, mix), 80.0f, 1.0e-4f);

    // The port moves: the parameter follows, and the host hears it as the property's value too.
    ASSERT_TRUE (host.setControl ("mix", 30.0f));
    bool announced = false;
    for (const auto& a : host.run (16))
        announced = announced || (a.property == mix && std::abs (a.value - 30.0f) < 1.0e-4f);
    EXPECT_TRUE (announced);
    EXPECT_NEAR (valueOf (host, mix), 30.0f, 1.0e-4f);

    // Then patch:Set again while the port holds 30: the new value stands.
    host.sendSet (mix, 55.0f);
    host.run (16);
    EXPECT_NEAR (valueOf (host, mix), 55.0f, 1.0e-4f);

    // A port value out of range is held to the range; NaN is no value.
    ASSERT_TRUE (host.setControl ("highcut", 99.0f));
    host.run (16);
    EXPECT_NEAR (valueOf (host, highCut), 20.0f, 1.0e-4f);
    ASSERT_TRUE (host.setControl ("highcut", std::numeric_limits<float>::quiet_NaN()));
    host.run (16);
    EXPECT_NEAR (valueOf (host, highCut), 20.0f, 1.0e-4f);
}

TEST_F (Lv2ControlPorts, ARestoredStateStandsOverThePortValuesRestoredWithIt)
{
    // The port set one value, the editor another after it: the state holds the editor's, the saved
    // port values the port's.
    ASSERT_TRUE (host.setControl ("mix", 20.0f));
    host.run (16);
    host.sendSet (mix, 65.0f);
    host.run (16);
    const auto saved = host.save();
    ASSERT_NE (saved, nullptr);

    Lv2TestHost reloaded{TRIVELLE_LV2_BUNDLE, TRIVELLE_LV2_URI};
    ASSERT_TRUE (reloaded.ok()) << reloaded.error();
    reloaded.activate();
    reloaded.restore (*saved);
    reloaded.run (16);
    EXPECT_NEAR (valueOf (reloaded, mix), 65.0f, 1.0e-4f);

    // The port still works after the restore.
    ASSERT_TRUE (reloaded.setControl ("mix", 10.0f));
    reloaded.run (16);
    EXPECT_NEAR (valueOf (reloaded, mix), 10.0f, 1.0e-4f);
}
} // namespace
