#pragma once

#include "editor/CPlayerKeyboard.h"
#include "editor/LayoutXml.h"
#include "editor/RFader.h"
#include "editor/RLevelMeter.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

class MInstrument;
class CTrovGUI;

/** The component properties a widget carries its layout keys under: the key's number as text. */
namespace LayoutProperty
{
extern const juce::Identifier imageId;
extern const juce::Identifier controlCode;
extern const juce::Identifier groupMask;
extern const juce::Identifier noteNumber;
} // namespace LayoutProperty

/** A widget's integer property, or absent when it has none. */
int integerProperty(const juce::Component& component, const juce::Identifier& name, int absent);
/** A widget's control code, or -1 when it has none. */
int controlCodeOf(const juce::Component& component);

/**
    The player surface: the instrument's background picture with the widgets its layout
    document describes. Built afresh by loadLayout after every successful load; it owns every
    widget and decoded image and the keyboard state its on-screen keyboards show. With an
    editor, the editor listens to every widget; without one nothing is wired. Message thread
    only.
*/
class CPlayerGUI : public juce::Component
{
public:
    CPlayerGUI(MInstrument& engine, CTrovGUI* editor);
    ~CPlayerGUI() override;

    /** Builds or rebuilds the surface from the engine's layout text and background image. */
    void loadLayout();
    void paint(juce::Graphics& g) override;

    /**
        Where a layout that cannot be used is reported (title, message): the editor shows it;
        a surface without an editor reports nowhere unless its owner sets this.
    */
    std::function<void(const juce::String& title, const juce::String& message)> reportLayoutError;

    /** What one build may cost; the fuzz target and tests lower it. */
    LayoutBudget budget;

    juce::MidiKeyboardState keyboardState;
    juce::OwnedArray<CPlayerKeyboard> keyboards;
    juce::OwnedArray<juce::Label> labels;
    juce::OwnedArray<juce::Slider> knobs;
    juce::OwnedArray<juce::ComboBox> comboBoxes;
    juce::OwnedArray<juce::Button> buttons;
    juce::OwnedArray<RFader> faders;
    juce::OwnedArray<RLevelMeter> meters;
    juce::Array<juce::Image> images;
    juce::Image background;
    juce::String website;

private:
    enum class BuiltInPicture
    {
        background,
        button,
        faderThumb,
        meter,
        vuStrip,
    };
    /** Decoded on first use and shared by every widget that falls back on it. */
    juce::Image builtInPicture(BuiltInPicture which);
    juce::Image orBuiltIn(const juce::Image& image, BuiltInPicture fallback);

    juce::Image decodeBackground(std::int64_t& pixelsLeft);
    /** Keeps the surface's size, or on a first build gives it that of the window it is in. */
    void keepSizeAfterFailure();
    void setPopupMenuColours() const;
    juce::Component* createWidget(const LayoutWidget& element);
    juce::Component* createLabel();
    juce::Component* createKnob(const LayoutWidget& element);
    juce::Component* createComboBox(const LayoutWidget& element);
    juce::Component* createButton(const LayoutWidget& element);
    juce::Component* createFader(const LayoutWidget& element);
    /** The layout's keys applied to a new widget, in the order the build applies them. */
    void applyProperties(juce::Component& widget, const LayoutWidget& element);
    /** Spends the widget's area within the surface from areaLeft; false when it would pass it. */
    bool spendPaintedArea(const juce::Component& widget, std::int64_t& areaLeft) const;
    void deleteWidget(juce::Component* widget);
    void releaseUnusedImages();
    void removeAllWidgets();
    void deleteAllWidgets();

    MInstrument* engine;
    CTrovGUI* editor;
    std::array<juce::Image, 5> builtInPictures;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CPlayerGUI)
};
