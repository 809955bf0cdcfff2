// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/** Keeps one bad sample from poisoning the chain: NaN and infinity become silence, finite samples are
    limited to +-maximumMagnitude. Filters keep state, so a single infinity would otherwise turn every
    following sample into NaN, and an absurd level would drive the meters and gain matching for seconds.
*/
struct InputGuard
{
    /** Far beyond any real signal (+48 dBFS). */
    static constexpr float maximumMagnitude = 256.0f;

    /** Guards numSamples samples of each of numChannels channels in place. */
    static void process (float* const* channels, int numChannels, int numSamples) noexcept;
};
