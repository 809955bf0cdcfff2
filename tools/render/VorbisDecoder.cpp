// SPDX-License-Identifier: GPL-3.0-or-later
#include "VorbisDecoder.h"

#include "InputBytes.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstring>

namespace
{
// Decodes chained Ogg Vorbis through libvorbisfile, handing it one link's bytes at a time and
// placing what it returns on a single timeline for the whole file. start() must succeed before
// read(): it walks the page map, opens each link in turn to check its format and measure it, then
// reopens the first. read() then delivers, in this order, silence owed by lost, samples waiting in
// pending, and newly decoded blocks. After a hole, blocks are held in pending until
// libvorbisfile's count shows where they belong; placeResynced() or loseResynced() then settles
// the gap. decodedEnd is the timeline position that ties these steps together.
constexpr const char* missingAtStartCause = "pages at the start of the stream are missing";
constexpr const char* missingCause = "pages of the stream are missing";
constexpr const char* repeatedCause = "a page of the stream is repeated";
} // namespace

// libvorbisfile's view of the input: offset 0 is viewStart and the end is viewEnd, so the open
// link looks like a whole file and its neighbours in the chain cannot be reached. The source
// pointer is the decoder itself, as passed by openLink().
struct VorbisDecoder::Callbacks
{
    static VorbisDecoder& self (void* source) { return *static_cast<VorbisDecoder*> (source); }

    static size_t read (void* buffer, size_t size, size_t count, void* source)
    {
        auto& d = self (source);
        if (size == 0)
            return 0;
        // Clamped to what is left of the link. With a view of 4000 bytes and readPosition at 3900,
        // a request for 8500 bytes becomes 100, and at the end it becomes 0, which libvorbisfile
        // takes as the end of the file.
        const auto wanted =
            juce::jmin (static_cast<juce::int64> (size * count), d.viewEnd - d.viewStart - d.readPosition);
        const auto got =
            d.bytes.read (d.viewStart + d.readPosition, buffer, juce::jmax<juce::int64> (0, wanted));
        if (got < 0)
        {
            // Returning 0 alone would look like a normal end of file, so the flag tells openLink()
            // and read() to report the input's own error instead.
            d.readFailed = true;
            return 0;
        }
        d.readPosition += got;
        return static_cast<size_t> (got) / size;
    }

