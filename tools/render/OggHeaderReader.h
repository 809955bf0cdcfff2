// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HeaderContext.h"

/** The header of an Ogg Vorbis stream: the identification packet (channels and rate) of the first Vorbis
    stream among the streams the file begins with. The rest is OggStreamMap's and libvorbisfile's. */
class OggHeaderReader
{
public:
    explicit OggHeaderReader (HeaderContext& context);

    void read();

private:
    /** First pages looked at for a Vorbis stream. */
    static constexpr int maxStreams = 16;

    HeaderContext& context;
};
