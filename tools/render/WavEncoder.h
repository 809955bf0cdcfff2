// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PcmChunkEncoder.h"

/** WAV: 8-bit (unsigned), 16-, 24- and 32-bit integer or 32-bit float PCM, little-endian.

    A file whose RIFF size would not fit in 32 bits (about 4 GiB) is written as RF64 (EBU Tech 3306), with
    the true sizes in a ds64 chunk. The input's metadata chunks (LIST/INFO, bext, iXML, cue, smpl...) are
    copied as they were, between the format chunk and the audio. */
class WavEncoder : public PcmChunkEncoder
{
public:
    static constexpr juce::int64 maxRiffSize = 0xffffffffLL;

    /** riffLimit is the largest RIFF size written as plain RIFF (lowered by the tests to see RF64). */
    WavEncoder (const AudioEncoding& encoding, const AudioMetadata& metadata, juce::OutputStream& stream,
                juce::int64 riffLimit = maxRiffSize);

    juce::String begin() override;

    bool isRf64() const noexcept { return rf64; }

private:
    AudioMetadata metadata;
    juce::int64 riffLimit;
    bool rf64 = false;
};
