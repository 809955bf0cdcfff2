// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/** What a processing class is prepared for, as the framework's juce::dsp::ProcessSpec (same fields, same
    order), in plain ints: every prepare() that needs a rate, a channel count or a block size takes one
    of these, so none of them can be given in the wrong order. A class that needs only some of the
    fields says which in its prepare()'s comment.
*/
struct ProcessSpec
{
    double sampleRate = 0.0;
    /** The longest block process() will be given, in samples at sampleRate. */
    int maximumBlockSize = 0;
    int numChannels = 0;

    bool operator== (const ProcessSpec& other) const noexcept
    {
        return sampleRate == other.sampleRate && maximumBlockSize == other.maximumBlockSize &&
               numChannels == other.numChannels;
    }
    bool operator!= (const ProcessSpec& other) const noexcept { return !(*this == other); }
};
