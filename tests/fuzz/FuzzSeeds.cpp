// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the fuzz targets' seed corpora, each from what the project itself writes or accepts:
//   input/    audio files in every container, sample format, channel count and rate the renderer
//             reads, written by the renderer's own encoders and by the framework's writers (with the
//             metadata the framework understands), plus the bad files the render tests refuse;
//   state/    saved plug-in states of every shape released: with the editor's zoom and from before it;
//   vst3-state/ the same as the VST3 client saves them (with its trailer), and with damaged trailers;
//   options/  command lines of the renderer, accepted and refused (arguments ended by zero bytes).
// Usage: trivelle_fuzz_seeds FOLDER
#include "AudioEncoder.h"
#include "InputFile.h"
#include "WavEncoder.h"
#include "support/DamagedTrailers.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Builds every seed in memory and passes it to save, which writes it below the folder given on the
// command line and counts it. main starts the framework, sets folder and then runs the three
// writers for input, state and options. Audio comes from one signal function, encoded by the
// renderer's encoders or the framework's writers; states come from a plug-in instance made by
// createPluginFilter. Both save and fail end the process with status 1, so the code after them
// runs on the assumption that earlier steps worked.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
// Set once in main before the writers run; save resolves each seed's path against it.
juce::File folder;
// Counts the saves that succeeded. It also numbers the damaged trailers in writeStateSeeds, so a
// seed added anywhere before them changes their file names.
int written = 0;

// The corpus is a subfolder, made when it is first needed. A file of the same name is replaced, so
// two seeds that share a name in one corpus leave one file though both are counted. Old files
// under other names stay in the folder.
void save (const juce::String& corpus, const juce::String& name, const juce::MemoryBlock& bytes)
{
    const auto file = folder.getChildFile (corpus).getChildFile (name);
    if (!file.getParentDirectory().createDirectory() ||
        !file.replaceWithData (bytes.getData(), bytes.getSize()))
    {
        std::fprintf (stderr, "trivelle_fuzz_seeds: cannot write %s\n", file.getFullPathName().toRawUTF8());
        std::exit (1);
    }
    ++written;
}

// Does not return. Callers rely on that: frameworkFile and metadataOf use their pointer right
// after a null check that ends here.
void fail (const juce::String& what)
{
    std::fprintf (stderr, "trivelle_fuzz_seeds: %s\n", what.toRawUTF8());
    std::exit (1);
}

//==============================================================================
// Audio: a quiet sine with a little noise (so FLAC has something to predict), the same on every run.
juce::AudioBuffer<float> signal (int numChannels, int numFrames, double sampleRate)
{
    juce::AudioBuffer<float> buffer (numChannels, numFrames);
    // One generator with a fixed seed serves all channels in turn, so the first channel gets the
    // same noise however many channels follow it.
    juce::Random random (42);
    // Channel c holds a tone of 997 * (c + 1) Hz, so the left is 997 Hz and the right 1994 Hz, and
    // swapped or merged channels differ from the original. The noise lies within 0.005 either way,
    // which keeps the peak near 0.405, well below full scale.
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numFrames; ++i)
            buffer.setSample (c, i,
                              0.4f * (float)std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 *
                                                      (c + 1) * i / sampleRate) +
                                  0.01f * (random.nextFloat() - 0.5f));
    return buffer;
}

// Gives plain integers of the stated width, not shifted up to fill 32 bits. Samples must lie
// within -1 to 1 for the result to fit that width.
std::vector<std::int32_t> toInts (const float* samples, int numFrames, int bits)
{
    std::vector<std::int32_t> ints ((size_t)numFrames);
    // The scale is the largest positive value of the width: 32767 for 16 bits, so 0.4 becomes
    // 13106.8 and rounds to 13107. It is a double because a float cannot hold the 2147483647 of 32
    // bits exactly.
    const double scale = std::ldexp (1.0, bits - 1) - 1.0;
    for (int i = 0; i < numFrames; ++i)
        ints[(size_t)i] = (std::int32_t)std::lround (samples[i] * scale);
    return ints;
}

