// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/** Left/right to mid/side and back, in place in channels 0 and 1. encode() then decode() gives the
    input back exactly for samples whose halves are exact (every sample that is not subnormal). With
    fewer than two channels both leave the audio as it is; channels past the second are never touched.
*/
struct MidSide
{
    /** M = (L + R) / 2, S = (L - R) / 2. */
    static void encode (float* const* channels, int numChannels, int numSamples) noexcept;
    /** L = M + S, R = M - S. */
    static void decode (float* const* channels, int numChannels, int numSamples) noexcept;
};
