/*
 * Hosts one LV2 plug-in through lilv for tests. World loads the built bundle beside the system
 * specifications, owns the URI map and builds feature lists. Instance instantiates the plug-in
 * with those features, connects its ports and drives it block by block. Changes queued with set
 * are forged into the input atom sequence as patch:Set objects at the next run, and patch:Set
 * objects the plug-in writes back are collected until takeOutputValues. A World must outlive every
 * Instance made from it, since instances hold a reference to it and feature lists point into its
 * members.
 */
#include "Lv2Host.h"

#include <lv2/buf-size/buf-size.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include <dlfcn.h>

namespace lv2host
{
namespace
{
    // Looked up once in World's constructor; the result is pluginFound, which is null when no
    // loaded bundle declares this URI.
    constexpr const char* pluginUri = "urn:tobrelunda:sorvandilumetrix";

    // Owns one LilvNode and frees it when the wrapper leaves scope; copies are deleted so no node
    // is freed twice.
    struct Node
    {
        explicit Node (LilvNode* n) : node (n) {}
        ~Node() { lilv_node_free (node); }
        Node (const Node&) = delete;
        Node& operator= (const Node&) = delete;
        LilvNode* node;
    };

    // An absent node reads as an empty string, so a missing label, unit or range comes out as "".
    std::string stringOf (const LilvNode* node) { return node != nullptr ? lilv_node_as_string (node) : ""; }

    // Takes the text after the last colon, e.g. "urn:a:b:gain" gives "gain"; with no colon, rfind
    // gives npos, npos + 1 wraps to 0 and the whole string is returned.
    std::string idOf (const std::string& uri) { return uri.substr (uri.rfind (':') + 1); }
}

World::World()
{
    // The map and unmap callbacks carry this World as their handle and forward to urid and uri, so
    // a copy of a World would still call back into the original.
    mapFeature = { this, [] (LV2_URID_Map_Handle h, const char* u) { return static_cast<World*> (h)->urid (u); } };
    unmapFeature = { this, [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<World*> (h)->uri (id); } };

    world = lilv_world_new();
    // The built bundle and the system's LV2 specifications only: not an installed copy of the plug-in.
    const auto bundleParent = std::filesystem::path (SORV_LV2_BUNDLE_PATH).parent_path().string();
    // The search path is the bundle's parent directory and /usr/lib/lv2 joined with ':', and
    // load_all then reads every bundle on it.
    Node path { lilv_new_string (world, (bundleParent + ":/usr/lib/lv2").c_str()) };
    lilv_world_set_option (world, LILV_OPTION_LV2_PATH, path.node);
    lilv_world_load_all (world);

    Node uri { lilv_new_uri (world, pluginUri) };
    pluginFound = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri.node);
}

// Frees the world, and pluginFound with it, since the plug-in belongs to the world.
World::~World() { lilv_world_free (world); }

// IDs are the 1-based position in uris, so 0 is never handed out: the first new URI gets 1, the
// second gets 2, and asking again for the first returns 1. Lookup is a linear search over every
// URI mapped so far.
LV2_URID World::urid (const std::string& u)
{
    const auto found = std::find (uris.begin(), uris.end(), u);
    if (found != uris.end())
        return (LV2_URID) (found - uris.begin()) + 1;

    uris.push_back (u);
    return (LV2_URID) uris.size();
}

const char* World::uri (LV2_URID id) const
{
    // ID 0 and IDs past the last mapped URI give null; the returned pointer lives in uris and can
    // move when a later urid call grows the vector.
    return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
}

