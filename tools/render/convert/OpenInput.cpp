#include "convert/OpenInput.h"

#include "audio/InputFile.h"
#include "convert/MediaInputFile.h"

#include <cstring>

namespace
{
    bool readByLibavformat (const juce::File& file)
    {
        juce::FileInputStream in (file);
        unsigned char head[8] {};
        if (! in.openedOk() || in.read (head, (int) sizeof head) != (int) sizeof head)
            return false;
        const bool mp4 = std::memcmp (head + 4, "ftyp", 4) == 0;
        // ADTS: a 12-bit sync word and layer 0 (an MP3 frame has the same sync and layer 1 to 3).
        const bool adts = head[0] == 0xFF && (head[1] & 0xF6) == 0xF0;
        return mp4 || adts;
    }
}

std::unique_ptr<AudioInput> openInput (const juce::File& file)
{
    if (file.existsAsFile() && readByLibavformat (file))
        return MediaInputFile::open (file);
    return InputFile::open (file);
}
