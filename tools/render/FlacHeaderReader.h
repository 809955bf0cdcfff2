// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HeaderContext.h"

/** The header of a FLAC stream (after an ID3v2 tag, if there is one): STREAMINFO, the Vorbis comments, and
    where the frames start. */
class FlacHeaderReader
{
public:
    explicit FlacHeaderReader (HeaderContext& context);

    void read();

private:
    void readVorbisComments (juce::int64 body, juce::int64 length);

    HeaderContext& context;
};
