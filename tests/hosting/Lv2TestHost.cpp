// SPDX-License-Identifier: GPL-3.0-or-later
#include "Lv2TestHost.h"

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cstring>
#include <map>

namespace trivelle::test
{
class Lv2TestHost::State
{
public:
    // Takes ownership of s, which lilv_state_free releases when the last shared_ptr from save()
    // goes.
    explicit State (LilvState* s)
        : state (s, &lilv_state_free)
    {
    }
    std::unique_ptr<LilvState, void (*) (LilvState*)> state;
};

// Everything the plug-in holds pointers into: the features, the options and the port buffers. It
// lives behind a unique_ptr and must keep its address while the instance exists. Between two runs
// the send methods append events to control and the setters write into controls; run() hands both
// to the plug-in and collects what it wrote to notify.
struct Lv2TestHost::Impl
{
    // URIDs: a plain table, as a host keeps one.
    std::map<std::string, LV2_URID> ids;
    // The first entry only fills index 0, because LV2 reserves URID 0 for "no URID". A URID is
    // thus the index of its URI here.
    std::vector<std::string> uris{""};

    LV2_URID map (const char* uri)
    {
        // The next free index is offered as the new URID, and emplace ignores it when the URI is
        // known. The first URI mapped gets 1, the second 2, and asking for the first again gives 1
        // without growing the table.
        const auto [it, added] = ids.emplace (uri, static_cast<LV2_URID> (uris.size()));
        if (added)
            uris.emplace_back (uri);
        return it->second;
    }

    static LV2_URID mapCallback (LV2_URID_Map_Handle handle, const char* uri)
    {
        return static_cast<Impl*> (handle)->map (uri);
    }
    static const char* unmapCallback (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        auto* self = static_cast<Impl*> (handle);
        // A URID that was never handed out gives null, as the LV2 unmap feature prescribes.
        return urid < self->uris.size() ? self->uris[urid].c_str() : nullptr;
    }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    std::string problem;

    // Both features carry this object's address as their handle, so the callbacks find the same
    // table.
    LV2_URID_Map mapFeature{this, mapCallback};
    LV2_URID_Unmap unmapFeature{this, unmapCallback};
    // Each option's value in both widths; the option points at the one its size asks for.
    int64_t maxBlock64 = 512, minBlock64 = 1;
    int32_t maxBlock = 512, minBlock = 1;
    // 65536 bytes, the same as the two atom buffers below; change them together.
    int32_t sequenceSize = 1 << 16;
    std::array<LV2_Options_Option, 4> options{};
    LV2_Feature mapF{LV2_URID__map, &mapFeature}, unmapF{LV2_URID__unmap, &unmapFeature},
        optionsF{LV2_OPTIONS__options, nullptr}, boundedF{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    // The list ends with a null pointer, which is how LV2 marks its end.
    std::array<const LV2_Feature*, 5> features{&mapF, &unmapF, &optionsF, &boundedF, nullptr};

    std::vector<std::vector<float>> audio;
    std::vector<float> controls;
    // Atoms are read and written in place as structs aligned to 64 bits, hence the alignment of
    // the raw bytes.
    alignas (8) std::array<unsigned char, 1 << 16> control{}, notify{};
    LV2_Atom_Forge forge{};
    LV2_Atom_Forge_Frame sequenceFrame{};
    // UINT32_MAX stands for a port the plug-in does not have. It fails the comparison with
    // controls.size(), so setEnabled() and latency() need no separate flag.
    uint32_t controlPort = 0, notifyPort = 0, enabledPort = UINT32_MAX, latencyPort = UINT32_MAX;
    std::vector<uint32_t> audioIn, audioOut;
    std::vector<ControlInput> controlInputs;
    std::map<std::string, uint32_t> controlInputIndex;

    // Empties the control buffer and opens a sequence in it. The frame stays open so that the send
    // methods can append events, until run() closes it.
    void startControlSequence()
    {
        lv2_atom_forge_set_buffer (&forge, control.data(), control.size());
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
    }
};

Lv2TestHost::Lv2TestHost (const std::string& bundlePath, const std::string& pluginUri, double sampleRate,
                          int maximumBlockSize, const BlockLengthOption& blockLengthOption)
    : impl (std::make_unique<Impl>())
{
    auto& d = *impl;
    d.maxBlock = maximumBlockSize;
    d.maxBlock64 = maximumBlockSize;
    // The size alone chooses the variable, whatever the type says: atom:Int with 8 bytes points at
    // the 64-bit value, while sizes 4 and 2 both point at the 32-bit one.
    const auto wide = blockLengthOption.size == sizeof (int64_t);
    const auto blockType = d.map (blockLengthOption.type.c_str());
    // Filled before instantiation, when the plug-in reads its options. The last entry, with key 0
    // and no value, ends the array.
    d.options = {{{LV2_OPTIONS_INSTANCE, 0, d.map (LV2_BUF_SIZE__maxBlockLength), blockLengthOption.size,
                   blockType, wide ? static_cast<const void*> (&d.maxBlock64) : &d.maxBlock},
                  {LV2_OPTIONS_INSTANCE, 0, d.map (LV2_BUF_SIZE__minBlockLength), blockLengthOption.size,
                   blockType, wide ? static_cast<const void*> (&d.minBlock64) : &d.minBlock},
                  {LV2_OPTIONS_INSTANCE, 0, d.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t),
                   d.map (LV2_ATOM__Int), &d.sequenceSize},
                  {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}}};
    d.optionsF.data = d.options.data();
    lv2_atom_forge_init (&d.forge, &d.mapFeature);