/** A file written by the renderer's own encoder for encoding; riffLimit below the RIFF size gives RF64. */
juce::MemoryBlock encode (const AudioEncoding& encoding, const AudioMetadata& metadata = {},
                          juce::int64 riffLimit = WavEncoder::maxRiffSize)
{
    // Declared before the encoder, which writes into it, so that it also outlives the encoder.
    juce::MemoryOutputStream out;
    std::unique_ptr<AudioEncoder> encoder;
    // The WAV encoder is constructed directly because riffLimit goes to its constructor; for the
    // other containers riffLimit has no effect.
    if (encoding.container == AudioContainer::wav)
        encoder = std::make_unique<WavEncoder> (encoding, metadata, out, riffLimit);
    else
        encoder = AudioEncoder::create (encoding, metadata, out, true);

    const auto frames = static_cast<int> (encoding.numFrames);
    const auto audio = signal (encoding.numChannels, frames, encoding.sampleRate);
    // The encoder is driven in the order begin, one write, end. Each step runs only while error is
    // empty, so the first failure is the one reported.
    auto error = encoder->begin();
    if (error.isEmpty() && encoding.isFloat)
        error = encoder->writeFloats (audio.getArrayOfReadPointers(), frames);
    else if (error.isEmpty())
    {
        std::vector<std::vector<std::int32_t>> ints;
        // The encoder takes one pointer per channel. They are collected in a second loop, once
        // ints has stopped growing, and ints must live until writeInts returns.
        std::vector<const std::int32_t*> pointers;
        for (int c = 0; c < encoding.numChannels; ++c)
            ints.push_back (toInts (audio.getReadPointer (c), frames, encoding.bits));
        for (auto& channel : ints)
            pointers.push_back (channel.data());
        error = encoder->writeInts (pointers.data(), frames);
    }
    if (error.isEmpty())
        error = encoder->end();
    if (error.isNotEmpty())
        fail ("cannot encode a seed: " + error);
    // The encoder goes before the stream is copied, so the block returned holds whatever was
    // written up to the end of its life.
    encoder.reset();
    return out.getMemoryBlock();
}

/** A file written by the framework's writer, which lays out its headers and metadata in its own way. */
juce::MemoryBlock frameworkFile (juce::AudioFormat& format, int numChannels, int numFrames, double sampleRate,
                                 int bits, const juce::StringPairArray& metadata = {}, int quality = 0)
{
    juce::MemoryBlock bytes;
    {
        // The writer owns the stream, and both finish their work on destruction: the writer
        // completes its header and the stream trims the block to the bytes written. The inner
        // scope forces that before bytes is returned; without it the seed could have an unfinished
        // header or spare bytes at its end.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (bytes, false), sampleRate,
                                    (unsigned int)numChannels, bits, metadata, quality));
        // A null writer means that the format does not take this combination of rate, channels and
        // bits.
        if (writer == nullptr)
            fail ("the framework's " + format.getFormatName() + " writer refuses a seed");
        const auto audio = signal (numChannels, numFrames, sampleRate);
        if (numFrames > 0 && !writer->writeFromAudioSampleBuffer (audio, 0, numFrames))
            fail ("the framework's " + format.getFormatName() + " writer fails");
    }
    return bytes;
}

/** The metadata the renderer carries over from a file: what a render of it into its own container keeps. */
AudioMetadata metadataOf (const juce::MemoryBlock& file)
{
    // Either kind of metadata is enough, as a file may bring chunks or comments. Finding neither
    // is a failure, because the seed made from the result would otherwise look like a plain file
    // and nobody would notice.
    juce::String error;
    const auto input = InputFile::open (InputBytes::fromMemory (file.getData(), file.getSize()), {}, error);
    if (input == nullptr || (input->metadata.chunks.empty() && input->metadata.comments.empty()))
        fail ("no metadata read from a seed" + (error.isEmpty() ? juce::String() : ": " + error));
    return input->metadata;
}