// Every call rewrites the entries, option values and option list kept in this World, and the
// returned vector points at them, so a list from an earlier call sees the values of the latest
// call.
std::vector<const LV2_Feature*> World::features (const Offer& offer, int maxBlockLength, double sampleRate)
{
    maxBlock = maxBlockLength;
    rate = (float) sampleRate;
    mapEntry = { LV2_URID__map, &mapFeature };
    unmapEntry = { LV2_URID__unmap, &unmapFeature };
    // boundedBlockLength is a flag feature and carries no data.
    boundedEntry = { LV2_BUF_SIZE__boundedBlockLength, nullptr };

    // Options are rebuilt from scratch: minBlockLength (1) and sampleRate are always present,
    // maxBlockLength only when offered, and the all-zero entry ends the array.
    optionList.clear();
    const auto intType = urid (LV2_ATOM__Int);
    if (offer.maxBlockLengthOption)
        optionList.push_back ({ LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxBlock });
    optionList.push_back ({ LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &minBlock });
    optionList.push_back ({ LV2_OPTIONS_INSTANCE, 0, urid (LV2_PARAMETERS__sampleRate), sizeof (float), urid (LV2_ATOM__Float), &rate });
    optionList.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
    // Set after the pushes, because they can reallocate optionList.
    optionsEntry = { LV2_OPTIONS__options, optionList.data() };

    std::vector<const LV2_Feature*> list;
    if (offer.uridMap)
        list.push_back (&mapEntry);
    // Unmap is offered in every case; only the other three follow the offer.
    list.push_back (&unmapEntry);
    if (offer.boundedBlockLength)
        list.push_back (&boundedEntry);
    if (offer.options)
        list.push_back (&optionsEntry);
    // The trailing null ends the array, as instantiate expects.
    list.push_back (nullptr);
    return list;
}

// Reads the plug-in's patch:writable objects and, for each one, the label, unit, range, minimum,
// maximum and default stated about it in the loaded Turtle, keyed by idOf of its URI. Two URIs
// ending in the same ID keep only the first, since emplace does not overwrite.
std::map<std::string, World::ParameterInfo> World::parameters() const
{
    std::map<std::string, ParameterInfo> result;
    Node writable { lilv_new_uri (world, LV2_PATCH__writable) };
    Node label { lilv_new_uri (world, "http://www.w3.org/2000/01/rdf-schema#label") };
    Node range { lilv_new_uri (world, "http://www.w3.org/2000/01/rdf-schema#range") };
    Node unit { lilv_new_uri (world, LV2_UNITS__unit) };
    Node minimum { lilv_new_uri (world, LV2_CORE__minimum) };
    Node maximum { lilv_new_uri (world, LV2_CORE__maximum) };
    Node defaultValue { lilv_new_uri (world, LV2_CORE__default) };

    LilvNodes* params = lilv_plugin_get_value (pluginFound, writable.node);
    LILV_FOREACH (nodes, i, params)
    {
        const auto* param = lilv_nodes_get (params, i);
        const auto value = [&] (const LilvNode* predicate) { return lilv_world_get (world, param, predicate, nullptr); };
        const auto number = [&] (const LilvNode* predicate)
        {
            Node n { value (predicate) };
            // A missing number comes back as -12345 rather than the struct's default of 0.
            return n.node != nullptr ? lilv_node_as_float (n.node) : -12345.0f;
        };
        const auto text = [&] (const LilvNode* predicate) { Node n { value (predicate) }; return stringOf (n.node); };

        ParameterInfo info { stringOf (param), text (label.node), text (unit.node), text (range.node),
                             number (minimum.node), number (maximum.node), number (defaultValue.node) };
        result.emplace (idOf (info.uri), info);
    }
    lilv_nodes_free (params);
    return result;
}

//==============================================================================
Instance::Instance (World& w, double sampleRate, int maxBlockLength)
    : world (w), parameterInfo (w.parameters()), inputAtoms (8192), outputAtoms (8192)
{
    // An empty Offer has every feature on. parameterInfo was already filled by the member
    // initialiser, and each atom buffer is 8192 words (64 KiB).
    featureList = world.features ({}, maxBlockLength, sampleRate);
    instance = lilv_plugin_instantiate (world.plugin(), sampleRate, featureList.data());
    if (instance == nullptr)
        throw std::runtime_error ("the plug-in made no instance");

    // Resolves a port symbol to its index and throws when there is no such port, so a renamed port
    // fails construction instead of leaving index 0.
    const auto index = [&] (const char* symbol)
    {
        Node s { lilv_new_string (world.lilv(), symbol) };
        const auto* port = lilv_plugin_get_port_by_symbol (world.plugin(), s.node);
        if (port == nullptr)
            throw std::runtime_error (std::string ("no port ") + symbol);
        return lilv_port_get_index (world.plugin(), port);
    };

    audioIn[0] = index ("audio_in_1");
    audioIn[1] = index ("audio_in_2");
    audioOut[0] = index ("audio_out_1");
    audioOut[1] = index ("audio_out_2");
    controlIn = index ("in");
    controlOut = index ("out");
    latencyPort = index ("latency");
    enabledPort = index ("enabled");
    freeWheelingPort = index ("freeWheeling");

    // Atom and control ports are connected once here because their buffers are members; audio
    // ports are connected in every run because the caller's pointers change per block.
    lilv_instance_connect_port (instance, controlIn, inputAtoms.data());
    lilv_instance_connect_port (instance, controlOut, outputAtoms.data());
    lilv_instance_connect_port (instance, latencyPort, &latencyValue);
    lilv_instance_connect_port (instance, enabledPort, &enabledValue);
    lilv_instance_connect_port (instance, freeWheelingPort, &freeWheelingValue);
    // The forge uses the same map as the plug-in, so URIDs in forged atoms match the plug-in's.
    lv2_atom_forge_init (&forge, world.map());
    // Activation comes after every port is connected.
    lilv_instance_activate (instance);
}