    d.world = lilv_world_new();
    // A bundle's URI must end in a slash, as lilv resolves the bundle's files against it. The path
    // must not be empty, since back() is called on it.
    auto bundle = bundlePath.back() == '/' ? bundlePath : bundlePath + "/";
    LilvNode* bundleUri = lilv_new_file_uri (d.world, nullptr, bundle.c_str());
    lilv_world_load_bundle (d.world, bundleUri);
    lilv_node_free (bundleUri);

    LilvNode* uri = lilv_new_uri (d.world, pluginUri.c_str());
    d.plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (d.world), uri);
    lilv_node_free (uri);
    // From here on a failure leaves instance null and the reason in problem. The destructor copes
    // with that, but the other calls need ok() to be true first.
    if (d.plugin == nullptr)
    {
        d.problem = "no plug-in " + pluginUri + " in " + bundlePath;
        return;
    }

    d.instance = lilv_plugin_instantiate (d.plugin, sampleRate, d.features.data());
    if (d.instance == nullptr)
    {
        d.problem = "the plug-in refused to instantiate";
        return;
    }

    const auto numPorts = lilv_plugin_get_num_ports (d.plugin);
    // Sized once, before any port is connected: the plug-in keeps the addresses of these elements,
    // and growing the vectors later would leave it with dangling pointers.
    d.controls.assign (numPorts, 0.0f);
    // One buffer for each port, audio or not, so that a port's index finds its buffer directly.
    // Each holds maximumBlockSize samples, the most that run() may be asked for.
    d.audio.assign (numPorts, std::vector<float> (static_cast<size_t> (maximumBlockSize), 0.0f));
    LilvNode* audioClass = lilv_new_uri (d.world, LILV_URI_AUDIO_PORT);
    LilvNode* inputClass = lilv_new_uri (d.world, LILV_URI_INPUT_PORT);
    LilvNode* atomClass = lilv_new_uri (d.world, LV2_ATOM__AtomPort);
    LilvNode* toggledProperty = lilv_new_uri (d.world, LV2_CORE__toggled);
    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (d.plugin, i);
        // Direction and class together decide where a port goes: audio and atom ports to their
        // buffers, and the rest are taken as control ports with one float each.
        const auto isInput = lilv_port_is_a (d.plugin, port, inputClass);
        const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (d.plugin, port));
        if (lilv_port_is_a (d.plugin, port, audioClass))
        {
            (isInput ? d.audioIn : d.audioOut).push_back (i);
            lilv_instance_connect_port (d.instance, i, d.audio[i].data());
        }
        else if (lilv_port_is_a (d.plugin, port, atomClass))
        {
            (isInput ? d.controlPort : d.notifyPort) = i;
            lilv_instance_connect_port (d.instance, i, isInput ? d.control.data() : d.notify.data());
        }
        else
        {
            // lilv leaves a node null where the plug-in's description gives no value; such a
            // default, minimum or maximum becomes 0.
            LilvNode *fallback = nullptr, *minimum = nullptr, *maximum = nullptr;
            lilv_port_get_range (d.plugin, port, &fallback, &minimum, &maximum);
            // Control ports start at their defaults, as in a host where nobody has touched a
            // control yet.
            d.controls[i] = fallback != nullptr ? lilv_node_as_float (fallback) : 0.0f;
            if (isInput)
            {
                LilvNode* name = lilv_port_get_name (d.plugin, port);
                // Only inputs are indexed, so setControl() and the state callbacks cannot reach an
                // output such as the latency.
                d.controlInputIndex[symbol] = i;
                d.controlInputs.push_back ({symbol, name != nullptr ? lilv_node_as_string (name) : "",
                                            d.controls[i],
                                            minimum != nullptr ? lilv_node_as_float (minimum) : 0.0f,
                                            maximum != nullptr ? lilv_node_as_float (maximum) : 0.0f,
                                            lilv_port_has_property (d.plugin, port, toggledProperty)});
                lilv_node_free (name);
            }
            lilv_node_free (fallback);
            lilv_node_free (minimum);
            lilv_node_free (maximum);
            if (symbol == "enabled")
                d.enabledPort = i;
            if (symbol == "latency")
                d.latencyPort = i;
            lilv_instance_connect_port (d.instance, i, &d.controls[i]);
        }
    }
    lilv_node_free (audioClass);
    lilv_node_free (inputClass);
    lilv_node_free (atomClass);
    lilv_node_free (toggledProperty);
    // Opened already here, so events can be sent before the first run().
    d.startControlSequence();
}

