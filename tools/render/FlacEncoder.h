// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioEncoder.h"

/** FLAC through libFLAC: 8- to 32-bit integers, the input's Vorbis comments kept, compression level 5.

    The stream header announces the length up front; when the stream can seek (a file of our own) the
    encoder also completes it at the end (MD5 signature, frame sizes), as the flac tool does. Every
    failure of the stream or the encoder is returned, never swallowed. */
class FlacEncoder : public AudioEncoder
{
public:
    FlacEncoder (const AudioEncoding& encoding, const AudioMetadata& metadata, juce::OutputStream& stream,
                 bool canSeek);
    ~FlacEncoder() override;

    juce::String begin() override;
    juce::String writeInts (const std::int32_t* const* channels, int numFrames) override;
    juce::String writeFloats (const float* const* channels, int numFrames) override;
    juce::String end() override;

private:
    juce::String encoderError (const juce::String& what) const;

    struct Callbacks;
    void* encoder = nullptr;  // FLAC__StreamEncoder
    void* comments = nullptr; // FLAC__StreamMetadata (Vorbis comment)
    std::vector<std::string> commentEntries;
    bool canSeek;
    bool streamFailed = false;
};
