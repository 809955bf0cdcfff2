// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target "vst3-state": any bytes as the VST3 plug-in's state chunk, handed to the built VST3 (the one
// of this sanitizer tree) the way a host restores a project: IComponent::setState through the
// framework's VST3 client, which splits off its trailer (the host bypass, "JUCEPrivateData") and passes
// the rest to the plug-in. No framework code is compiled into this program; all of it runs inside the
// plug-in.
//
// Before each input the component is put back into the state it started in, so that an input's effect
// does not depend on the ones before it. Afterwards the chunk it saves must hold a trailer around the
// plug-in's framing and a zoom the editor offers, and must restore to itself from the first state (so
// that the client refusing its own chunk shows).
#include "FuzzSupport.h"

#include "hosting/Vst3ChunkHost.h"
#include "support/DamagedTrailers.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using trivelle::fuzz::require;
using Bytes = std::vector<unsigned char>;

trivelle::test::Vst3ChunkHost* host = nullptr;
Bytes initialState;

/** The plug-in's own state inside a chunk its client wrote: the framework's framing around XML text. */
std::string pluginText (const Bytes& chunk)
{
    const auto pluginData = trivelle::test::DamagedTrailers::pluginData (chunk);
    require (pluginData.size() > 9 && std::memcmp (pluginData.data(), "VC2!", 4) == 0,
             "the saved chunk does not hold a trailer after the plug-in's framed state");
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i)
        length = length << 8 | pluginData[static_cast<size_t> (4 + i)];
    require (length + 9 == pluginData.size() && pluginData[8 + length] == 0,
             "the plug-in's framing in the saved chunk is not whole");
    return std::string (reinterpret_cast<const char*> (chunk.data()) + 8, length);
}

void requireZoomChoice (const std::string& text)
{
    const std::string attribute = " editorZoom=\"";
    const auto at = text.find (attribute);
    require (at != std::string::npos, "the saved state has no zoom");
    const auto value = text.substr (at + attribute.size(), 4);
    require (value == "100\"" || value == "150\"" || value == "200\"",
             "the saved zoom is not one of the editor's choices");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    host = new trivelle::test::Vst3ChunkHost (TRIVELLE_VST3_BUNDLE);
    require (host->ok(), "cannot load the built VST3 (build the target Trivelle_VST3)");
    initialState = host->getState();
    requireZoomChoice (pluginText (initialState));
    // libFuzzer ends with exit(): the component must go before the plug-in's own statics, which were made
    // while it was loaded and saved, so its handler is registered after them.
    std::atexit ([] { delete host; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    host->setState (initialState);
    require (host->getState() == initialState, "the component does not return to its first state");

    host->setState (data, size);
    const auto saved = host->getState();
    requireZoomChoice (pluginText (saved));

    // What was saved restores to itself, as when the project is opened again.
    host->setState (initialState);
    require (host->setState (saved), "the component refuses the chunk it saved");
    require (host->getState() == saved, "a saved chunk does not restore to itself");
    return 0;
}