Lv2TestHost::~Lv2TestHost()
{
    // The instance goes before the world, which owns the plug-in description it was made from. The
    // buffers are members of Impl and outlive both.
    if (impl->instance != nullptr)
        lilv_instance_free (impl->instance);
    if (impl->world != nullptr)
        lilv_world_free (impl->world);
}

bool Lv2TestHost::ok() const noexcept
{
    return impl->instance != nullptr && impl->problem.empty();
}

const std::string& Lv2TestHost::error() const noexcept
{
    return impl->problem;
}

void Lv2TestHost::activate()
{
    lilv_instance_activate (impl->instance);
}

void Lv2TestHost::deactivate()
{
    lilv_instance_deactivate (impl->instance);
}

void Lv2TestHost::sendGet (const std::string& property)
{
    auto& d = *impl;
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_frame_time (&d.forge, 0);
    lv2_atom_forge_object (&d.forge, &frame, 0, d.map (LV2_PATCH__Get));
    // Without a property the request names none, which asks for all parameters; with one, only
    // that value is asked for.
    if (!property.empty())
    {
        lv2_atom_forge_key (&d.forge, d.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&d.forge, d.map (property.c_str()));
    }
    // Closes only the object. The sequence around it stays open for further events.
    lv2_atom_forge_pop (&d.forge, &frame);
}

