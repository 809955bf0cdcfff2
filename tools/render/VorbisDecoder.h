// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "InputDecoder.h"

#include <memory>
#include <vector>

class InputBytes;
struct OggVorbis_File;

/** An Ogg Vorbis stream decoded with libvorbisfile; samples come as float bits.

    Pages missing from the stream (libvorbisfile's "hole") are damage: the audio after the hole is placed
    where its page says it belongs, the gap is silence of exactly that length. A stream that cannot be
    decoded further ends there; whoever reads it sees fewer frames than announced. */
class VorbisDecoder : public InputDecoder
{
public:
    explicit VorbisDecoder (InputBytes& bytes);
    ~VorbisDecoder() override;

    /** "" when the stream opens. */
    juce::String start();

    int getNumChannels() const noexcept { return numChannels; }
    double getSampleRate() const noexcept { return sampleRate; }
    /** The length its last page gives, or -1. */
    juce::int64 getTotalFrames() const noexcept { return totalFrames; }

    int read (std::int32_t* const* destination, int numFrames) override;

private:
    struct Callbacks;

    /** Delivers the audio held back since a hole from start (when known), after silence for the gap. */
    void placeResynced (juce::int64 start, bool known);

    /** Audio held back after a hole while waiting for a page that says where it is (about 10 s). */
    static constexpr size_t maxHeldBack = 1 << 19;

    InputBytes& bytes;
    std::unique_ptr<OggVorbis_File> file;
    bool opened = false;
    juce::int64 readPosition = 0;
    bool readFailed = false;

    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 totalFrames = -1;

    juce::int64 position = 0;
    juce::int64 silence = 0;
    std::vector<std::vector<float>> pending;
    int pendingStart = 0, pendingCount = 0;
    bool resyncing = false;
    juce::int64 resyncFrom = 0;
    bool ended = false;
};
