// SPDX-License-Identifier: GPL-3.0-or-later
// trivelle-lv2-host: the smallest LV2 host that runs the built plug-in the way a DAW does, at a block
// size of our choosing, so that the plug-in's cost per block can be measured (perf, callgrind) without a
// DAW's own cost in the figures. It offers what JUCE's LV2 client requires (URID map and unmap, options
// with the block lengths and the sample rate, bounded block length), connects the audio, control and atom
// ports, and runs a stereo programme-like signal through in blocks of a fixed size.
//
// Usage: trivelle-lv2-host [--block N] [--rate HZ] [--seconds S | --blocks N] [--uri URI] BUNDLE
// Prints the real-time factor (seconds of audio per second of this thread's CPU time, so that other
// programs on a busy machine count less) and a checksum of the output.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
// Parses the command line, loads one bundle through lilv, instantiates the plug-in, connects its
// ports once and then pushes a prepared signal through those same buffers block by block. Only the
// block loop sits between the two clock readings; loading, signal synthesis and the checksum stay
// outside. The plug-in is given pointers to the URID table, options, control values and buffers
// held in main, so these have to stay in place until the instance is freed.
constexpr const char* defaultUri = "https://trivelle.quillmont.audio/plugins/trivelle";

/** The host's URID table: a URI gets the next number the first time it is seen. */
struct UridTable
{
    // The two containers mirror each other: ids finds the number for a URI, and uris holds that
    // URI at index number - 1.
    std::unordered_map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;

    // Numbers come from the size of the list after the append, so the first URI gets 1 and 0 is
    // left free, which LV2 reserves to mean no URID. A repeated URI returns its earlier number.
    LV2_URID map (const char* uri)
    {
        const auto found = ids.find (uri);
        if (found != ids.end())
            return found->second;
        uris.emplace_back (uri);
        return ids[uri] = (LV2_URID)uris.size();
    }

    // The range check turns 0 and numbers not yet handed out into null; id 1 reads uris[0].
    const char* unmap (LV2_URID id) const
    {
        return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
    }
};

// The defaults make 10 s at 48000 Hz in blocks of 64, which is 7500 blocks.
struct Options
{
    int block = 64;
    double rate = 48000.0;
    double seconds = 10.0;
    long blocks = 0; // when set, the number of blocks instead of seconds
    std::string uri = defaultUri;
    std::string bundle;
};

// Exits with status 2, so callers can tell a bad command line from the status 1 that main returns
// for plug-in problems. Being noreturn, it lets parseOptions carry on without handling a failed
// check.
[[noreturn]] void usage (const char* message)
{
    std::fprintf (stderr,
                  "trivelle-lv2-host: %s\n"
                  "usage: trivelle-lv2-host [--block N] [--rate HZ] [--seconds S | --blocks N] [--uri URI] "
                  "BUNDLE\n",
                  message);
    std::exit (2);
}

// Later arguments override earlier ones, including a second bundle path. The limits are checked
// once, after the loop, so the order of the options does not matter.
Options parseOptions (int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Steps i on to the value it returns, so the loop does not then read that value as an
        // option or a bundle. It must be called once per option.
        const auto value = [&]
        {
            if (i + 1 >= argc)
                usage ((arg + " needs a value").c_str());
            return std::string (argv[++i]);
        };
        if (arg == "--block")
            options.block = std::atoi (value().c_str());
        else if (arg == "--rate")
            options.rate = std::atof (value().c_str());
        else if (arg == "--seconds")
            options.seconds = std::atof (value().c_str());
        else if (arg == "--blocks")
            options.blocks = std::atol (value().c_str());
        else if (arg == "--uri")
            options.uri = value();
        else if (!arg.empty() && arg[0] == '-')
            usage (("unknown option " + arg).c_str());
        else
            options.bundle = arg;
    }
    if (options.bundle.empty())
        usage ("no bundle given");
    // The ranges for rate and seconds are written as negated conditions so that NaN, which fails
    // each comparison, is refused too. Text that is not a number reads as 0, which block, rate and
    // seconds reject. At 48000 Hz and 64 samples, the hour allows up to 2,700,000 blocks. The
    // product is taken in double so that a large block count cannot overflow.
    if (options.block < 1 || options.block > 65536 || !(options.rate >= 8000.0 && options.rate <= 768000.0) ||
        !(options.seconds > 0.0 && options.seconds <= 3600.0) || options.blocks < 0 ||
        (double)options.blocks * options.block > 3600.0 * options.rate)
        usage ("block must be 1 .. 65536, rate 8000 .. 768000 Hz, at most an hour of audio");
    return options;
}

