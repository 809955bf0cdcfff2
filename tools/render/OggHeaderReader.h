// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HeaderContext.h"

/** The header of an Ogg Vorbis stream: the identification packet on its first page (channels and rate).
    The rest is libvorbisfile's. */
class OggHeaderReader
{
public:
    explicit OggHeaderReader (HeaderContext& context);

    void read();

private:
    HeaderContext& context;
};
