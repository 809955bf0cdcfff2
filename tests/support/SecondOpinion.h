// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "InputFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trivelle::test
{
/** The renderer's input side held against decoders that share none of its code: libsndfile for WAV, RF64,
    AIFF, AIFF-C and FLAC, libvorbisfile for Ogg Vorbis (every link from the start, as one stream: libsndfile
    reads only the first link of a chained file), and libFLAC's own MD5 check of a whole FLAC stream. For
    the tests and the input fuzz target only; the product never links these.

    compare() reads the bytes with InputFile as the renderer would (with the options given; no repair is
    the fair question) and, only where the renderer renders them whole and the other decoder opens them
    too, requires the same rate, channel count, frame count and every sample. Where the two may differ for
    a reason, the reason is a row of the table below, each applied only where the difference is really
    there, and named in Result::explained:

    - "rate rounded": an AIFF rate with a fraction of a hertz is rounded to the nearest (with a warning,
      unless the fraction is too small for a double); libsndfile cuts the fraction off.
    - "padding bits": bits below the sample's own (an AIFF of 17 bits in 3 bytes, a WAV's bits below its
      valid bits) are padding, zero in ours; libsndfile delivers them as audio.
    - "frames beyond the count": an AIFF's sound data holding more frames than its common chunk counts;
      ours plays the count (with a warning), libsndfile the whole chunk.
    - "chunk after streamed data": a WAV data chunk of unknown size (a streamed file, its size a placeholder
      beyond the file) whose last bytes are a chunk that ends the file; ours ends the audio where that
      chunk begins, libsndfile reads the chunk as audio too.
    - "zero sizes of a streamed WAV": a WAV whose data chunk's size is 0 with audio after it (a writer
      that streamed to a pipe leaves 0 in both sizes); ours reads the audio to the end of the file (or to a
      chunk that ends it), libsndfile takes the size as it stands and reads less.
    - "block align wider than the samples": a WAV whose block align gives each sample more bytes than its
      bits per sample need; ours takes the block align (the sample in the top bits of its slot, as the
      format defines), libsndfile reads packed samples, so nothing is compared.
    - "damaged metadata chunk": a metadata chunk whose content claims more than its size holds (a marker
      name longer than its chunk, say) is dropped by ours (with a warning), which reads the audio where
      the chunk sizes place it; libsndfile follows the content past the chunk's end and may take the
      audio from elsewhere. A difference in such a file is not compared.
    - "damaged LIST chunk": a WAV whose LIST chunk (or INFO chunk, which libsndfile reads alike) is not a
      list of entries: a type or an entry's name that is not text, an entry that does not fit in the
      list (ours drops what it cannot read with a warning); libsndfile 1.2.0 may walk such a list for
      ever, so it is not asked.
    - "data inside a LIST": a WAV whose LIST chunk holds a sub-chunk named "data"; ours reads the audio
      from the file's own data chunk, as RIFF nests it, libsndfile may take the LIST's sub-chunk: other
      samples, more or fewer (an empty one gives it no audio at all).
    - "data past the RIFF's end": a WAV with a data chunk beyond the end its RIFF size gives (bytes
      appended to the file); ours reads the audio within the RIFF and nothing past it, libsndfile reads on
      and takes the last data chunk it meets.
    - "data chunk cut inside its header": a WAV that ends, after its audio, within the 8 bytes of a chunk
      header named "data" (a cut file); ours reads the audio before it, libsndfile reads no audio at all.
    - "links sharing a serial number": a chained Ogg whose links begin with the same serial number (files
      from one encoder joined end to end) is each link in turn in ours, while libvorbisfile cannot tell
      the links apart; nothing is compared.

    Files libsndfile refuses are not compared; among those the renderer reads: FLAC of other widths than
    8, 16 and 24 bits, and FLAC behind an ID3v2 tag (for these libFLAC's MD5 check is still made); an AIFF
    whose common chunk follows its sound data, or whose metadata claims more than its chunk holds (ours
    drops that chunk with a warning); an RF64 whose ds64 chunk follows its audio. */
class SecondOpinion
{
public:
    enum class Verdict
    {
        /** Both read the bytes, and they agree (after the explained differences). */
        agree,
        /** One of the two does not read them: nothing to hold against each other. */
        notCompared,
        /** Both read them whole, and they differ where nothing explains it: a fault to fix. */
        disagree
    };

    struct Result
    {
        Verdict verdict = Verdict::notCompared;
        /** Why nothing was compared, or what differs first (one line). */
        juce::String detail;
        /** The rows of the table that explained a difference in these bytes. */
        juce::StringArray explained;
    };

    static Result compare (const void* data, size_t size, const InputFile::Options& options = {});
};
} // namespace trivelle::test
