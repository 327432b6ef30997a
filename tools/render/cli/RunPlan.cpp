/*
 * Turns parsed RenderOptions into a plan for each mode. Every path is resolved from the working
 * folder, the JobSettings are built, and each destination is checked with
 * CommitSet::checkDestination. The state file must exist, and no two roles may share a file. The
 * first problem throws RenderError. planSingleRender expects the input to be opened first through
 * openSingleInput. planBatch creates its folder in the given CommitSet. The job counts are clamped
 * between 1 and the number of files.
 */
#include "cli/RunPlan.h"

#include "audio/AtomicOutput.h"
#include "audio/StdoutAudio.h"
#include "common/RenderError.h"
#include "common/StandardStream.h"
#include "convert/OpenInput.h"

#include <utility>

namespace
{
    // The report and the preset, when asked for: checked like every other destination of the run.
    juce::File checkedFile (const juce::String& argument, const juce::String& what, bool force)
    {
        // An empty argument means the file was not asked for; the default juce::File() returned
        // here is then skipped by checkDistinct.
        if (argument.isEmpty())
            return {};
        const auto file = fileFromArgument (argument);
        CommitSet::checkDestination (file, what, force);
        return file;
    }

    void checkStateFile (const RenderOptions& options)
    {
        // The state file is only read, so it is checked for existence rather than as a
        // destination.
        if (options.stateFile.isNotEmpty() && ! fileFromArgument (options.stateFile).existsAsFile())
            throw RenderError ("state file " + fileFromArgument (options.stateFile).getFullPathName() + " not found");
    }

    // Two roles of one run must not share a file (stdin and stdout are two streams, both "-").
    void checkDistinct (const std::vector<std::pair<juce::String, juce::File>>& files)
    {
        // Each pair is compared once. Files not asked for are skipped, and so is the standard
        // stream, since stdin and stdout both resolve to the same standard_stream::file(). The
        // message names the later role, e.g. "output /x/a.wav is the input file".
        for (size_t i = 0; i < files.size(); ++i)
            for (size_t j = i + 1; j < files.size(); ++j)
                if (files[i].second != juce::File() && ! standard_stream::is (files[i].second) && files[i].second == files[j].second)
                    throw RenderError (files[j].first + " " + files[j].second.getFullPathName() + " is the " + files[i].first + " file");
    }
}

