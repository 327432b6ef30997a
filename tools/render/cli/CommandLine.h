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
    juce::String batchFormat = "wav";                          // --format, for a batch: wav, aiff, flac, w64, mp3, m4a, opus or ogg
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
    bool force = false;
    bool list = false;
    bool help = false;
    bool version = false;
    std::vector<CodecSetting> codecChecks;                     // --codec-safe aac:256,mp3:320,...
    int bitrateKbps = 0;                                       // --bitrate for a lossy output; 0: the codec's default

    bool isBatch() const { return outDir.isNotEmpty(); }
    // --save-preset without audio files: only the preset is written.
    bool isPresetOnly() const { return savePresetFile.isNotEmpty() && input.isEmpty() && ! isBatch(); }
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
// command line alone, before any file is touched.
RenderOptions parseCommandLine (const juce::StringArray& args);

juce::String usageText();

// The audio formats an output or a batch may be written in, by extension (lower case).
bool isWritableAudioExtension (const juce::String& extension);