/** Two tones, a slow swell and a little noise per channel, like the benchmark's programme. */
void makeSignal (std::vector<float>& left, std::vector<float>& right, double rate)
{
    // A fixed starting value gives the same noise on each run, which keeps the output checksums
    // comparable.
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        const double t = (double)i / rate;
        // Swings between 0 and 1 twice a second and scales only the higher tone.
        const double swell = 0.5 + 0.5 * std::sin (2.0 * M_PI * 2.0 * t);
        noise = noise * 1664525u + 1013904223u;
        // The top 24 bits map to -1 up to just below 1, then shrink to 0.03. With the tones at
        // 0.25 and 0.12, a sample stays within about 0.40.
        const double n = 0.03 * ((double)(noise >> 8) / 8388608.0 - 1.0);
        left[i] = (float)(0.25 * std::sin (2.0 * M_PI * 55.0 * t) +
                          0.12 * swell * std::sin (2.0 * M_PI * 440.0 * t) + n);
        // The right channel differs in its upper tone, 443 Hz against 440, and takes the noise
        // with its sign flipped, so the two channels are not identical.
        right[i] = (float)(0.25 * std::sin (2.0 * M_PI * 55.0 * t) +
                           0.12 * swell * std::sin (2.0 * M_PI * 443.0 * t) - n);
    }
}

// Kept out of line, so that a profiler can count exactly the blocks (callgrind --toggle-collect).
__attribute__ ((noinline)) void runBlocks (LilvInstance* instance, std::vector<float*>& inputs,
                                           std::vector<float*>& outputs, LV2_Atom_Sequence* eventsIn,
                                           LV2_Atom_Sequence* eventsOut, std::uint32_t eventsOutCapacity,
                                           LV2_URID sequenceType, LV2_URID chunkType,
                                           const std::vector<float>& left, const std::vector<float>& right,
                                           std::vector<float>& outLeft, std::vector<float>& outRight,
                                           int block)
{
    // Only whole blocks are run. The caller sizes the signal as a multiple of the block, so no
    // tail is left over.
    const auto total = left.size();
    for (std::size_t start = 0; start + (std::size_t)block <= total; start += (std::size_t)block)
    {
        // The ports stay connected to the same one-block buffers, so audio is copied in and out
        // around each run instead of reconnecting the ports. These copies count towards the
        // measured time.
        std::memcpy (inputs[0], left.data() + start, (std::size_t)block * sizeof (float));
        std::memcpy (inputs[1], right.data() + start, (std::size_t)block * sizeof (float));
        // A size of just the sequence body means a sequence with no events.
        eventsIn->atom.type = sequenceType;
        eventsIn->atom.size = sizeof (LV2_Atom_Sequence_Body);
        // Before a run, the output atom tells the plug-in how much room it has, as a chunk of that
        // capacity. The plug-in writes its own header over this, so it has to be set again for
        // each block.
        eventsOut->atom.type = chunkType;
        eventsOut->atom.size = eventsOutCapacity;
        lilv_instance_run (instance, (std::uint32_t)block);
        std::memcpy (outLeft.data() + start, outputs[0], (std::size_t)block * sizeof (float));
        std::memcpy (outRight.data() + start, outputs[1], (std::size_t)block * sizeof (float));
    }
}
} // namespace

