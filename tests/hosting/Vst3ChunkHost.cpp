// SPDX-License-Identifier: GPL-3.0-or-later
#include "Vst3ChunkHost.h"

// The identifiers of the interfaces used here are defined in this file, the SDK's own way
// (INIT_CLASS_IID).
#define INIT_CLASS_IID
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#undef INIT_CLASS_IID

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dlfcn.h>

namespace trivelle::test
{
namespace
{
using namespace Steinberg;

/** A host's memory stream: IBStream with ISizeableStream, over a byte vector. */
class MemoryStream final : public IBStream, public ISizeableStream
{
public:
    MemoryStream() = default;
    MemoryStream (const unsigned char* data, std::size_t size)
        : bytes (data, data + size)
    {
    }

    // The two bases each carry their own FUnknown part, so each answer is cast to the exact base
    // asked for before it goes through the void pointer. A request for FUnknown itself gets the
    // IBStream side, which gives the object one identity.
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, IBStream::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            addRef();
            *obj = static_cast<IBStream*> (this);
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual (iid, ISizeableStream::iid))
        {
            addRef();
            *obj = static_cast<ISizeableStream*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // Lives on the stack of its caller; the counts only have to balance.
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override { return --references; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // The position may lie past the end after a seek or a shrink, so it is capped before the
        // subtraction, which would wrap otherwise: with 10 bytes and position 12, available is 10
        // - 10 = 0.
        const auto available = bytes.size() - std::min (bytes.size(), position);
        const auto count = numBytes > 0 ? std::min (available, static_cast<std::size_t> (numBytes)) : 0;
        if (count > 0)
            std::memcpy (buffer, bytes.data() + position, count);
        position += count;
        // A short read still returns kResultOk; the caller learns of the end from this count
        // alone, 0 when nothing is left.
        if (numBytesRead != nullptr)
            *numBytesRead = static_cast<int32> (count);
        return kResultOk;
    }
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        // Writing overwrites in place and grows the vector just as far as needed: 8 bytes at
        // position 4 end at 12, so a 10-byte stream becomes 12 long and a 20-byte one keeps its
        // size. After a seek past the end, resize fills the gap with zeros.
        const auto end = position + static_cast<std::size_t> (numBytes);
        if (end > bytes.size())
            bytes.resize (end);
        if (numBytes > 0)
            std::memcpy (bytes.data() + position, buffer, static_cast<std::size_t> (numBytes));
        position = end;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        // Any mode other than set and current counts from the end: in a 100-byte stream, pos -23
        // then gives 77.
        const auto base = mode == kIBSeekSet   ? 0
                          : mode == kIBSeekCur ? static_cast<int64> (position)
                                               : static_cast<int64> (bytes.size());
        // A target before the start is refused with the position unchanged; one past the end is
        // accepted.
        if (base + pos < 0)
            return kInvalidArgument;
        position = static_cast<std::size_t> (base + pos);
        if (result != nullptr)
            *result = static_cast<int64> (position);
        return kResultTrue;
    }
    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos == nullptr)
            return kInvalidArgument;
        *pos = static_cast<int64> (position);
        return kResultTrue;
    }
    tresult PLUGIN_API getStreamSize (int64& size) override
    {
        size = static_cast<int64> (bytes.size());
        return kResultTrue;
    }
    tresult PLUGIN_API setStreamSize (int64 size) override
    {
        if (size < 0)
            return kInvalidArgument;
        // Shrinking leaves the position where it was, and growing adds zero bytes.
        bytes.resize (static_cast<std::size_t> (size));
        return kResultTrue;
    }

    std::vector<unsigned char> bytes;

private:
    // One offset shared by reads and writes; it can exceed bytes.size().
    std::size_t position = 0;
    std::atomic<uint32> references{1};
};
} // namespace

// The pointers stay null until the constructor reaches their step, which is how the destructor
// knows what to undo.
struct Vst3ChunkHost::Impl
{
    void* module = nullptr;
    bool (*moduleExit)() = nullptr;
    IPluginFactory* factory = nullptr;
    Vst::IComponent* component = nullptr;
    // Empty as long as no loading step has failed; ok() depends on that.
    std::string problem;
};