// Returns the position of the chunk's four-byte id, so its size field is at + 4 and its contents
// start at + 8. It searches byte by byte and does not walk the chunks: the first match wins, even
// inside another chunk's contents.
juce::int64 find (const juce::MemoryBlock& bytes, const char* id)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    // The search starts after the 12 bytes of the RIFF or FORM header. The bound leaves room for
    // an id and its size, and adding to i instead of subtracting from the size avoids wrapping
    // round on a very short block.
    for (size_t i = 12; i + 8 <= bytes.getSize(); ++i)
        if (std::memcmp (data + i, id, 4) == 0)
            return (juce::int64)i;
    fail (juce::String ("no ") + id + " chunk in a seed");
    return -1;
}

// Overwrites four bytes in place and checks no bounds, so position + 4 must not pass the end of
// the block. The value 0x7ffff000 is stored as 00 f0 ff 7f, or as 7f ff f0 00 when bigEndian is
// true.
void put32 (juce::MemoryBlock& bytes, juce::int64 position, std::uint32_t value, bool bigEndian = false)
{
    auto* p = static_cast<std::uint8_t*> (bytes.getData()) + position;
    for (int i = 0; i < 4; ++i)
        p[i] = (std::uint8_t) (value >> (bigEndian ? 24 - 8 * i : 8 * i));
}

// Copies the first length bytes and leaves the header's sizes as they were, which is what makes
// the result a truncated file. The length must not exceed the block's size.
juce::MemoryBlock cut (const juce::MemoryBlock& bytes, juce::int64 length)
{
    return juce::MemoryBlock (bytes.getData(), (size_t)length);
}

// Begins the names of the seeds made in the loops below, so it has to differ between containers or
// their files would replace each other.
juce::String containerText (AudioContainer container)
{
    return AudioEncoder::containerName (container).toLowerCase();
}

