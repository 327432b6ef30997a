// The panel fill takes a shortcut for the inside of opaque panels; it must give exactly the pixels
// of the plain gradient fill of the rounded rectangle.
#include <gtest/gtest.h>

#include "TerminalLookAndFeel.h"

namespace
{
    // Renders one panel into a fresh 1240x760 image, either as the plain gradient fill of a
    // rounded rectangle (plain true) or through drawVerticalGradient, so the two results can be
    // compared pixel by pixel under the same backdrop and origin.
    juce::Image renderPanel (juce::Rectangle<int> area, juce::Colour top, juce::Colour bottom, juce::Point<int> origin,
                             bool plain)
    {
        juce::Image image (juce::Image::ARGB, 1240, 760, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        // An opaque backdrop means a translucent top colour or a stray edge pixel blends into a
        // visible difference rather than into transparent black.
        g.fillAll (juce::Colour (0xff203040));
        // Moving the origin shifts the area's device position, so the shortcut must follow the
        // graphics transform just as the plain fill does; the steep case uses {7, 13}.
        g.setOrigin (origin);

        if (plain)
        {
            // Both gradient points share the area's x and run from its top to its bottom edge,
            // making the reference a purely vertical gradient with 6-pixel corners.
            g.setGradientFill (juce::ColourGradient (top, (float) area.getX(), (float) area.getY(),
                                                     bottom, (float) area.getX(), (float) area.getBottom(), false));
            g.fillRoundedRectangle (area.toFloat(), 6.0f);
        }
        else
        {
            drawVerticalGradient (g, area, top, bottom);
        }
        return image;
    }
}

TEST (PanelGradient, SamePixelsAsThePlainRoundedGradientFill)
{
    struct Case { juce::Rectangle<int> area; juce::Colour top, bottom; juce::Point<int> origin; };
    // The tiny case (13x3) is smaller than two corner radii, and the empty case has zero height,
    // where both fills must leave the backdrop untouched.
    const Case cases[] {
        { { 12, 12, 1176, 68 }, juce::Colour (0xff101014), juce::Colour (0xff0d0d10), {} },   // header
        { { 12, 88, 1176, 310 }, juce::Colour (0xff0d0d10), juce::Colour (0xff070709), {} },  // oscilloscope
        { { 12, 406, 1176, 302 }, juce::Colour (0xff101014), juce::Colour (0xff0d0d10), {} }, // controls
        { { 12, 196, 816, 212 }, juce::Colour (0xffff0000), juce::Colour (0xff0000ff), { 7, 13 } }, // steep, offset
        { { 3, 5, 13, 3 }, juce::Colour (0xff808080), juce::Colour (0xff000000), {} },        // tiny
        { { 40, 40, 300, 200 }, juce::Colour (0x80ff9f39), juce::Colour (0xff000000), {} },   // translucent top
        { { 40, 40, 300, 0 }, juce::Colour (0xffffffff), juce::Colour (0xff000000), {} },     // empty
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.area.toString());
        const auto expected = renderPanel (c.area, c.top, c.bottom, c.origin, true);
        const auto actual = renderPanel (c.area, c.top, c.bottom, c.origin, false);

        // Every pixel of the whole image is counted, not only those inside the area, so a fill
        // that spills past the rounded outline also fails.
        int differing = 0;
        for (int y = 0; y < expected.getHeight(); ++y)
            for (int x = 0; x < expected.getWidth(); ++x)
                differing += expected.getPixelAt (x, y) != actual.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);
    }
}
