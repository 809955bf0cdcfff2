// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace trivelle::test
{
/** The smallest VST3 host that reaches a plug-in's state reading: it loads a built .vst3 bundle through
    its module entry and factory, makes the audio component, and hands it state chunks the way a host
    restores a project (IComponent::setState with a sizeable memory stream), or asks for its chunk.

    The path is the plug-in's own from the stream down (the framework's VST3 client and the processor),
    without the framework's hosting classes and without a message loop, so that one chunk costs
    microseconds: for the state tests, the sanitizer run, and fuzzing the chunk reader. One host per
    process at a time; call from one thread.
*/
class Vst3ChunkHost
{
public:
    /** Loads the bundle and makes the component; ok() tells whether that worked, error() why not. */
    explicit Vst3ChunkHost (const std::string& bundlePath);
    ~Vst3ChunkHost();

    bool ok() const noexcept;
    const std::string& error() const noexcept;

    /** IComponent::setState with these bytes; whether the component accepted the call. */
    bool setState (const std::vector<unsigned char>& chunk);
    bool setState (const unsigned char* data, std::size_t size);

    /** IComponent::getState: the chunk the component writes now (empty on failure). */
    std::vector<unsigned char> getState();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace trivelle::test
