// SPDX-License-Identifier: GPL-3.0-or-later
// Hosts pass the block-length options in different integer widths; the built LV2 must instantiate and
// play the same in each. Audacity (every version since 3.2) gives atom:Int with the 8 bytes of its size_t.
#include "Lv2TestHost.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

using trivelle::test::Lv2TestHost;

namespace
{
const std::string atomInt = "http://lv2plug.in/ns/ext/atom#Int";
const std::string atomLong = "http://lv2plug.in/ns/ext/atom#Long";

struct OptionCase
{
    const char* name;
    Lv2TestHost::BlockLengthOption option;
};

/** Left/right of a two-tone signal through a fresh, activated instance, in blocks of 256. */
std::array<std::vector<float>, 2> render (Lv2TestHost& host)
{
    constexpr int block = 256, blocks = 16;
    std::array<std::vector<float>, 2> out{std::vector<float> (block * blocks),
                                          std::vector<float> (block * blocks)};
    std::array<std::vector<float>, 2> in{std::vector<float> (block), std::vector<float> (block)};
    host.activate();
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < block; ++i)
        {
            const auto t = static_cast<float> (b * block + i) / 48000.0f;
            in[0][static_cast<size_t> (i)] = 0.5f * std::sin (2.0f * 3.14159265f * 110.0f * t);
            in[1][static_cast<size_t> (i)] = 0.3f * std::sin (2.0f * 3.14159265f * 2500.0f * t);
        }
        const float* inputs[] = {in[0].data(), in[1].data()};
        float* outputs[] = {out[0].data() + b * block, out[1].data() + b * block};
        host.run (block, inputs, outputs);
    }
    return out;
}

class Lv2BlockLengthOptions : public ::testing::TestWithParam<OptionCase>
{
};

TEST_P (Lv2BlockLengthOptions, InstantiateAndPlayAsWithFourByteInts)
{
    Lv2TestHost reference{TRIVELLE_LV2_BUNDLE, TRIVELLE_LV2_URI, 48000.0, 512};
    ASSERT_TRUE (reference.ok()) << reference.error();
    Lv2TestHost host{TRIVELLE_LV2_BUNDLE, TRIVELLE_LV2_URI, 48000.0, 512, GetParam().option};
    ASSERT_TRUE (host.ok()) << host.error();

    const auto expected = render (reference);
    const auto got = render (host);
    EXPECT_EQ (host.latency(), reference.latency());
    EXPECT_GT (host.latency(), 0.0f);
    EXPECT_EQ (got, expected);
}

INSTANTIATE_TEST_SUITE_P (Widths, Lv2BlockLengthOptions,
                          ::testing::Values (OptionCase{"int_4_bytes", {atomInt, 4}},
                                             OptionCase{"int_8_bytes_as_audacity", {atomInt, 8}},
                                             OptionCase{"long_8_bytes", {atomLong, 8}},
                                             OptionCase{"long_4_bytes", {atomLong, 4}}),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (Lv2BlockLengthOptionsRefused, AnIntegerOfAnotherWidthIsNoBlockLength)
{
    // Two bytes of an integer are not a length the plug-in can trust: it declines to instantiate.
    Lv2TestHost host{TRIVELLE_LV2_BUNDLE, TRIVELLE_LV2_URI, 48000.0, 512, {atomInt, 2}};
    EXPECT_FALSE (host.ok());
}
} // namespace