juce::File fileFromArgument (const juce::String& path)
{
    // "-" is the standard stream, never a file called "-" in the working folder.
    if (standard_stream::isNamed (path))
        return standard_stream::file();
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

JobSettings jobSettings (const RenderOptions& options, OutputFormat::Container container)
{
    JobSettings s;
    s.blockSize = options.blockSize;
    s.format.container = container;
    s.format.bits = options.bits;
    // 32 bits means float; floatOutput is not read here.
    s.format.isFloat = options.bits == 32;
    s.format.dither = options.dither;
    s.format.ditherSilence = options.ditherSilence;
    if (s.format.isLossy())
    {
        // The encoder takes the master in float, neither rounded nor dithered.
        s.format.bits = 32;
        s.format.isFloat = true;
        s.format.dither = false;
        s.format.bitrateKbps = options.bitrateKbps;
    }
    // The check comes after the lossy override, so a lossy container is checked with 32-bit float
    // rather than the command line's bits and dither.
    s.format.check();
    s.targetLufs = options.targetLufs;
    s.maxTruePeakDbtp = options.maxTruePeakDbtp;
    s.album = options.album;
    s.rate = options.rate;
    s.codecChecks = options.codecChecks;
    s.toleranceLu = options.toleranceLu;
    s.replayGain = options.replayGain;
    if (options.plotFile.isNotEmpty())
        s.plotFile = fileFromArgument (options.plotFile);
    return s;
}

PresetOnlyPlan planPresetOnly (const RenderOptions& options)
{
    PresetOnlyPlan plan;
    plan.presetFile = checkedFile (options.savePresetFile, "preset", options.force);
    checkStateFile (options);
    return plan;
}

std::unique_ptr<AudioInput> openSingleInput (const RenderOptions& options)
{
    if (standard_stream::isNamed (options.output))
        stdout_audio::claim();
    return openInput (fileFromArgument (options.input)); // "-": stdin
}

SingleRenderPlan planSingleRender (const RenderOptions& options)
{
    SingleRenderPlan plan;
    plan.input = fileFromArgument (options.input);
    plan.output = fileFromArgument (options.output);
    // Stdout has no extension, so its container comes from --format; a file's container comes from
    // its extension.
    plan.settings = jobSettings (options, standard_stream::is (plan.output) ? OutputFormat::containerNamed (options.batchFormat)
                                                                            : OutputFormat::containerFor (plan.output, "output"));
    CommitSet::checkDestination (plan.output, "output", options.force);
    if (plan.settings.plotFile != juce::File())
        CommitSet::checkDestination (plan.settings.plotFile, "plot", options.force);
    plan.reportFile = checkedFile (options.jsonFile, "report", options.force);
    plan.presetFile = checkedFile (options.savePresetFile, "preset", options.force);
    plan.csvFile = checkedFile (options.csvFile, "table", options.force);
    // The input is in the list, so an output that would overwrite its own input is refused.
    checkDistinct ({ { "input", plan.input }, { "output", plan.output }, { "plot", plan.settings.plotFile },
                     { "report", plan.reportFile }, { "preset", plan.presetFile }, { "table", plan.csvFile } });
    checkStateFile (options);
    return plan;
}

BatchPlan planBatch (const RenderOptions& options, CommitSet& outputs)
{
    BatchPlan plan;
    plan.folder = fileFromArgument (options.outDir);
    plan.settings = jobSettings (options, OutputFormat::containerNamed (options.batchFormat));

    // An existing plain file at that path is refused before any folder is created.
    if (plan.folder.existsAsFile())
        throw RenderError ("--out-dir " + plan.folder.getFullPathName() + " is a file, not a folder");
    outputs.createFolder (plan.folder);
    plan.items = batch::plan (options.inputs, plan.folder, options.batchFormat, options.force);
    plan.reportFile = checkedFile (options.jsonFile, "report", options.force);
    plan.presetFile = checkedFile (options.savePresetFile, "preset", options.force);
    plan.csvFile = checkedFile (options.csvFile, "table", options.force);
    for (const auto& item : plan.items)
        checkDistinct ({ { "output", item.output }, { "report", plan.reportFile }, { "preset", plan.presetFile },
                         { "table", plan.csvFile } });
    checkStateFile (options);

    // With jobs 0, the usable cores are used, capped at the number of files. For example, 3 files
    // on 8 cores gives jlimit (1, 3, 8) = 3, and --jobs 2 gives 2.
    plan.jobs = juce::jlimit (1, (int) plan.items.size(), options.jobs > 0 ? options.jobs : batch::usableCores());
    return plan;
}

CheckPlan planCheck (const RenderOptions& options)
{
    CheckPlan plan;
    for (const auto& name : options.inputs)
        plan.inputs.push_back ({ fileFromArgument (name), name });

    auto& limits = plan.limits;
    limits.preset = options.presetName;
    limits.targetLufs = options.targetLufs;
    // When no tolerance is given, 1 LU is accepted either side of the target.
    limits.toleranceLu = options.toleranceLu.value_or (1.0);
    limits.maxTruePeakDbtp = options.maxTruePeakDbtp;
    limits.rate = options.rate;
    // Bits become a limit only when --bits or --float was given; the default of 24 is not
    // enforced.
    if (options.bitsGiven)
        limits.bits = options.bits;

    plan.reportFile = checkedFile (options.jsonFile, "report", options.force);
    plan.csvFile = checkedFile (options.csvFile, "table", options.force);
    for (const auto& input : plan.inputs)
        checkDistinct ({ { "input", input.file }, { "report", plan.reportFile }, { "table", plan.csvFile } });
    // The reports are compared with each other here as well, so a clash between them is caught
    // even when there are no inputs.
    checkDistinct ({ { "report", plan.reportFile }, { "table", plan.csvFile } });

    plan.jobs = juce::jlimit (1, (int) plan.inputs.size(), options.jobs > 0 ? options.jobs : batch::usableCores());
    return plan;
}