Instance::~Instance()
{
    // Deactivates before freeing, the reverse of construction.
    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
}

void Instance::set (const std::string& parameterId, float plainValue)
{
    // Nothing is sent until the next run; two sets of the same ID are both forged, in order.
    pending.emplace_back (parameterId, plainValue);
}

void Instance::run (const float* const* in, float* const* out, int n)
{
    // Capacity is in bytes: 8192 words give 65536.
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (inputAtoms.data()), inputAtoms.size() * sizeof (uint64_t));
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);

    // Each queued change becomes a patch:Set at frame 0, with the parameter's URID as property and
    // a value typed by its Turtle range. at throws std::out_of_range for an ID that parameters()
    // did not list.
    for (const auto& [id, value] : pending)
    {
        const auto& info = parameterInfo.at (id);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &object, 0, world.urid (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, world.urid (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, world.urid (info.uri));
        lv2_atom_forge_key (&forge, world.urid (LV2_PATCH__value));
        // A Bool range sends true from 0.5 up, so 0.49 sends false and 1.0 sends true.
        if (info.range == LV2_ATOM__Bool)
            lv2_atom_forge_bool (&forge, value >= 0.5f);
        else
            lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &object);
    }
    lv2_atom_forge_pop (&forge, &sequence);
    pending.clear();

    // The output sequence's size is its capacity until the plug-in writes it.
    auto* output = reinterpret_cast<LV2_Atom*> (outputAtoms.data());
    // 65536 bytes less the 8-byte header leaves 65528 bytes of body. The header is reset before
    // every run because the plug-in replaces size with what it wrote.
    output->size = (uint32_t) (outputAtoms.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
    output->type = world.urid (LV2_ATOM__Chunk);

    for (int ch = 0; ch < 2; ++ch)
    {
        lilv_instance_connect_port (instance, audioIn[ch], const_cast<float*> (in[ch]));
        lilv_instance_connect_port (instance, audioOut[ch], out[ch]);
    }

    lilv_instance_run (instance, (uint32_t) n);
    // Output is read right after the run, before the next run resets the header.
    readOutput();
}

void Instance::readOutput()
{
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (outputAtoms.data());
    // When the plug-in wrote no sequence, the header still says Chunk and nothing is read.
    if (sequence->atom.type != world.urid (LV2_ATOM__Sequence))
        return;

    LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
    {
        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
        // Only patch:Set objects count; every other event is skipped.
        if (object->atom.type != world.urid (LV2_ATOM__Object) || object->body.otype != world.urid (LV2_PATCH__Set))
            continue;

        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get (object, world.urid (LV2_PATCH__property), &property, world.urid (LV2_PATCH__value), &value, 0);
        if (property == nullptr || value == nullptr || property->type != world.urid (LV2_ATOM__URID))
            continue;

        // The property URI is cut to an ID as parameters() keys it. A later event for the same ID
        // overwrites an earlier one, and values pile up across runs until takeOutputValues.
        const auto id = idOf (world.uri (reinterpret_cast<const LV2_Atom_URID*> (property)->body));
        // Floats are kept as sent and Bools become 1 or 0; any other value type is dropped.
        if (value->type == world.urid (LV2_ATOM__Float))
            outputValues[id] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
        else if (value->type == world.urid (LV2_ATOM__Bool))
            outputValues[id] = reinterpret_cast<const LV2_Atom_Bool*> (value)->body != 0 ? 1.0f : 0.0f;
    }
}