    static int seek (void* source, ogg_int64_t offset, int whence)
    {
        auto& d = self (source);
        const auto length = d.viewEnd - d.viewStart;
        const auto base = whence == SEEK_CUR ? d.readPosition : whence == SEEK_END ? length : 0;
        const auto target = base + static_cast<juce::int64> (offset);
        // The end itself is a valid target, since libvorbisfile seeks there to learn the length. A
        // refused seek leaves readPosition as it was.
        if (target < 0 || target > length)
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
    // Only a successful open leaves something to clear: ov_open_callbacks clears the structure
    // itself when it fails.
    if (opened)
        ov_clear (file.get());
}

juce::String VorbisDecoder::openLink (size_t link)
{
    if (opened)
        ov_clear (file.get());
    opened = false;
    const auto& view = map.getLinks()[link];
    // The view has to be in place before ov_open_callbacks, which already reads and seeks through
    // the callbacks.
    viewStart = view.start;
    viewEnd = view.end;
    readPosition = 0;
    currentLink = static_cast<int> (link);
    // No close callback: the InputBytes is held by reference and goes on serving the next link
    // after ov_clear.
    const ov_callbacks callbacks{Callbacks::read, Callbacks::seek, nullptr, Callbacks::tell};
    if (ov_open_callbacks (this, file.get(), nullptr, 0, callbacks) != 0)
        return readFailed ? bytes.getError()
                          : juce::String ("damaged Ogg Vorbis: its headers cannot be read");
    opened = true;
    // Should libvorbisfile still see more than one stream in the link's bytes, it starts at the last.
    if (ov_streams (file.get()) > 1 && ov_pcm_seek (file.get(), 0) != 0)
        return "damaged Ogg Vorbis: its first stream cannot be read";
    if (ov_info (file.get(), 0) == nullptr)
        return "damaged Ogg Vorbis: it has no stream information";
    return {};
}

juce::String VorbisDecoder::start()
{
    if (auto failure = map.read (bytes); failure.isNotEmpty())
        return failure;
    if (map.getUnrepairable().isNotEmpty())
        return "damaged Ogg header: " + map.getUnrepairable() + "; it cannot be repaired";

    const auto& links = map.getLinks();
    const auto format = [] (int rate, int channels) {
        return juce::String (rate) + " Hz " +
               (channels == 1 ? "mono" : juce::String (channels) + " channels");
    };
    // The frames of all links before the current one, and so the sample where the current link
    // begins. A first link of 48000 frames with 1000 missing at its start, then one of 44100, give
    // linkEnds of 49000 and 93100.
    juce::int64 total = 0;
    linkEnds.clear();
    for (size_t link = 0; link < links.size(); ++link)
    {
        if (auto failure = openLink (link); failure.isNotEmpty())
            return failure;
        const auto* info = ov_info (file.get(), 0);
        if (link == 0)
        {
            numChannels = info->channels;
            sampleRate = static_cast<double> (info->rate);
        }
        else if (info->channels != numChannels || static_cast<double> (info->rate) != sampleRate)
            return "the Ogg file changes from " + format (static_cast<int> (sampleRate), numChannels) +
                   " to " + format (static_cast<int> (info->rate), info->channels) + " at sample " +
                   juce::String (total) + ", where its stream " + juce::String (link + 1) + " of " +
                   juce::String (links.size()) +
                   " begins; streams in different formats cannot be rendered as one";
        // Reads the link openLink() has just opened. It is -1 when nothing is missing, hence the
        // jmax with 0 where it is added to the total.
        const auto silence = missingAtStart();
        if (silence > map.mostFramesMissingAtStart (link))
            return "damaged Ogg header: its first page after missing pages claims " + juce::String (silence) +
                   " samples, more than the missing pages could have held; it cannot be repaired";
        const auto length = ov_pcm_total (file.get(), -1);
        if (length < 0)
            return "damaged Ogg Vorbis: the length of its stream " + juce::String (link + 1) +
                   " cannot be read";
        // Links are visited in order, so the first fault found is the earliest and later ones
        // leave it alone. total is still this link's start here.
        if (firstFault < 0)
            findFault (link, total);
        total += juce::jmax<juce::int64> (0, silence) + static_cast<juce::int64> (length);
        linkEnds.push_back (total);
        if (static_cast<int> (link) == map.getCutLink())
            cutLinkEnd = total;
    }
    totalFrames = total;
    pending.assign (static_cast<size_t> (juce::jmax (0, numChannels)), {});
    // The loop above left the last link open, so decoding has to go back to the first.
    if (auto failure = openLink (0); failure.isNotEmpty())
        return failure;
    linkStarting = true;
    return {};
}

void VorbisDecoder::findFault (size_t link, juce::int64 linkStart)
{
    if (map.getLinks()[link].startMissing)
    {
        firstFault = linkStart;
        firstFaultCause = missingAtStartCause;
        return;
    }
    // Where the audio before it ends: its page's position, less the link's own offset (a stream cut from
    // a longer one), as libvorbisfile counts.
    for (const auto& fault : map.getFaults())
        if (fault.link == link)
        {
            // For a link starting at 49000 whose offset is 10000, a fault after page position
            // 30000 lies at 49000 + 20000 = 69000.
            const auto offset =
                file->pcmlengths != nullptr ? static_cast<juce::int64> (file->pcmlengths[0]) : 0;
            firstFault = linkStart + juce::jmax<juce::int64> (0, fault.positionBefore - offset);
            firstFaultCause = fault.repeated ? repeatedCause : missingCause;
            return;
        }
}

juce::int64 VorbisDecoder::missingAtStart() const
{
    const auto& links = map.getLinks();
    // An offset alone is not enough: a link cut from a longer stream has one too, with nothing
    // missing. Only a link the map marks as startMissing gets silence.
    if (currentLink < 0 || static_cast<size_t> (currentLink) >= links.size() ||
        !links[static_cast<size_t> (currentLink)].startMissing || file->pcmlengths == nullptr)
        return -1;
    // libvorbisfile takes the first page it finds as the start, and how far into the stream that page
    // begins as an offset: here, the length of the pages lost before it.
    return static_cast<juce::int64> (file->pcmlengths[0]);
}

int VorbisDecoder::read (std::int32_t* const* destination, int numFrames)
{
    int done = 0;
    while (done < numFrames)
    {
        if (lost.owed() > 0)
        {
            done += lost.deliver (destination, numChannels, done, numFrames - done);
            continue;
        }
        if (pendingStart < pendingCount)
        {
            const int n = juce::jmin (pendingCount - pendingStart, numFrames - done);
            // The destination is declared as integers but takes the float bits unchanged, with no
            // conversion.
            for (int c = 0; c < numChannels; ++c)
                std::memcpy (destination[c] + done, pending[static_cast<size_t> (c)].data() + pendingStart,
                             sizeof (float) * static_cast<size_t> (n));
            pendingStart += n;
            done += n;
            continue;
        }
        if (ended)
            break;
        if (error.isNotEmpty())
            return -1;

        // Done before the link's first block is decoded, so that its leading silence comes out
        // ahead of its audio.
        if (linkStarting)
        {
            linkStarting = false;
            if (const auto silence = missingAtStart(); silence > 0)
            {
                lost.lose (decodedEnd, silence, missingAtStartCause);
                decodedEnd += silence;
                continue;
            }
        }

        float** pcm = nullptr;
        int link = 0;
        // Taken before decoding, to compare with the count afterwards: they differ by exactly the
        // frames returned unless a page's position has corrected the count.
        const auto before = static_cast<juce::int64> (ov_pcm_tell (file.get()));
        const long got = ov_read_float (file.get(), &pcm, 4096, &link);
        // Checked before the result is looked at, because a failed read reaches libvorbisfile as
        // an end of file and would otherwise pass for the end of the link.
        if (readFailed)
        {
            error = bytes.getError();
            return -1;
        }
        if (got == OV_HOLE)
        {
            // Holes reported again before the position is known belong to the same gap, so they
            // use up one entry of the map's faults and keep the first resyncFrom.
            if (!resyncing)
            {
                resyncFrom = decodedEnd;
                const auto& faults = map.getFaults();
                const bool repeated = nextFault < faults.size() && faults[nextFault].repeated;
                // Without a matching fault in the map the allowance is 0, and a gap of any length
                // is refused.
                holeAllowance = nextFault < faults.size() ? faults[nextFault].mostFrames : 0;
                holeCause = repeated ? repeatedCause : missingCause;
                ++nextFault;
                // These samples were already delivered, but the vectors still hold them. Audio
                // held back is appended, and its size is used to compute where it starts, so it
                // must begin empty.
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
                lost.count (decodedEnd, 0, "the stream cannot be decoded past this point");
            // At a normal end the rest of the link becomes silence, which keeps the next link at
            // its measured start. After a decoding error the gap is 0 and only the fault is noted.
            if (resyncing)
                loseResynced (got == 0 ? linkEnds[static_cast<size_t> (currentLink)] : resyncFrom);
            if (got == 0 && static_cast<size_t> (currentLink) + 1 < map.getLinks().size())
            {
                if (auto failure = openLink (static_cast<size_t> (currentLink) + 1); failure.isNotEmpty())
                {
                    error = failure;
                    return -1;
                }
                linkStarting = true;
                continue;
            }
            ended = true;
            continue;
        }
        const auto* info = ov_info (file.get(), link);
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
            // libvorbisfile counts from the start of the link it has open, so the shift is renewed
            // with each block: a link whose audio begins at 49000 while the count is 0 has a shift
            // of 49000.
            tellShift = decodedEnd - before;
            decodedEnd += got;
            continue;
        }

        // After a hole the decoder counts on from where it was, until a page that carries its position
        // comes through: then its count jumps to the truth. The audio held back since the hole ends where
        // that page's audio begins.
        for (int c = 0; c < numChannels; ++c)
            pending[static_cast<size_t> (c)].insert (pending[static_cast<size_t> (c)].end(), pcm[c],
                                                     pcm[c] + got);
        const auto after = static_cast<juce::int64> (ov_pcm_tell (file.get()));
        // Say the count was 6024, this block has 1024 frames and the count is now 9048 rather than
        // 7048. With 2048 frames held and no shift, they start at 9048 - 2048 = 7000; after a hole
        // at 5000 that leaves 2000 frames of silence.
        if (after - got != before)
            placeResynced (after - static_cast<juce::int64> (pending[0].size()) + tellShift);
        else if (pending[0].size() > maxHeldBack)
            for (auto& channel : pending) // lost too: the audio held back is placed from its end
                channel.erase (channel.begin(), channel.begin() + static_cast<long> (maxHeldBack / 2));
    }
    return done;
}

bool VorbisDecoder::refuseGap (juce::int64 gap)
{
    // Zero or negative gaps pass here, as they need no silence.
    if (gap <= holeAllowance)
        return false;
    error = "damaged Ogg header: a page after missing pages claims " + juce::String (gap) +
            " samples, more than the missing pages could have held; it cannot be repaired";
    // Keeps audio whose place is not believable from being delivered.
    pendingStart = pendingCount = 0;
    return true;
}

void VorbisDecoder::loseResynced (juce::int64 end)
{
    resyncing = false;
    for (auto& channel : pending)
        channel.clear();
    pendingStart = pendingCount = 0;
    const auto gap = end - resyncFrom;
    if (refuseGap (gap))
        return;
    if (gap > 0)
    {
        // decodedEnd has stood at resyncFrom since the hole, so adding the gap brings it to end.
        lost.lose (resyncFrom, gap, holeCause);
        decodedEnd += gap;
    }
    else
        lost.count (resyncFrom, 0, holeCause);
}

void VorbisDecoder::placeResynced (juce::int64 start)
{
    resyncing = false;
    const auto held = static_cast<juce::int64> (pending.empty() ? 0 : pending[0].size());
    const auto gap = start - resyncFrom;
    juce::int64 skip = 0;
    if (refuseGap (gap))
        return;
    // A start past the measured length is not believed: the held audio then follows on directly,
    // without silence.
    if (gap > 0 && (totalFrames < 0 || start <= totalFrames))
    {
        lost.lose (resyncFrom, gap, holeCause);
        decodedEnd += gap;
    }
    else
    {
        lost.count (resyncFrom, 0, holeCause);
        // The held audio begins before what was already delivered, as after a repeated page. With
        // a hole at 5000, a start of 4000 and 2048 frames held, the first 1000 are skipped and
        // 1048 delivered, up to 6048. If the overlap exceeds what is held, all of it is skipped.
        if (gap < 0)
            skip = juce::jmin (held, -gap);
    }
    // Making the held audio available now does not put it ahead of the gap, because read()
    // delivers owed silence first.
    pendingStart = static_cast<int> (skip);
    pendingCount = static_cast<int> (held);
    decodedEnd += held - skip;
}
