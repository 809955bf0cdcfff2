// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PcmChunkEncoder.h"

/** AIFF: 8-, 16-, 24- and 32-bit big-endian integer PCM; 32-bit float as AIFF-C ("fl32"). The input's
    text, marker, comment and instrument chunks are copied as they were, between COMM and the audio.

    The chunk sizes of AIFF are signed 32-bit numbers, so a file holds at most 2 GiB; larger renders are
    refused before anything is written. */
class AiffEncoder : public PcmChunkEncoder
{
public:
    static constexpr juce::int64 maxFormSize = 0x7fffffffLL;

    AiffEncoder (const AudioEncoding& encoding, const AudioMetadata& metadata, juce::OutputStream& stream);

    /** "" when the audio fits an AIFF file, otherwise why not. */
    static juce::String checkSize (const AudioEncoding& encoding, juce::int64 metadataBytes = 0);

    juce::String begin() override;

private:
    AudioMetadata metadata;
};