namespace
{
/** Queues patch:Set of property; writeValue forges the value atom. */
template <typename WriteValue>
void forgeSet (LV2_Atom_Forge& forge, LV2_URID set, LV2_URID propertyKey, LV2_URID valueKey,
               LV2_URID property, WriteValue&& writeValue)
{
    // The order is fixed by the atom format: the time stamp, the object's header, then each key
    // followed directly by its value. So writeValue must forge exactly one atom.
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_frame_time (&forge, 0);
    lv2_atom_forge_object (&forge, &frame, 0, set);
    lv2_atom_forge_key (&forge, propertyKey);
    lv2_atom_forge_urid (&forge, property);
    lv2_atom_forge_key (&forge, valueKey);
    writeValue (forge);
    lv2_atom_forge_pop (&forge, &frame);
}
} // namespace

void Lv2TestHost::sendSet (const std::string& property, float value)
{
    auto& d = *impl;
    forgeSet (d.forge, d.map (LV2_PATCH__Set), d.map (LV2_PATCH__property), d.map (LV2_PATCH__value),
              d.map (property.c_str()),
              [value] (LV2_Atom_Forge& forge) { lv2_atom_forge_float (&forge, value); });
}

void Lv2TestHost::sendSetBool (const std::string& property, bool value)
{
    auto& d = *impl;
    forgeSet (d.forge, d.map (LV2_PATCH__Set), d.map (LV2_PATCH__property), d.map (LV2_PATCH__value),
              d.map (property.c_str()),
              [value] (LV2_Atom_Forge& forge) { lv2_atom_forge_bool (&forge, value); });
}

void Lv2TestHost::setEnabled (float value)
{
    // The value stays in the port until it is set again, and the plug-in sees it at the next
    // run().
    if (impl->enabledPort < impl->controls.size())
        impl->controls[impl->enabledPort] = value;
}

std::vector<Lv2TestHost::ControlInput> Lv2TestHost::controlInputs() const
{
    // The default in each entry was read at construction; later setControl() calls do not alter
    // it.
    return impl->controlInputs;
}

bool Lv2TestHost::setControl (const std::string& symbol, float value)
{
    const auto it = impl->controlInputIndex.find (symbol);
    if (it == impl->controlInputIndex.end())
        return false;
    // Written as it is, without clamping, so tests can send values out of range or NaN. An unknown
    // symbol returned false above and changed nothing.
    impl->controls[it->second] = value;
    return true;
}

float Lv2TestHost::latency() const
{
    // Gives -1 without a latency port. Before the first run() it is the port's default, since the
    // plug-in writes the port while running.
    return impl->latencyPort < impl->controls.size() ? impl->controls[impl->latencyPort] : -1.0f;
}

