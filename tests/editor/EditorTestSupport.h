// Shared pieces of the editor tests: a processor with an open editor, rendering into a software
// image, and access to the editor's controls the way a user meets them (by caption and type).
#pragma once

#include "MorvaneAudioProcessor.h"
#include "MorvaneAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <memory>

namespace juce::detail
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace editortest
{
    // Delivers every message already posted to the message thread (async updates, clicks).
    inline void dispatchPendingMessages()
    {
        for (int i = 0; i < 1000 && juce::detail::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }

    inline juce::Image render (juce::Component& c)
    {
        juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        c.paintEntireComponent (g, false);
        return image;
    }

    inline juce::Slider& slider (juce::Component& editor, const juce::String& caption)
    {
        for (auto* child : editor.getChildren())
            if (auto* s = dynamic_cast<juce::Slider*> (child); s != nullptr && s->getName() == caption)
                return *s;

        ADD_FAILURE() << "no slider named " << caption;
        throw std::runtime_error ("missing slider");
    }

    inline juce::ToggleButton& toggle (juce::Component& editor)
    {
        for (auto* child : editor.getChildren())
            if (auto* b = dynamic_cast<juce::ToggleButton*> (child))
                return *b;

        ADD_FAILURE() << "no toggle";
        throw std::runtime_error ("missing toggle");
    }

    // The slider's value box.
    inline juce::Label& valueBox (juce::Slider& s)
    {
        for (auto* child : s.getChildren())
            if (auto* l = dynamic_cast<juce::Label*> (child))
                return *l;

        ADD_FAILURE() << "no value box";
        throw std::runtime_error ("missing value box");
    }

    inline void setParameter (MorvaneAudioProcessor& p, const char* id, float rawValue)
    {
        auto* param = p.apvts.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (rawValue));
    }

    inline float raw (MorvaneAudioProcessor& p, const char* id)
    {
        return p.apvts.getRawParameterValue (id)->load();
    }

    // The scope ring filled with one value, as if that had been the output for five seconds.
    inline void fillScope (MorvaneAudioProcessor& p, float value)
    {
        const juce::ScopedLock lock (p.scopeLock);
        juce::FloatVectorOperations::fill (p.scopeBuffer.getWritePointer (0), value, p.scopeSize);
    }

    struct EditorFixture : ::testing::Test
    {
        MorvaneAudioProcessor processor;
        std::unique_ptr<MorvaneAudioProcessorEditor> editor;

        void openEditor (int width = 840, int height = 420)
        {
            editor = std::make_unique<MorvaneAudioProcessorEditor> (processor);
            editor->setSize (width, height);
        }

        void TearDown() override { editor.reset(); }
    };

    inline int luminance (juce::Colour c) { return c.getRed() + c.getGreen() + c.getBlue(); }
}