void Instance::process (const std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out, const std::vector<int>& blockSizes)
{
    // Expects two input channels of equal length; out is replaced with two zeroed channels of that
    // length.
    const auto total = (int) in[0].size();
    out.assign (2, std::vector<float> ((size_t) total));

    // Block sizes cycle and the last block is cut to what remains: 1000 frames with sizes {512}
    // run as 512 then 488.
    for (int start = 0, next = 0; start < total; next = (next + 1) % (int) blockSizes.size())
    {
        const int n = std::min (blockSizes[(size_t) next], total - start);
        const float* inputs[] { in[0].data() + start, in[1].data() + start };
        float* outputs[] { out[0].data() + start, out[1].data() + start };
        run (inputs, outputs, n);
        start += n;
    }
}

std::map<std::string, float> Instance::takeOutputValues()
{
    // Leaves an empty map behind, so each value is returned by one call only.
    return std::exchange (outputValues, {});
}

const void* Instance::portValue (const char* symbol, void* self, uint32_t* size, uint32_t* type)
{
    // lilv's callback while saving asks by port symbol. Only enabled and freeWheeling are
    // answered, as one float each; any other port gets size 0, type 0 and null.
    auto& me = *static_cast<Instance*> (self);
    *size = sizeof (float);
    *type = me.world.urid (LV2_ATOM__Float);

    if (std::strcmp (symbol, "enabled") == 0)
        return &me.enabledValue;
    if (std::strcmp (symbol, "freeWheeling") == 0)
        return &me.freeWheelingValue;

    *size = 0;
    *type = 0;
    return nullptr;
}

void Instance::setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
{
    auto& me = *static_cast<Instance*> (self);
    // Only enabled is written back, and only when lilv passes a float of the right size;
    // freeWheeling and every other port are ignored on restore.
    if (std::strcmp (symbol, "enabled") == 0 && size == sizeof (float) && type == me.world.urid (LV2_ATOM__Float))
        std::memcpy (&me.enabledValue, value, sizeof (float));
}

std::string Instance::saveState()
{
    // Asks for plain-data, portable values and passes the instance's own feature list; port values
    // come from portValue.
    LilvState* state = lilv_state_new_from_instance (world.plugin(), instance, world.map(), nullptr, nullptr, nullptr, nullptr,
                                                     portValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, featureList.data());
    if (state == nullptr)
        throw std::runtime_error ("lilv saved no state");

    // Serialised under a fixed subject URI with no base URI; a null result becomes an empty
    // string.
    char* text = lilv_state_to_string (world.lilv(), world.map(), world.unmap(), state, "urn:sorvandilumetrix-test:state", nullptr);
    std::string result = text != nullptr ? text : "";
    lilv_free (text);
    lilv_state_free (state);
    return result;
}

void Instance::restoreState (const std::string& stateText)
{
    // Throws only when lilv cannot read the text; a readable state with a damaged plug-in property
    // still reaches the plug-in's restore.
    LilvState* state = lilv_state_new_from_string (world.lilv(), world.map(), stateText.c_str());
    if (state == nullptr)
        throw std::runtime_error ("lilv read no state from the text");

    // Port values go through setPortValue, so enabled is the only port applied; the flags are 0.
    lilv_state_restore (state, instance, setPortValue, this, 0, featureList.data());
    lilv_state_free (state);
}

//==============================================================================
bool pluginAcceptsHost (World& world, const Offer& offer)
{
    // The path of the plug-in's binary, parsed from its file URI.
    char* path = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_library_uri (world.plugin())), nullptr);
    const std::string library = path != nullptr ? path : "";
    lilv_free (path);

    // Stays loaded: lilv's instances load the same library.
    auto* handle = dlopen (library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        throw std::runtime_error ("cannot load " + library);

    using DescriptorFunction = const LV2_Descriptor* (*) (uint32_t);
    // Calls the library's entry point for descriptor 0 directly, not through lilv's instantiate,
    // so only the plug-in's own instantiate decides.
    const auto* descriptor = reinterpret_cast<DescriptorFunction> (dlsym (handle, "lv2_descriptor")) (0);
    const auto bundle = std::string (SORV_LV2_BUNDLE_PATH) + "/";
    // Uses 512 frames at 48 kHz. This also rewrites the World's shared options, which every live
    // Instance's feature list points at.
    const auto features = world.features (offer, 512, 48000.0);

    // A made instance is cleaned up at once; only whether one was made is returned.
    auto* made = descriptor->instantiate (descriptor, 48000.0, bundle.c_str(), features.data());
    if (made != nullptr)
        descriptor->cleanup (made);

    return made != nullptr;
}
}