void writeInputSeeds()
{
    const AudioContainer containers[] = {AudioContainer::wav, AudioContainer::aiff, AudioContainer::flac};
    struct SampleFormat
    {
        int bits;
        bool isFloat;
    };
    // One list serves all containers; AudioEncoder::supports sorts out the pairs that do not
    // exist.
    const SampleFormat formats[] = {{8, false},  {12, false}, {16, false}, {20, false},
                                    {24, false}, {32, false}, {32, true}};
    // Short on purpose for a seed: 64 stereo frames of 24 bits are 384 bytes of audio.
    constexpr int frames = 64;

    // Every container, sample format and channel count the renderer reads and writes.
    for (auto container : containers)
        for (const auto& format : formats)
            for (int channels = 1; channels <= 2; ++channels)
            {
                if (!AudioEncoder::supports (container, format.bits, format.isFloat))
                    continue;
                // The f keeps 32-bit float apart from 32-bit integer in the name: stereo ends in
                // -32f-2ch for one and -32-2ch for the other.
                save ("input",
                      containerText (container) + "-" + juce::String (format.bits) +
                          (format.isFloat ? "f" : "") + "-" + juce::String (channels) + "ch",
                      encode ({container, 48000.0, channels, format.bits, format.isFloat, frames}));
            }

    // Every common rate from the lowest to the highest the renderer takes.
    for (double rate : {22050.0, 44100.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0})
        for (auto container : containers)
            save ("input", containerText (container) + "-16-2ch-" + juce::String ((int)rate),
                  encode ({container, rate, 2, 16, false, frames}));

    // RF64, as the renderer writes past 4 GiB.
    save ("input", "rf64-16-2ch", encode ({AudioContainer::wav, 48000.0, 2, 16, false, frames}, {}, 0));
    // A limit of 0 is below any file's size, so 64 frames, here 256 bytes of audio, are enough to
    // get RF64.
    save ("input", "rf64-32f-1ch", encode ({AudioContainer::wav, 48000.0, 1, 32, true, frames}, {}, 0));

    // Streamed WAVs: the sizes a writer to a pipe leaves, 0xFFFFFFFF (most) and 0x7FFFF000 (sox).
    for (std::uint32_t placeholder : {0xffffffffu, 0x7ffff000u})
    {
        auto wav = encode ({AudioContainer::wav, 48000.0, 1, 16, false, 256});
        // The RIFF size at byte 4 counts all but the first 8 bytes, which is 36 more than the data
        // size with a plain 44-byte header: 0x7ffff024 here. The other placeholder goes in
        // unchanged, because adding 36 to 0xffffffff would wrap round to 35.
        put32 (wav, 4, placeholder == 0xffffffffu ? placeholder : placeholder + 36);
        // The data size now claims far more than the 512 bytes of audio that follow, so a reader
        // has to take the length from the end of the bytes.
        put32 (wav, find (wav, "data") + 4, placeholder);
        save ("input", "wav-streamed-" + juce::String::toHexString ((juce::int64)placeholder), wav);
    }

    // Metadata through both writers: what the renderer carries from input to output.
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    juce::StringPairArray wavInfo;
    wavInfo.set (juce::WavAudioFormat::riffInfoArtist, "Ana Ruiz");
    wavInfo.set (juce::WavAudioFormat::riffInfoTitle, "Take 3");
    wavInfo.set (juce::WavAudioFormat::bwavDescription, "desk mix");
    wavInfo.set (juce::WavAudioFormat::bwavOriginator, "Trivelle");
    wavInfo.set (juce::WavAudioFormat::bwavTimeReference, "4800");
    wavInfo.set (juce::WavAudioFormat::bwavCodingHistory, "A=PCM,F=48000,W=24,M=stereo");
    juce::StringPairArray wavCues;
    // The first entry spells out its type, and the other braces take theirs from it. Entries are
    // numbered from 0 and each count must match them. The cues lie at frames 10 and 40, and the
    // region runs 20 frames from cue 1, to frame 30, all within the 64 frames of audio.
    for (const auto& [key, value] : {std::pair<const char*, const char*>{"NumCuePoints", "2"},
                                     {"Cue0Identifier", "1"},
                                     {"Cue0Offset", "10"},
                                     {"Cue1Identifier", "2"},
                                     {"Cue1Offset", "40"},
                                     {"NumCueLabels", "1"},
                                     {"CueLabel0Identifier", "1"},
                                     {"CueLabel0Text", "verse"},
                                     {"NumCueNotes", "1"},
                                     {"CueNote0Identifier", "2"},
                                     {"CueNote0Text", "mixed by Ana"},
                                     {"NumCueRegions", "1"},
                                     {"CueRegion0Identifier", "1"},
                                     {"CueRegion0SampleLength", "20"},
                                     {"CueRegion0Text", "chorus"}})
        wavCues.set (key, value);
    juce::StringPairArray wavLoops;
    // The loop from frame 8 to frame 56 also stays within the 64 frames.
    for (const auto& [key, value] : {std::pair<const char*, const char*>{"MidiUnityNote", "60"},
                                     {"NumSampleLoops", "1"},
                                     {"Loop0Type", "0"},
                                     {"Loop0Start", "8"},
                                     {"Loop0End", "56"},
                                     {"LowNote", "0"},
                                     {"HighNote", "127"}})
        wavLoops.set (key, value);
    wavLoops.set (juce::WavAudioFormat::acidTempo, "120");
    wavLoops.set (juce::WavAudioFormat::acidBeats, "4");
    wavLoops.set (juce::WavAudioFormat::acidRootNote, "60");
    wavLoops.set (juce::WavAudioFormat::ISRC, "GBAYE0000001");
    juce::StringPairArray wavXml;
    wavXml.set (juce::WavAudioFormat::aswgProject, "Trivelle");
    wavXml.set (juce::WavAudioFormat::aswgArtist, "Ana Ruiz");
    wavXml.set (juce::WavAudioFormat::tracktionLoopInfo, "<LOOPINFO numBeats=\"4\"/>");
    save ("input", "wav-framework-info-bext", frameworkFile (wav, 2, 64, 48000.0, 24, wavInfo));
    save ("input", "wav-framework-cues", frameworkFile (wav, 2, 64, 48000.0, 16, wavCues));
    save ("input", "wav-framework-loops-acid", frameworkFile (wav, 1, 64, 44100.0, 16, wavLoops));
    save ("input", "wav-framework-ixml", frameworkFile (wav, 1, 64, 44100.0, 32, wavXml));
    // The same metadata takes a second route: the framework writes it, InputFile reads it back,
    // and the renderer's encoder writes it again around fresh audio. The seed above keeps the
    // framework's layout, this one has the renderer's.
    save ("input", "wav-info-bext",
          encode ({AudioContainer::wav, 48000.0, 2, 24, false, frames},
                  metadataOf (frameworkFile (wav, 2, 64, 48000.0, 24, wavInfo))));
    // The source has the same length and rate as the new file, so the cue positions keep their
    // meaning.
    save ("input", "wav-cues",
          encode ({AudioContainer::wav, 48000.0, 1, 16, false, frames},
                  metadataOf (frameworkFile (wav, 1, 64, 48000.0, 16, wavCues))));

    juce::StringPairArray aiffMarkers;
    for (const auto& [key, value] : {std::pair<const char*, const char*>{"NumCueNotes", "1"},
                                     {"CueNote0Identifier", "1"},
                                     {"CueNote0Text", "mixed by Ana"},
                                     {"NumCuePoints", "1"},
                                     {"NumCueLabels", "1"},
                                     {"Cue0Identifier", "1"},
                                     {"Cue0Offset", "10"},
                                     {"CueLabel0Identifier", "1"},
                                     {"CueLabel0Text", "verse"},
                                     {"MidiUnityNote", "60"},
                                     {"NumSampleLoops", "1"},
                                     {"Loop0Start", "8"},
                                     {"Loop0End", "56"}})
        aiffMarkers.set (key, value);
    aiffMarkers.set (juce::AiffAudioFormat::appleBeats, "4");
    aiffMarkers.set (juce::AiffAudioFormat::appleTag, "Loop");
    save ("input", "aiff-framework-markers", frameworkFile (aiff, 2, 64, 48000.0, 24, aiffMarkers));
    save ("input", "aiff-markers",
          encode ({AudioContainer::aiff, 48000.0, 2, 16, false, frames},
                  metadataOf (frameworkFile (aiff, 2, 64, 48000.0, 24, aiffMarkers))));

    AudioMetadata comments;
    comments.comments = {"ARTIST=Ana Ruiz", "TITLE=Take 3"};
    save ("input", "flac-comments", encode ({AudioContainer::flac, 48000.0, 2, 16, false, 4800}, comments));
    save ("input", "flac-framework", frameworkFile (flac, 2, 64, 44100.0, 24));
    // Ogg Vorbis is not among the containers above, so its seeds come from the framework's writer
    // alone. The last argument is an index into the format's list of quality settings.
    save ("input", "ogg-framework-1ch", frameworkFile (ogg, 1, 2048, 44100.0, 16, {}, 2));
    save ("input", "ogg-framework-2ch", frameworkFile (ogg, 2, 2048, 48000.0, 16, {}, 4));

    // The bad files of the render tests: not audio, too many channels, a rate too low, no audio, no
    // bytes, audio that ends before the header says, a header alone.
    save ("input", "bad-text", juce::MemoryBlock ("this is not a sound\n", 20));
    save ("input", "bad-empty", {});
    save ("input", "bad-wav-3ch", frameworkFile (wav, 3, 64, 48000.0, 24));
    save ("input", "bad-wav-6ch", frameworkFile (wav, 6, 16, 48000.0, 16));
    // Below 22050 Hz, the lowest rate in the loop above.
    save ("input", "bad-wav-16000", encode ({AudioContainer::wav, 16000.0, 1, 16, false, frames}));
    // Complete files whose headers declare no frames, unlike the header-only seed below, whose
    // header still promises audio.
    save ("input", "bad-wav-no-audio", encode ({AudioContainer::wav, 48000.0, 2, 24, false, 0}));
    save ("input", "bad-aiff-no-audio", encode ({AudioContainer::aiff, 48000.0, 2, 24, false, 0}));
    const auto wav256 = encode ({AudioContainer::wav, 48000.0, 1, 16, false, 256});
    // Skips the id and size of the data chunk, so this is the position of the first sample.
    const auto wavData = find (wav256, "data") + 8;
    // Keeps 257 of the 512 bytes of audio: 128 whole frames and one byte of the next, so the cut
    // falls inside a sample.
    save ("input", "bad-wav-cut-in-data", cut (wav256, wavData + 128 * 2 + 1));
    save ("input", "bad-wav-header-only", cut (wav256, wavData));
    const auto aiff256 = encode ({AudioContainer::aiff, 48000.0, 1, 16, false, 256});
    // The audio of an SSND chunk starts 16 bytes after its id: 8 for id and size, then 8 for the
    // offset and block size fields. This cut keeps exactly 128 of 256 frames and so ends between
    // samples, unlike the WAV one.
    save ("input", "bad-aiff-cut-in-data", cut (aiff256, find (aiff256, "SSND") + 16 + 128 * 2));
    const auto flac4800 = encode ({AudioContainer::flac, 48000.0, 1, 16, false, 4800});
    save ("input", "bad-flac-cut", cut (flac4800, (juce::int64)flac4800.getSize() / 2));
}

