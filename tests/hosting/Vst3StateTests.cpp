// SPDX-License-Identifier: GPL-3.0-or-later
// The built VST3's state reading, driven as a host restores a project: chunks with a damaged trailer
// change nothing and read nothing outside the chunk (the sanitizer run repeats this), and chunks as the
// plug-in writes them still load.
#include "Vst3ChunkHost.h"
#include "support/DamagedTrailers.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using trivelle::test::DamagedTrailers;
using trivelle::test::Vst3ChunkHost;

namespace
{
using Bytes = std::vector<unsigned char>;

/** The plug-in's data is the framework's XML layout: magic, text length, text, a terminating zero. */
std::string xmlOf (const Bytes& pluginData)
{
    if (pluginData.size() < 9)
        return {};
    return std::string (pluginData.begin() + 8, pluginData.end() - 1);
}

Bytes pluginDataWithXml (const Bytes& like, const std::string& xml)
{
    Bytes data (like.begin(), like.begin() + 4);
    const auto length = static_cast<std::uint32_t> (xml.size());
    for (int i = 0; i < 4; ++i)
        data.push_back (static_cast<unsigned char> (length >> (8 * i)));
    data.insert (data.end(), xml.begin(), xml.end());
    data.push_back (0);
    return data;
}

class Vst3State : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (host.ok()) << host.error();
        before = host.getState();
        const auto data = DamagedTrailers::pluginData (before);
        ASSERT_FALSE (data.empty()) << "the plug-in's chunk has no trailer";
        privateData.assign (before.begin() + static_cast<std::ptrdiff_t> (data.size() + 8),
                            before.end() - 23);

        // Another state, as a project would hold it: Mix at 80 %, the editor at 200 %.
        auto xml = xmlOf (data);
        xml = std::regex_replace (xml, std::regex ("editorZoom=\"[0-9]+\""), "editorZoom=\"200\"");
        xml =
            std::regex_replace (xml, std::regex ("id=\"mix\" value=\"[^\"]*\""), "id=\"mix\" value=\"80.0\"");
        ASSERT_NE (xml, xmlOf (data));
        ASSERT_TRUE (
            host.setState (DamagedTrailers::withTrailer (pluginDataWithXml (data, xml), privateData)));
        // As the plug-in writes it back (the values in its own number format).
        saved = host.getState();
        const auto savedXml = xmlOf (DamagedTrailers::pluginData (saved));
        ASSERT_NE (savedXml.find ("editorZoom=\"200\""), std::string::npos) << savedXml;
        ASSERT_TRUE (std::regex_search (savedXml, std::regex ("id=\"mix\" value=\"80\\.0"))) << savedXml;
        host.setState (before);
    }

    Vst3ChunkHost host{TRIVELLE_VST3_BUNDLE};
    Bytes before, privateData, saved;
};

TEST_F (Vst3State, ChunksAsTheClientWritesThemLoad)
{
    host.setState (saved);
    host.setState (before);
    ASSERT_EQ (host.getState(), before);

    const auto data = DamagedTrailers::pluginData (saved);
    auto endingWith = [&] (const std::string& tail)
    {
        auto chunk = data;
        chunk.insert (chunk.end(), tail.begin(), tail.end());
        return chunk;
    };
    // What the client saves back of a chunk that keeps the host's bypass: the same, where it keeps one.
    auto withBypass = [&] (bool bypass)
    { return DamagedTrailers::withTrailer (data, DamagedTrailers::wellFormedPrivateData (bypass)); };
    auto savedWithBypass = [&] (bool bypass) { return privateData.empty() ? saved : withBypass (bypass); };

    struct Case
    {
        const char* what;
        Bytes chunk, after;
    };
    const Case cases[] = {
        {"as the plug-in wrote it", saved, saved},
        {"without a trailer, as saved before the client had one", data, saved},
        {"ending with part of the identifier", endingWith ("PrivateData"), saved},
        {"the host's bypass off", withBypass (false), savedWithBypass (false)},
        {"the host's bypass on", withBypass (true), savedWithBypass (true)},
        // Nothing of the plug-in's to load: the state stays.
        {"a trailer alone", DamagedTrailers::withTrailer ({}, privateData), before},
        {"empty", {}, before},
    };
    for (const auto& c : cases)
    {
        host.setState (c.chunk);
        EXPECT_EQ (host.getState(), c.after) << c.what;
        host.setState (before);
    }
}

TEST_F (Vst3State, DamagedTrailersChangeNothing)
{
    const auto data = DamagedTrailers::pluginData (saved);
    // The chunk as this plug-in's client writes it, and as a client that keeps the host's bypass does.
    for (const auto& valid :
         {saved, DamagedTrailers::withTrailer (data, DamagedTrailers::wellFormedPrivateData (false))})
    {
        // Undamaged, it loads: every copy that changes nothing below was refused.
        host.setState (valid);
        ASSERT_EQ (DamagedTrailers::pluginData (host.getState()), data);
        host.setState (before);

        const auto chunks = DamagedTrailers::make (valid, 4000, 11);
        int changed = 0, restoredWhole = 0;
        for (const auto& chunk : chunks)
        {
            host.setState (chunk.bytes);
            const auto after = host.getState();
            if (after == before)
                continue;
            // Without the identifier nothing marks a trailer, and the plug-in may read its whole data back.
            if (!chunk.identifierIntact && after == saved)
            {
                ++restoredWhole;
                host.setState (before);
                continue;
            }
            if (++changed <= 5)
                ADD_FAILURE() << chunk.what << " changed the state";
            host.setState (before);
        }
        EXPECT_EQ (changed, 0) << "of " << chunks.size();
        EXPECT_GT (restoredWhole, 0);
    }
}
} // namespace
