/*
 * Measures audio files and writes their loudness tags in three passes. First, each file is checked
 * for a taggable kind, opened with TagLib and measured. Second, with album, the album's figures
 * are derived from all the meters together. Third, each good file is tagged in a copy that is kept
 * only if it decodes to the original's samples, and that copy joins the CommitSet. One Outcome per
 * input, in input order, records success, the reason for a refusal, or the tags written.
 */
#include "delivery/TagFiles.h"

#include "audio/AtomicOutput.h"
#include "common/Interrupt.h"
#include "common/RenderError.h"
#include "convert/OpenInput.h"
#include "measure/LoudnessMeter.h"

#include <cstring>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace
{
    constexpr int framesPerRead = 8192;

    // Reads the whole file through one meter, checking for an interrupt after each non-empty read.
    std::shared_ptr<LoudnessMeter> measure (const juce::File& file)
    {
        const auto input = openInput (file);
        // On the channels the file has, as --check and a render measure it: a mono file as one.
        auto meter = std::make_shared<LoudnessMeter> (input->sampleRate(), LoudnessMeter::Scope::everything, input->numChannels());
        std::vector<float> left (framesPerRead), right (framesPerRead);
        for (int got; (got = input->read (left.data(), right.data(), framesPerRead)) > 0;)
        {
            throwIfInterrupted();
            meter->add (left.data(), right.data(), got);
        }
        return meter;
    }

    // Whether two files decode to the same frames, sample for sample, as a render reads them.
    bool sameAudio (const juce::File& a, const juce::File& b)
    {
        // Length, channel count and exact sample rate are compared first, so files of a different
        // shape are told apart without decoding them.
        const auto x = openInput (a), y = openInput (b);
        if (x->lengthInFrames() != y->lengthInFrames() || x->numChannels() != y->numChannels()
            || ! juce::exactlyEqual (x->sampleRate(), y->sampleRate()))
            return false;
        std::vector<float> xl (framesPerRead), xr (framesPerRead), yl (framesPerRead), yr (framesPerRead);
        for (;;)
        {
            throwIfInterrupted();
            const int n = x->read (xl.data(), xr.data(), framesPerRead);
            // Both decoders must return the same frame count on every read. When both first return
            // zero, every frame has matched.
            if (y->read (yl.data(), yr.data(), framesPerRead) != n)
                return false;
            if (n == 0)
                return true;
            const auto bytes = (size_t) n * sizeof (float);
            // The comparison is bitwise, so any change to a sample's float value, however small,
            // counts as different audio.
            if (std::memcmp (xl.data(), yl.data(), bytes) != 0 || std::memcmp (xr.data(), yr.data(), bytes) != 0)
                return false;
        }
    }

    // The tagged copy beside the original, ready for the commit. Throws RenderError.
    AtomicOutput taggedCopy (const juce::File& file, TagLibFile::Kind kind, const loudness_tags::Figures& figures)
    {
        AtomicOutput copy (file);
        const auto& temporary = copy.temporaryFile();
        if (! file.copyFileTo (temporary))
            throw RenderError ("cannot copy it beside itself to tag it (is its folder writable?)");
        // Copies the original's mode bits, including setuid, setgid and sticky through the 07777
        // mask, to the copy. If stat fails, the copy keeps the mode it was created with.
        struct stat original {};
        if (::stat (file.getFullPathName().toRawUTF8(), &original) == 0)
            ::chmod (temporary.getFullPathName().toRawUTF8(), original.st_mode & 07777);
        TagLibFile tagged (temporary, kind);
        loudness_tags::write (tagged, figures);
        tagged.save();
        // Both files are decoded after save, so a tag write that altered the audio is caught
        // before the copy can be returned to the commit.
        if (! sameAudio (file, temporary))
            throw RenderError ("its audio would change as TagLib writes the tags, so they are not written");
        return copy;
    }
}

std::vector<tag_files::Outcome> tag_files::tag (const std::vector<juce::File>& files, bool album, CommitSet& outputs)
{
    std::vector<Outcome> outcomes (files.size());
    std::vector<std::shared_ptr<LoudnessMeter>> meters (files.size());
    std::vector<std::optional<TagLibFile::Kind>> kinds (files.size());
    // First pass: a RenderError marks only its own file as failed, with the reason; other
    // exceptions leave the function.
    for (size_t i = 0; i < files.size(); ++i)
    {
        auto& o = outcomes[i];
        o.file = files[i];
        try
        {
            if (! files[i].existsAsFile())
                throw RenderError ("not found");
            kinds[i] = TagLibFile::kindFor (files[i].getFileExtension());
            if (! kinds[i].has_value())
                throw RenderError ("TagLib writes no tags into a " + (files[i].getFileExtension().isEmpty() ? juce::String ("file without an extension")
                                                                                                           : files[i].getFileExtension() + " file")
                                   + " (tags: .flac, .ogg, .opus, .mp3, .m4a, .wav, .aiff); left as it is");
            // An .ogg may hold Opus, which takes R128 gains.
            if (kinds[i] == TagLibFile::Kind::oggVorbis && TagLibFile::detect (files[i]) == TagLibFile::Kind::opus)
                kinds[i] = TagLibFile::Kind::opus;
            TagLibFile check (files[i], *kinds[i]); // readable as its extension says, before measuring it
            meters[i] = measure (files[i]);
            o.ok = true;
        }
        catch (const RenderError& e)
        {
            o.error = e.what();
        }
    }

    loudness_tags::Figures albumFigures;
    if (album)
    {
        std::vector<const LoudnessMeter*> all;
        juce::String missing;
        for (size_t i = 0; i < files.size(); ++i)
            if (meters[i] != nullptr)
            {
                all.push_back (meters[i].get());
                // The album peak is the highest true peak among the measured files, and a file
                // with no true peak is skipped. For example, -1.2, none and -0.4 give -0.4.
                if (const auto tp = meters[i]->stats().truePeakDbtp)
                    albumFigures.albumPeakDbtp = juce::jmax (albumFigures.albumPeakDbtp.value_or (*tp), *tp);
            }
            else if (missing.isEmpty())
                missing = files[i].getFileName();
        // One unmeasured file refuses the whole album. Every file that had passed is marked
        // failed, naming the first missing file, and the function returns before any copy is made,
        // so nothing joins the commit.
        if (missing.isNotEmpty())
        {
            for (auto& o : outcomes)
                if (o.ok)
                {
                    o.ok = false;
                    o.error = "the album's gain needs every file, and " + missing + " cannot be tagged; left as it is";
                }
            return outcomes;
        }
        albumFigures.albumLufs = LoudnessMeter::integratedTogether (all);
    }

    for (size_t i = 0; i < files.size(); ++i)
    {
        auto& o = outcomes[i];
        if (! o.ok)
            continue;
        // Each file gets the album figures (empty without album) plus its own integrated loudness
        // and true peak.
        auto figures = albumFigures;
        const auto stats = meters[i]->stats();
        figures.trackLufs = stats.integratedLufs;
        figures.trackPeakDbtp = stats.truePeakDbtp;
        try
        {
            // The outcome lists its tags only once the copy is in the commit set. A failed copy
            // marks only its own file; files tagged before it stay in outputs, even for an album.
            outputs.add (taggedCopy (files[i], *kinds[i], figures));
            o.tags = loudness_tags::tagsFor (*kinds[i], figures);
        }
        catch (const RenderError& e)
        {
            o.ok = false;
            o.error = e.what();
        }
    }
    return outcomes;
}
