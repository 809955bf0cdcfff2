// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/** The dry/wet mix: dry = mix * wet + (1 - mix) * dry, per sample, in place in the dry channels. The
    caller lines the two up in time (the dry signal delayed by the wet path's latency); at mix 0 the
    result is the dry signal and at mix 1 the wet one, exactly (for finite samples).
*/
struct DryWetMix
{
    static void mixInto (float* const* dry, const float* const* wet, int numChannels, int numSamples,
                         float mix) noexcept;
};
