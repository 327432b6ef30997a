#pragma once

// A small LV2 host on lilv, as jalv and the DAWs that use lilv are: it finds the bundle, maps URIs,
// offers options and a bounded block length, drives the audio, control and atom ports, sets
// parameters with patch:Set messages in plain units and saves and restores state through lilv.
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lv2host
{
    // The features a host offers at instantiation. All on is what the plug-in requires.
    struct Offer
    {
        bool uridMap = true;
        bool boundedBlockLength = true;
        bool options = true;
        bool maxBlockLengthOption = true;
    };

    // The lilv world with the built bundle and the LV2 specifications loaded, and the URI map.
    class World
    {
    public:
        World();
        ~World();

        const LilvPlugin* plugin() const { return pluginFound; }
        LilvWorld* lilv() const { return world; }
        LV2_URID_Map* map() { return &mapFeature; }
        LV2_URID_Unmap* unmap() { return &unmapFeature; }
        LV2_URID urid (const std::string& uri);
        const char* uri (LV2_URID id) const;

        // The features of `offer`, as the null-terminated array instantiate takes.
        std::vector<const LV2_Feature*> features (const Offer& offer, int maxBlockLength, double sampleRate);

        // The parameter's IRI, its rdfs:range and its values from the Turtle, by parameter ID.
        struct ParameterInfo
        {
            std::string uri, label, unit, range;
            float minimum = 0, maximum = 0, defaultValue = 0;
        };
        std::map<std::string, ParameterInfo> parameters() const;

    private:
        LilvWorld* world = nullptr;
        const LilvPlugin* pluginFound = nullptr;
        std::vector<std::string> uris;
        LV2_URID_Map mapFeature {};
        LV2_URID_Unmap unmapFeature {};
        LV2_Feature mapEntry {}, unmapEntry {}, boundedEntry {}, optionsEntry {};
        std::vector<LV2_Options_Option> optionList;
        int32_t maxBlock = 0, minBlock = 1;
        float rate = 0;
    };

    // One instance, activated, with its ports connected.
    class Instance
    {
    public:
        Instance (World& world, double sampleRate, int maxBlockLength);
        ~Instance();

        // Queues a patch:Set of a parameter (by ID) in plain units for the next block, typed as the
        // Turtle gives its range (atom:Float, or atom:Bool for a switch).
        void set (const std::string& parameterId, float plainValue);
        void setEnabled (bool enabled) { enabledValue = enabled ? 1.0f : 0.0f; }

        // Runs one block of `n` frames from `in` (two channels) into `out`.
        void run (const float* const* in, float* const* out, int n);

        // Runs the whole of `in` into `out` in blocks that cycle through `blockSizes`.
        void process (const std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out, const std::vector<int>& blockSizes);

        float latency() const { return latencyValue; }

        // The patch:Set values that the plug-in sent on its output since the last call, by parameter ID.
        std::map<std::string, float> takeOutputValues();

        // The state a host saves, as lilv writes it into a session (Turtle text).
        std::string saveState();
        // Restores a state written by saveState (or any Turtle state text) as a host loading a session.
        void restoreState (const std::string& stateText);

        LilvInstance* lilvInstance() const { return instance; }

    private:
        World& world;
        LilvInstance* instance = nullptr;
        std::map<std::string, World::ParameterInfo> parameterInfo;
        std::vector<const LV2_Feature*> featureList;
        uint32_t audioIn[2] {}, audioOut[2] {};
        uint32_t controlIn = 0, controlOut = 0, latencyPort = 0, enabledPort = 0, freeWheelingPort = 0;
        std::vector<uint64_t> inputAtoms, outputAtoms; // 64-bit words: atoms are 8-byte aligned
        LV2_Atom_Forge forge {};
        std::vector<std::pair<std::string, float>> pending;
        std::map<std::string, float> outputValues;
        float latencyValue = -1.0f, enabledValue = 1.0f, freeWheelingValue = 0.0f;

        static const void* portValue (const char* symbol, void* self, uint32_t* size, uint32_t* type);
        static void setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type);
        void readOutput();
    };

    // The plug-in's own instantiate, called with what `offer` provides, as a host that does not check
    // the plug-in's required features would call it. True when the plug-in made an instance.
    bool pluginAcceptsHost (World& world, const Offer& offer);
}