//==============================================================================
// States: what the plug-in saves after a host set its parameters, through the framework's interface.
void setParameter (juce::AudioProcessor& plugin, const juce::String& id, float value)
{
    // Looks the parameter up by its ID, as the framework's interface gives only a plain list. An
    // ID that is not found ends the program, so a renamed parameter cannot quietly leave its
    // default in the seeds.
    for (auto* parameter : plugin.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            ranged && ranged->paramID == id)
        {
            // The value comes in the parameter's own units, such as 12.3 for highcut, while the
            // host interface takes 0 to 1.
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));
            return;
        }
    fail ("the plug-in has no parameter " + id);
}

// Four settings at three zooms give 12 states, each saved alone and with a trailer. Each setting
// adds one state without a zoom to both corpora, and the first adds the damaged trailers.
void writeStateSeeds()
{
    struct Settings
    {
        const char* name;
        float highCut, mix, bypass;
    };
    const Settings settings[] = {{"default", 17.8f, 45.0f, 0.0f},
                                 {"lowest", 10.0f, 0.0f, 0.0f},
                                 {"highest-bypassed", 20.0f, 100.0f, 1.0f},
                                 {"between", 12.3f, 67.0f, 0.0f}};
    // The loop variable must stay a reference: its address is compared with the start of the array
    // further down to recognise the first settings.
    for (const auto& s : settings)
        for (int zoom : {100, 150, 200})
        {
            // A new instance for each combination, so nothing carries over from the previous one.
            std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
            setParameter (*plugin, "highcut", s.highCut);
            setParameter (*plugin, "mix", s.mix);
            setParameter (*plugin, "bypass", s.bypass);

            // The zoom is no parameter: it arrives with a state, as when a project is reopened.
            juce::MemoryBlock state;
            plugin->getStateInformation (state);
            auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int)state.getSize());
            // Checked before the edit, since setAttribute would add a missing attribute and hide
            // that the plug-in no longer saves it under this name.
            if (xml == nullptr || !xml->hasAttribute ("editorZoom"))
                fail ("the plug-in's state is not XML with the editor's zoom");
            xml->setAttribute ("editorZoom", zoom);
            juce::AudioProcessor::copyXmlToBinary (*xml, state);
            // The edited state goes through the plug-in and is saved again, so the seed is the
            // plug-in's own output and not the XML edited here.
            plugin->setStateInformation (state.getData(), (int)state.getSize());
            plugin->getStateInformation (state);
            save ("state", juce::String (s.name) + "-zoom" + juce::String (zoom), state);

            // As the VST3 client saves it, with its trailer holding the host's bypass.
            const auto* bytes = static_cast<const unsigned char*> (state.getData());
            const std::vector<unsigned char> pluginData (bytes, bytes + state.getSize());
            // The flag for the trailer is true at zoom 150 alone and does not follow the plug-in's
            // own bypass. The seeds thus include states where the two disagree, such as
            // default-zoom150, with 0 inside and true in the trailer.
            const auto chunk = trivelle::test::DamagedTrailers::withTrailer (
                pluginData, trivelle::test::DamagedTrailers::wellFormedPrivateData (zoom == 150));
            save ("vst3-state", juce::String (s.name) + "-zoom" + juce::String (zoom),
                  juce::MemoryBlock (chunk.data(), chunk.size()));

            // The same settings as saved before the zoom existed, alone and as a VST3 chunk.
            if (zoom == 100)
            {
                // From here state is overwritten, so this has to follow the two saves above. One
                // zoom is enough, as the attribute is removed and the name does not contain it.
                xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int)state.getSize());
                xml->removeAttribute ("editorZoom");
                juce::AudioProcessor::copyXmlToBinary (*xml, state);
                save ("state", juce::String (s.name) + "-without-zoom", state);
                save ("vst3-state", juce::String (s.name) + "-without-zoom-or-trailer", state);
            }

            // Trailers damaged in every way the client's reading must refuse, for the first settings.
            if (&s == settings && zoom == 200)
                for (const auto& damaged : trivelle::test::DamagedTrailers::make (chunk, 0, 1))
                    save ("vst3-state", "damaged-" + juce::String (written),
                          juce::MemoryBlock (damaged.bytes.data(), damaged.bytes.size()));
        }
}