// Returns 1 when the plug-in is not found, refuses to start or has unsuitable ports, and 0 after a
// completed run.
int main (int argc, char** argv)
{
    const auto options = parseOptions (argc, argv);

    std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> world (lilv_world_new(), lilv_world_free);
    std::string bundle = options.bundle;
    // LV2 bundle URIs end in a slash. back() needs a non-empty string, which parseOptions ensures.
    if (bundle.back() != '/')
        bundle += '/';
    LilvNode* bundleNode = lilv_new_file_uri (world.get(), nullptr, bundle.c_str());
    lilv_world_load_specifications (world.get());
    lilv_world_load_plugin_classes (world.get());
    // Loads the named bundle by its path instead of searching for installed plug-ins, so the build
    // under test is the one that runs.
    lilv_world_load_bundle (world.get(), bundleNode);

    LilvNode* uriNode = lilv_new_uri (world.get(), options.uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), uriNode);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "trivelle-lv2-host: no plug-in <%s> in %s\n", options.uri.c_str(),
                      bundle.c_str());
        return 1;
    }

    UridTable urids;
    // The lambdas capture nothing, so they convert to the plain C function pointers LV2 expects;
    // the table travels through the handle.
    LV2_URID_Map map{&urids, [] (LV2_URID_Map_Handle h, const char* uri)
                     { return static_cast<UridTable*> (h)->map (uri); }};
    LV2_URID_Unmap unmap{&urids, [] (LV2_URID_Unmap_Handle h, LV2_URID id)
                         { return static_cast<UridTable*> (h)->unmap (id); }};

    // Typed to match the atom types announced below, a 32-bit Int and a Float, because the options
    // hand the plug-in raw pointers to these variables.
    const std::int32_t blockLength = options.block;
    const float sampleRate = (float)options.rate;
    const LV2_URID intType = urids.map (LV2_ATOM__Int);
    const LV2_URID floatType = urids.map (LV2_ATOM__Float);
    // Minimum, maximum and nominal length are the same because runBlocks passes exactly this many
    // samples each time. The zeroed last entry ends the list.
    const LV2_Options_Option hostOptions[] = {
        {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (blockLength), intType,
         &blockLength},
        {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (blockLength), intType,
         &blockLength},
        {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (blockLength), intType,
         &blockLength},
        {LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (sampleRate), floatType,
         &sampleRate},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};

    const LV2_Feature mapFeature{LV2_URID__map, &map};
    const LV2_Feature unmapFeature{LV2_URID__unmap, &unmap};
    const LV2_Feature optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (hostOptions)};
    // Carries no data: its presence in the null-terminated list is the whole message.
    const LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature* features[] = {&mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr};

    LilvInstance* instance = lilv_plugin_instantiate (plugin, options.rate, features);
    if (instance == nullptr)
    {
        std::fprintf (stderr, "trivelle-lv2-host: the plug-in refused to instantiate\n");
        return 1;
    }

    // Ports: audio buffers of one block, controls at their defaults, an empty event sequence in and room
    // for the plug-in's events out.
    LilvNode* audioClass = lilv_new_uri (world.get(), LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri (world.get(), LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri (world.get(), LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri (world.get(), LV2_CORE__InputPort);

    const auto numPorts = lilv_plugin_get_num_ports (plugin);
    std::vector<std::vector<float>> audio;
    audio.reserve (numPorts);
    // Sized for all the ports up front, because ports keep pointers into it and growing it would
    // move the values.
    std::vector<float> controls (numPorts, 0.0f);
    std::vector<float*> audioInputs, audioOutputs;
    constexpr std::uint32_t eventsCapacity = 65536;
    // 64-bit elements give the 8-byte alignment that atoms need; 65536 / 8 makes 8192 of them.
    // They start zeroed, which also leaves the input sequence's time unit at 0, meaning audio
    // frames.
    std::vector<std::uint64_t> eventsInStorage (eventsCapacity / 8), eventsOutStorage (eventsCapacity / 8);
    auto* eventsIn = reinterpret_cast<LV2_Atom_Sequence*> (eventsInStorage.data());
    auto* eventsOut = reinterpret_cast<LV2_Atom_Sequence*> (eventsOutStorage.data());
    // An atom's size leaves out its own 8-byte header, so 65528 bytes remain for the body.
    const auto eventsOutCapacity = (std::uint32_t) (eventsCapacity - sizeof (LV2_Atom));

    for (std::uint32_t p = 0; p < numPorts; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
        const bool isInput = lilv_port_is_a (plugin, port, inputClass);
        if (lilv_port_is_a (plugin, port, audioClass))
        {
            // Ports are visited by index, so the first audio input or output becomes element 0,
            // which runBlocks treats as left.
            audio.emplace_back ((std::size_t)options.block, 0.0f);
            (isInput ? audioInputs : audioOutputs).push_back (audio.back().data());
            lilv_instance_connect_port (instance, p, audio.back().data());
        }
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            LilvNode* defaultValue = nullptr;
            // A port without a default leaves the node null and starts at 0. Control outputs also
            // get a slot here, as somewhere to write.
            lilv_port_get_range (plugin, port, &defaultValue, nullptr, nullptr);
            controls[p] = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
            lilv_node_free (defaultValue);
            lilv_instance_connect_port (instance, p, &controls[p]);
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            // Atom inputs share one empty sequence and atom outputs share one buffer; the events
            // written there are not read.
            lilv_instance_connect_port (instance, p, isInput ? (void*)eventsIn : (void*)eventsOut);
        }
        else
        {
            std::fprintf (stderr, "trivelle-lv2-host: port %u is of a kind this host does not offer\n", p);
            return 1;
        }
    }
    // runBlocks uses elements 0 and 1 without checking, so other channel counts have to stop here.
    if (audioInputs.size() != 2 || audioOutputs.size() != 2)
    {
        std::fprintf (stderr, "trivelle-lv2-host: expected a stereo effect\n");
        return 1;
    }

    // A block count takes precedence over seconds. Otherwise the length is rounded up to whole
    // blocks: 1 s at 44100 Hz in blocks of 64 is 689.06, so 690 are run.
    const auto numBlocks = options.blocks > 0
                               ? (std::size_t)options.blocks
                               : (std::size_t)std::ceil (options.seconds * options.rate / options.block);
    std::vector<float> left (numBlocks * (std::size_t)options.block), right (left.size());
    std::vector<float> outLeft (left.size()), outRight (left.size());
    makeSignal (left, right, options.rate);

    const auto threadSeconds = []
    {
        // Counts CPU time of the calling thread only, so work the plug-in does on other threads is
        // not in the figure.
        timespec now{};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double)now.tv_sec + 1.0e-9 * (double)now.tv_nsec;
    };
    // LV2 requires activation before the first run; doing it before the clock is read keeps its
    // cost out of the result.
    lilv_instance_activate (instance);
    const auto started = threadSeconds();
    runBlocks (instance, audioInputs, audioOutputs, eventsIn, eventsOut, eventsOutCapacity,
               urids.map (LV2_ATOM__Sequence), urids.map (LV2_ATOM__Chunk), left, right, outLeft, outRight,
               options.block);
    const auto elapsed = threadSeconds() - started;
    lilv_instance_deactivate (instance);

    // A checksum of the output, so that runs can be compared.
    std::uint64_t hash = 1469598103934665603ull;
    // The left channel is hashed in full before the right, and the order of samples matters.
    for (const auto* channel : {&outLeft, &outRight})
        for (const float sample : *channel)
        {
            std::uint32_t bits;
            // Hashes the exact bit pattern, so even 0.0 and -0.0 give different checksums.
            std::memcpy (&bits, &sample, sizeof bits);
            hash = (hash ^ bits) * 1099511628211ull;
        }

    // Taken from the samples actually run, not the seconds asked for. Ten seconds of audio in 0.5
    // s of CPU prints as 20.0x.
    const double audioSeconds = (double)left.size() / options.rate;
    std::printf ("blocks of %d at %.0f Hz: %zu blocks, %.3f s of audio in %.3f s of CPU, %.1fx real time, "
                 "output %016llx\n",
                 options.block, options.rate, numBlocks, audioSeconds, elapsed, audioSeconds / elapsed,
                 (unsigned long long)hash);

    // The instance goes first, while the buffers and features it points to still exist; the nodes
    // follow before the world that made them is freed on return.
    lilv_instance_free (instance);
    for (auto* node : {audioClass, controlClass, atomClass, inputClass, uriNode, bundleNode})
        lilv_node_free (node);
    return 0;
}
