// SPDX-License-Identifier: GPL-3.0-or-later
#include "VorbisDecoder.h"

#include "InputBytes.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstring>

struct VorbisDecoder::Callbacks
{
    static VorbisDecoder& self (void* source) { return *static_cast<VorbisDecoder*> (source); }

    static size_t read (void* buffer, size_t size, size_t count, void* source)
    {
        auto& d = self (source);
        if (size == 0)
            return 0;
        const auto got = d.bytes.read (d.readPosition, buffer, static_cast<juce::int64> (size * count));
        if (got < 0)
        {
            d.readFailed = true;
            return 0;
        }
        d.readPosition += got;
        return static_cast<size_t> (got) / size;
    }

    static int seek (void* source, ogg_int64_t offset, int whence)
    {
        auto& d = self (source);
        const auto base = whence == SEEK_CUR ? d.readPosition : whence == SEEK_END ? d.bytes.size() : 0;
        const auto target = base + static_cast<juce::int64> (offset);
        if (target < 0 || target > d.bytes.size())
            return -1;
        d.readPosition = target;
        return 0;
    }

    static long tell (void* source) { return static_cast<long> (self (source).readPosition); }
};

VorbisDecoder::VorbisDecoder (InputBytes& source)
    : bytes (source)
    , file (std::make_unique<OggVorbis_File>())
{
}

VorbisDecoder::~VorbisDecoder()
{
    if (opened)
        ov_clear (file.get());
}

juce::String VorbisDecoder::start()
{
    const ov_callbacks callbacks{Callbacks::read, Callbacks::seek, nullptr, Callbacks::tell};
    if (ov_open_callbacks (this, file.get(), nullptr, 0, callbacks) != 0)
        return readFailed ? bytes.getError()
                          : juce::String ("damaged Ogg Vorbis: its headers cannot be read");
    opened = true;
    const auto* info = ov_info (file.get(), -1);
    if (info == nullptr)
        return "damaged Ogg Vorbis: it has no stream information";
    numChannels = info->channels;
    sampleRate = static_cast<double> (info->rate);
    const auto total = ov_pcm_total (file.get(), -1);
    totalFrames = total >= 0 ? static_cast<juce::int64> (total) : -1;
    pending.assign (static_cast<size_t> (juce::jmax (0, numChannels)), {});
    return {};
}

int VorbisDecoder::read (std::int32_t* const* destination, int numFrames)
{
    int done = 0;
    while (done < numFrames)
    {
        if (silence > 0)
        {
            const auto n = static_cast<int> (juce::jmin<juce::int64> (silence, numFrames - done));
            for (int c = 0; c < numChannels; ++c)
                std::memset (destination[c] + done, 0, sizeof (std::int32_t) * static_cast<size_t> (n));
            silence -= n;
            position += n;
            done += n;
            continue;
        }
        if (pendingStart < pendingCount)
        {
            const int n = juce::jmin (pendingCount - pendingStart, numFrames - done);
            for (int c = 0; c < numChannels; ++c)
                std::memcpy (destination[c] + done, pending[static_cast<size_t> (c)].data() + pendingStart,
                             sizeof (float) * static_cast<size_t> (n));
            pendingStart += n;
            position += n;
            done += n;
            continue;
        }
        if (ended)
            break;

        float** pcm = nullptr;
        int stream = 0;
        const auto before = static_cast<juce::int64> (ov_pcm_tell (file.get()));
        const long got = ov_read_float (file.get(), &pcm, 4096, &stream);
        if (readFailed)
        {
            error = bytes.getError();
            return -1;
        }
        if (got == OV_HOLE)
        {
            if (!resyncing)
            {
                resyncFrom = position;
                for (auto& channel : pending)
                    channel.clear();
                pendingStart = pendingCount = 0;
            }
            resyncing = true;
            continue;
        }
        if (got == 0 || got < 0)
        {
            if (got < 0)
                noteDamage (position, 0, "the stream cannot be decoded past this point");
            if (resyncing)
                placeResynced (0, false);
            ended = true;
            continue;
        }
        const auto* info = ov_info (file.get(), -1);
        if (info == nullptr || info->channels != numChannels)
        {
            error = "the Ogg stream changes its channel count";
            return -1;
        }

        if (!resyncing)
        {
            for (int c = 0; c < numChannels; ++c)
                pending[static_cast<size_t> (c)].assign (pcm[c], pcm[c] + got);
            pendingStart = 0;
            pendingCount = static_cast<int> (got);
            continue;
        }

        // After a hole the decoder counts on from where it was, until a page that carries its position
        // comes through: then its count jumps to the truth. The audio held back since the hole ends where
        // that page's audio begins.
        for (int c = 0; c < numChannels; ++c)
            pending[static_cast<size_t> (c)].insert (pending[static_cast<size_t> (c)].end(), pcm[c],
                                                     pcm[c] + got);
        const auto after = static_cast<juce::int64> (ov_pcm_tell (file.get()));
        if (after - got != before)
            placeResynced (after - static_cast<juce::int64> (pending[0].size()), true);
        else if (pending[0].size() > maxHeldBack)
            placeResynced (0, false);
    }
    return done;
}

void VorbisDecoder::placeResynced (juce::int64 start, bool known)
{
    resyncing = false;
    const auto held = static_cast<juce::int64> (pending.empty() ? 0 : pending[0].size());
    const auto gap = known ? start - resyncFrom : 0;
    noteDamage (resyncFrom, juce::jmax<juce::int64> (0, gap), "pages of the stream are missing");
    juce::int64 skip = 0;
    if (gap > 0 && (totalFrames < 0 || start <= totalFrames))
        silence += gap;
    else if (gap < 0)
        skip = juce::jmin (held, -gap);
    pendingStart = static_cast<int> (skip);
    pendingCount = static_cast<int> (held);
}