//==============================================================================
void writeOptionSeeds()
{
    const std::vector<std::vector<const char*>> commandLines = {
        {"in.wav"},
        {"-o", "out.wav", "in.wav"},
        {"--highcut", "12.3", "--mix", "45.5", "--block", "256", "-j", "2", "--format", "pcm16",
         "--no-dither", "--no-clip-warning", "--allow-truncated", "-q", "in.wav"},
        {"--mix=50", "-j1", "-oout.flac", "--format=float32", "a.wav"},
        {"--bypass", "--format", "pcm24", "-o", "/tmp", "a.wav", "b.aiff", "c.flac"},
        {"-", "-o", "-"},
        {"--", "-odd.wav", "--mix"},
        {"--help"},
        {"--version"},
        {},
        {"-o", "demo-folder"},
        // Refused, as in the render tests.
        {"--highcut", "20.5", "in.wav"},
        {"--highcut", "12k", "in.wav"},
        {"--mix", "-1", "in.wav"},
        {"--block", "0", "in.wav"},
        {"-j", "0", "in.wav"},
        {"--format", "mp3", "in.wav"},
        {"in.wav", "--mix"},
        {"--wet", "in.wav"},
        {"-"},
        {"-o", "x.wav", "-", "-"},
        {"-o", "-", "a.wav", "a.wav"},
        {"--bypass=1", "in.wav"},
    };
    // The index follows the order of the list, so a command line inserted in the middle renames
    // the seeds after it.
    int index = 0;
    for (const auto& arguments : commandLines)
    {
        juce::MemoryBlock bytes;
        // The + 1 includes the terminating zero, which marks where an argument ends: the three
        // arguments -, -o and - take 2 + 3 + 2 = 7 bytes.
        for (const auto* argument : arguments)
            bytes.append (argument, std::strlen (argument) + 1);
        save ("options", "command-line-" + juce::String (index++).paddedLeft ('0', 2), bytes);
    }
}
} // namespace

// Returns 2 for wrong usage and 0 once all three writers are through; a seed that cannot be made
// or written exits with 1.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: trivelle_fuzz_seeds FOLDER\n");
        return 2;
    }
    // Lives until main returns, so the framework is running whenever writeStateSeeds creates or
    // destroys a plug-in.
    juce::ScopedJuceInitialiser_GUI initialiser;
    // A relative argument is taken from the working directory; an absolute one is used as it is.
    folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    writeInputSeeds();
    writeStateSeeds();
    writeOptionSeeds();
    std::printf ("trivelle_fuzz_seeds: %d seeds in %s\n", written, folder.getFullPathName().toRawUTF8());
    return 0;
}