Vst3ChunkHost::Vst3ChunkHost (const std::string& bundlePath)
    : impl (std::make_unique<Impl>())
{
    // For "/tmp/Foo.vst3" the name is "Foo.vst3" and the library
    // "/tmp/Foo.vst3/Contents/x86_64-linux/Foo.so". Without a slash, npos + 1 wraps to 0 and the
    // whole path is the name. The path must not end with a slash, as the name would be empty.
    const auto name = bundlePath.substr (bundlePath.find_last_of ('/') + 1);
    const auto library =
        bundlePath + "/Contents/x86_64-linux/" + name.substr (0, name.rfind (".vst3")) + ".so";
    // RTLD_NOW makes an unresolved symbol fail here, where dlerror can report it, instead of at a
    // later call.
    impl->module = ::dlopen (library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (impl->module == nullptr)
    {
        impl->problem = "cannot load " + library + ": " + ::dlerror();
        return;
    }

    auto moduleEntry = reinterpret_cast<bool (*) (void*)> (::dlsym (impl->module, "ModuleEntry"));
    impl->moduleExit = reinterpret_cast<bool (*)()> (::dlsym (impl->module, "ModuleExit"));
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()> (::dlsym (impl->module, "GetPluginFactory"));
    // ModuleEntry has to succeed before the factory is asked for. ModuleExit is not required here.
    if (moduleEntry == nullptr || getFactory == nullptr || !moduleEntry (impl->module))
    {
        impl->problem = library + " has no working ModuleEntry/GetPluginFactory";
        return;
    }
    impl->factory = getFactory();
    if (impl->factory == nullptr)
    {
        impl->problem = "GetPluginFactory returned nothing";
        return;
    }

    // The first class of the audio effect category decides: the loop ends there even if its
    // creation fails, and component then stays null.
    for (int32 i = 0; i < impl->factory->countClasses(); ++i)
    {
        PClassInfo info{};
        if (impl->factory->getClassInfo (i, &info) != kResultOk ||
            std::strcmp (info.category, kVstAudioEffectClass) != 0)
            continue;
        void* object = nullptr;
        if (impl->factory->createInstance (info.cid, Vst::IComponent::iid, &object) == kResultOk)
            impl->component = static_cast<Vst::IComponent*> (object);
        break;
    }
    if (impl->component == nullptr || impl->component->initialize (nullptr) != kResultOk)
        impl->problem = "the factory made no audio component";
}

Vst3ChunkHost::~Vst3ChunkHost()
{
    // Teardown runs from the inside out: terminate before the component's last release, then the
    // factory, and ModuleExit once both are gone.
    if (impl->component != nullptr)
    {
        impl->component->terminate();
        impl->component->release();
    }
    if (impl->factory != nullptr)
        impl->factory->release();
    if (impl->moduleExit != nullptr)
        impl->moduleExit();
    // The module stays loaded: the framework keeps threads and singletons for the life of the process.
}

bool Vst3ChunkHost::ok() const noexcept
{
    // Both tests count: a failed initialize leaves component set and only problem tells of it.
    return impl->problem.empty() && impl->component != nullptr;
}

const std::string& Vst3ChunkHost::error() const noexcept
{
    return impl->problem;
}

bool Vst3ChunkHost::setState (const unsigned char* data, std::size_t size)
{
    if (!ok())
        return false;
    // The stream holds its own copy of the bytes, starting at position 0, and lives only for this
    // call. A size of 0 gives an empty stream, which is still handed to the component.
    MemoryStream stream (data, size);
    return impl->component->setState (&stream) == kResultTrue;
}

bool Vst3ChunkHost::setState (const std::vector<unsigned char>& chunk)
{
    return setState (chunk.data(), chunk.size());
}

std::vector<unsigned char> Vst3ChunkHost::getState()
{
    if (!ok())
        return {};
    MemoryStream stream;
    if (impl->component->getState (&stream) != kResultOk)
        return {};
    return stream.bytes;
}
} // namespace trivelle::test
