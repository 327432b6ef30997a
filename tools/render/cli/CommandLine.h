#pragma once

#include "common/NumberText.h"
#include "common/RenderError.h"
#include "model/LossyCodec.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

struct RenderOptions
{
    juce::String input, output;                                // a single render
    juce::StringArray inputs;                                  // a batch: every input...
    juce::String outDir;                                       // ...into this folder
    juce::String batchFormat = "wav";                          // --format, for a batch: wav, aiff, flac, w64, mp3, m4a, opus or ogg;
                                                               // for OUTPUT - (stdout): wav or flac
    int jobs = 0;                                              // 0: one per core the process may use
    juce::String pluginPath;                                   // empty: the usual install places
    std::vector<std::pair<juce::String, ParameterValue>> sets; // --set ID=VALUE, in command-line order
    juce::String stateFile;
    juce::String savePresetFile;                               // --save-preset FILE.vstpreset
    juce::String plotFile;
    juce::String jsonFile;
    int blockSize = 512;
    int bits = 24;                                             // 16, 24, or 32 for float
    bool floatOutput = false;
    bool dither = true;
    bool ditherSilence = false;                                // dither samples of exactly 0 too
    std::optional<double> targetLufs;
    std::optional<double> maxTruePeakDbtp;                     // --max-true-peak, a ceiling in dBTP
    bool album = false;                                        // one gain for the whole batch
    std::optional<int> rate;                                   // --rate: the output's sample rate in Hz; with --check, the rate asked for
    bool force = false;
    bool list = false;
    bool help = false;
    bool version = false;
    juce::String presetName;                                   // --preset NAME: its options come before the command line's
    bool listPresets = false;
    bool check = false;                                        // --check INPUT...: measure against the limits, render nothing
    std::optional<double> toleranceLu;                         // how far from --target-lufs a check accepts
    bool bitsGiven = false;                                    // --bits or --float given: a check then asks for them
    juce::String csvFile;                                      // --csv FILE.csv
    std::vector<CodecSetting> codecChecks;                     // --codec-safe aac:256,mp3:320,...
    int bitrateKbps = 0;                                       // --bitrate for a lossy output; 0: the codec's default
    bool replayGain = false;                                   // --replaygain: loudness tags in every output
    bool tagFiles = false;                                     // --tag FILE...: tag files as they are, render nothing

    bool isBatch() const { return outDir.isNotEmpty(); }
    // --save-preset without audio files: only the preset is written.
    bool isPresetOnly() const { return savePresetFile.isNotEmpty() && input.isEmpty() && ! isBatch(); }

    // What the command does, one thing per run.
    enum class Mode { help, version, listParameters, listPresets, savePresetOnly, single, batch, check, tag };
    Mode mode() const;
};

// One option of the command line, declared once: the parser, --help and the tools that read
// --help (manual page check, shell completion) all work from this table.
struct OptionSpec
{
    const char* name;       // "--set"
    const char* alias;      // "-h", or nullptr
    const char* valueName;  // "ID=VALUE"; nullptr for a switch that takes no value
    const char* help;       // one or more lines, '\n' between them
};

const std::vector<OptionSpec>& commandLineOptions();

// Parses argv (without the program name). Throws UsageError for anything that is wrong with the
// command line alone, before any file but a --preset's is touched, and for a preset that is
// malformed (naming its file, the line and the reason).
RenderOptions parseCommandLine (const juce::StringArray& args);

struct DeliveryPreset;

// Checks a preset's lines as the command line would apply them, alone, and returns them as its
// options ("--target-lufs -14 --max-true-peak -1"). Throws UsageError "FILE:LINE: reason" for a
// line that names no option, one that has no place in a preset, or a value the option refuses.
juce::String presetAsOptions (const DeliveryPreset& preset);

juce::String usageText();

// The audio formats an output or a batch may be written in, by extension (lower case).
bool isWritableAudioExtension (const juce::String& extension);