std::vector<Lv2TestHost::Announcement> Lv2TestHost::run (int numSamples, const float* const* in,
                                                         float* const* out)
{
    auto& d = *impl;
    // Ends the sequence that the send methods filled, so it is complete when the plug-in reads it.
    lv2_atom_forge_pop (&d.forge, &d.sequenceFrame);
    // A null in means silence. Otherwise in, like out below, needs a pointer for each audio port
    // of its direction, in port order.
    for (size_t c = 0; c < d.audioIn.size(); ++c)
        for (int i = 0; i < numSamples; ++i)
            d.audio[d.audioIn[c]][static_cast<size_t> (i)] = in != nullptr ? in[c][i] : 0.0f;

    // An output sequence is handed over empty, its size the capacity.
    auto* notify = reinterpret_cast<LV2_Atom_Sequence*> (d.notify.data());
    // Needed before each run, because the plug-in overwrites this header with its own. The size
    // leaves out the 8-byte atom header: 65536 - 8 = 65528.
    notify->atom.type = d.map (LV2_ATOM__Chunk);
    notify->atom.size = static_cast<uint32_t> (d.notify.size() - sizeof (LV2_Atom));

    lilv_instance_run (d.instance, static_cast<uint32_t> (numSamples));

    if (out != nullptr)
        for (size_t c = 0; c < d.audioOut.size(); ++c)
            for (int i = 0; i < numSamples; ++i)
                out[c][i] = d.audio[d.audioOut[c]][static_cast<size_t> (i)];

    std::vector<Announcement> announced;
    // Still a chunk means the plug-in wrote no sequence, and nothing is announced.
    if (notify->atom.type == d.map (LV2_ATOM__Sequence))
    {
        LV2_ATOM_SEQUENCE_FOREACH (notify, event)
        {
            if (event->body.type != d.map (LV2_ATOM__Object))
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != d.map (LV2_PATCH__Set))
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, d.map (LV2_PATCH__property), &property, d.map (LV2_PATCH__value),
                                 &value, 0);
            // lv2_atom_object_get leaves a pointer null when its key is absent, so an incomplete
            // patch:Set is skipped.
            if (property == nullptr || value == nullptr || property->type != d.map (LV2_ATOM__URID))
                continue;
            // The plug-in got its URIDs from this host's map, so the number is an index into uris.
            const auto name = d.uris[reinterpret_cast<const LV2_Atom_URID*> (property)->body];
            // Float and Bool are the two types understood, each with its exact size; a value of
            // another type is dropped. A Bool is reported as 1 or 0, with its type kept beside it.
            if (value->type == d.map (LV2_ATOM__Float) && value->size == sizeof (float))
                announced.push_back (
                    {name, reinterpret_cast<const LV2_Atom_Float*> (value)->body, LV2_ATOM__Float});
            else if (value->type == d.map (LV2_ATOM__Bool) && value->size == sizeof (int32_t))
                announced.push_back ({name,
                                      reinterpret_cast<const LV2_Atom_Bool*> (value)->body != 0 ? 1.0f : 0.0f,
                                      LV2_ATOM__Bool});
        }
    }
    // Starts over, so each event reaches the plug-in once and later ones wait for the next run.
    d.startControlSequence();
    return announced;
}

namespace
{
// Port values go into a state and come back out of it as lilv hosts keep them: the control inputs' floats.
const void* portValue (const char* symbol, void* user, uint32_t* size, uint32_t* type)
{
    auto& d = *static_cast<Lv2TestHost::Impl*> (user);
    const auto it = d.controlInputIndex.find (symbol);
    // lilv takes a null value with size and type 0 as a port that has none to save.
    if (it == d.controlInputIndex.end())
    {
        *size = 0;
        *type = 0;
        return nullptr;
    }
    *size = sizeof (float);
    *type = d.map (LV2_ATOM__Float);
    return &d.controls[it->second];
}

void setPortValue (const char* symbol, void* user, const void* value, uint32_t size, uint32_t type)
{
    auto& d = *static_cast<Lv2TestHost::Impl*> (user);
    const auto it = d.controlInputIndex.find (symbol);
    // A value for an unknown port, or one that is not a float, is ignored and the port keeps what
    // it had. Otherwise it lands in the connected float, for the next run().
    if (it != d.controlInputIndex.end() && size == sizeof (float) && type == d.map (LV2_ATOM__Float))
        std::memcpy (&d.controls[it->second], value, sizeof (float));
}
} // namespace

std::shared_ptr<Lv2TestHost::State> Lv2TestHost::save()
{
    auto& d = *impl;
    // The state combines what the plug-in saves itself with the control inputs fetched through
    // portValue, as they stand now.
    auto* state = lilv_state_new_from_instance (d.plugin, d.instance, &d.mapFeature, nullptr, nullptr,
                                                nullptr, nullptr, portValue, &d, 0, d.features.data());
    return state != nullptr ? std::make_shared<State> (state) : nullptr;
}

void Lv2TestHost::restore (const State& state)
{
    // Brings back both the plug-in's own state and the port values. The plug-in first meets those
    // port values in the next run().
    lilv_state_restore (state.state.get(), impl->instance, setPortValue, impl.get(), 0,
                        impl->features.data());
}
} // namespace trivelle::test
