// SPDX-License-Identifier: GPL-3.0-or-later
// The built LV2 tells its host the values of its parameters (patch:Set on its notify port): a host keeps
// its controls and automation lanes at what it was last told.
#include "Lv2TestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using trivelle::test::Lv2TestHost;

namespace
{
const std::string highCut = TRIVELLE_LV2_URI ":highcut";
const std::string mix = TRIVELLE_LV2_URI ":mix";
const std::string bypass = TRIVELLE_LV2_URI ":bypass";

using Values = std::map<std::string, float>;

Values valuesOf (const std::vector<Lv2TestHost::Announcement>& announced)
{
    Values values;
    for (const auto& a : announced)
        values[a.property] = a.value;
    return values;
}

const std::string atomBool = "http://lv2plug.in/ns/ext/atom#Bool";
const std::string atomFloat = "http://lv2plug.in/ns/ext/atom#Float";

const Values defaults{{highCut, 17.8f}, {mix, 45.0f}, {bypass, 0.0f}};

/** The same properties announced, each within float rounding of the expected value. */
::testing::AssertionResult same (const Values& got, const Values& expected)
{
    bool equal = got.size() == expected.size();
    for (const auto& [property, value] : expected)
        equal = equal && got.count (property) == 1 && std::abs (got.at (property) - value) <= 1.0e-4f;
    if (equal)
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "announced:";
    for (const auto& [property, value] : got)
        failure << " " << property << "=" << value;
    return failure;
}

class Lv2Announcements : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (host.ok()) << host.error(); }

    Lv2TestHost host{TRIVELLE_LV2_BUNDLE, TRIVELLE_LV2_URI};
};

TEST_F (Lv2Announcements, EveryValueAfterActivationAndOnlyChangesAfterThat)
{
    host.activate();
    EXPECT_TRUE (same (valuesOf (host.run (64)), defaults));
    EXPECT_TRUE (host.run (64).empty());

    // A value the host set is not echoed back.
    host.sendSet (mix, 70.0f);
    EXPECT_TRUE (host.run (64).empty());

    host.deactivate();
    host.activate();
    EXPECT_TRUE (same (valuesOf (host.run (64)), Values{{highCut, 17.8f}, {mix, 70.0f}, {bypass, 0.0f}}));
}

TEST_F (Lv2Announcements, AnswersPatchGet)
{
    host.activate();
    host.run (64);
    host.sendSet (highCut, 12.5f);
    host.run (64);

    host.sendGet();
    EXPECT_TRUE (same (valuesOf (host.run (64)), Values{{highCut, 12.5f}, {mix, 45.0f}, {bypass, 0.0f}}));

    host.sendGet (mix);
    EXPECT_TRUE (same (valuesOf (host.run (64)), Values{{mix, 45.0f}}));

    host.sendGet (TRIVELLE_LV2_URI ":nosuchparameter");
    EXPECT_TRUE (host.run (64).empty());
}

TEST_F (Lv2Announcements, EveryValueAfterAStateRestore)
{
    host.activate();
    host.run (64);
    host.sendSet (highCut, 11.0f);
    host.sendSet (mix, 90.0f);
    host.sendSet (bypass, 1.0f);
    host.run (64);
    const auto saved = host.save();
    ASSERT_NE (saved, nullptr);

    // Restored into a new instance whose values differ, and into one whose values are already the same:
    // either way the host hears all of them.
    Lv2TestHost other{TRIVELLE_LV2_BUNDLE, TRIVELLE_LV2_URI};
    ASSERT_TRUE (other.ok()) << other.error();
    other.activate();
    other.run (64);
    other.restore (*saved);
    const Values restored{{highCut, 11.0f}, {mix, 90.0f}, {bypass, 1.0f}};
    EXPECT_TRUE (same (valuesOf (other.run (64)), restored));

    other.restore (*saved);
    EXPECT_TRUE (same (valuesOf (other.run (64)), restored));
}
TEST_F (Lv2Announcements, TheBypassIsABooleanBothWays)
{
    // Hosts draw a parameter of range atom:Bool as a switch, and expect its values as atom:Bool.
    host.activate();
    for (const auto& a : host.run (64))
        EXPECT_EQ (a.type, a.property == bypass ? atomBool : atomFloat) << a.property;

    host.sendSetBool (bypass, true);
    host.run (64);
    host.sendGet (bypass);
    const auto on = host.run (64);
    ASSERT_EQ (on.size(), 1u);
    EXPECT_EQ (on[0].type, atomBool);
    EXPECT_EQ (on[0].value, 1.0f);

    // A host that still sends the float of an older description is understood too.
    host.sendSet (bypass, 0.0f);
    host.run (64);
    host.sendGet (bypass);
    EXPECT_TRUE (same (valuesOf (host.run (64)), Values{{bypass, 0.0f}}));
}
} // namespace
