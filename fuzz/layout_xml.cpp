// Feeds arbitrary bytes to the layout reader as the engine's layout text (ISO 8859-1 up to the
// first zero byte), with its embedded pictures, to the player surface built from the same
// text, and to the picture decoders as a picture file. The checks below hold the model to its
// value rules and the surface to the model; where the text reaches JUCE's parser, the element
// tree it builds must be no deeper than the guard's bound. The sanitizers report any access
// outside the buffers.
#include "editor/CKnob.h"
#include "editor/CPlayerGUI.h"
#include "editor/LayoutImages.h"
#include "editor/LayoutXml.h"
#include "editor/LayoutXmlGuard.h"
#include "engine/MInstrument.h"
#include "processor/TextConversion.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace
{
void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

/** Small pictures: the target explores the readers, not the allocator. */
LayoutBudget fuzzBudget()
{
    LayoutBudget budget;
    budget.limits.maximumSide = 1024;
    budget.limits.maximumPixels = 256 * 1024;
    budget.maximumTotalPixels = 1024 * 1024;
    budget.maximumSurfaceSide = 1024;
    budget.maximumTotalWidgetArea = 4 * 1024 * 1024;
    budget.maximumTextLength = 256;
    budget.maximumTotalTextLength = 4096;
    return budget;
}

/** Element levels; text is held by the element around it. */
int treeDepth(const juce::XmlElement& element)
{
    int deepest = 0;
    for (const auto* child : element.getChildIterator())
        if (!child->isTextElement())
            deepest = std::max(deepest, treeDepth(*child));
    return deepest + 1;
}

void checkWidget(const LayoutWidget& widget, const PictureLimits& limits)
{
    check(widget.x >= -layoutCoordinateLimit && widget.x <= layoutCoordinateLimit);
    check(widget.y >= -layoutCoordinateLimit && widget.y <= layoutCoordinateLimit);
    check(widget.width >= 0 && widget.width <= layoutCoordinateLimit);
    check(widget.height >= 0 && widget.height <= layoutCoordinateLimit);
    check(!widget.controlCode || *widget.controlCode >= 0);
    check(widget.fontHeight >= 0.1f && widget.fontHeight <= 10000.0f);
    check(!widget.groupMask || *widget.groupMask != "-1");
    check(!widget.noteNumber || *widget.noteNumber != 0);
    check(widget.frameCount >= 0 && widget.frameCount <= layoutCoordinateLimit);
    check(widget.keyboardChannel() >= 1 && widget.keyboardChannel() <= 16);
    check(widget.colours.size() <= skinColourIds.size());
    if (widget.image.isValid())
        check(limits.accepts(widget.image.getWidth(), widget.image.getHeight()));
}

void checkReading(const LayoutReading& reading, const LayoutBudget& budget)
{
    check(reading.layout.has_value() != reading.error.has_value());
    if (reading.error)
    {
        check(reading.error->title == layoutFormatErrorTitle ||
              reading.error->title == noPlayerNodeTitle);
        return;
    }
    const LayoutXml& layout = *reading.layout;
    check(layout.width >= 0 && layout.width <= budget.maximumSurfaceSide);
    check(layout.height >= 0 && layout.height <= budget.maximumSurfaceSide);
    std::int64_t pixels = 0;
    for (const LayoutImage& image : layout.images)
    {
        check(image.image.isValid());
        check(budget.limits.accepts(image.image.getWidth(), image.image.getHeight()));
        pixels += std::int64_t{image.image.getWidth()} * image.image.getHeight();
    }
    check(pixels <= budget.maximumTotalPixels);
    std::int64_t textLength = 0;
    for (const LayoutWidget& widget : layout.widgets)
    {
        checkWidget(widget, budget.limits);
        check(widget.text.length() <= budget.maximumTextLength);
        check(widget.fontName.length() <= budget.maximumTextLength);
        textLength += widget.text.length() + widget.fontName.length();
    }
    check(textLength <= budget.maximumTotalTextLength);
}

int widgetCount(const CPlayerGUI& surface)
{
    return surface.labels.size() + surface.keyboards.size() + surface.knobs.size() +
           surface.comboBoxes.size() + surface.buttons.size() + surface.faders.size() +
           surface.meters.size();
}

/** Painting costs about the widgets' area within the surface. */
std::int64_t paintedArea(const CPlayerGUI& surface)
{
    std::int64_t area = 0;
    for (int i = 0; i < surface.getNumChildComponents(); ++i)
    {
        const auto shown =
            surface.getChildComponent(i)->getBounds().getIntersection(surface.getLocalBounds());
        area += std::int64_t{shown.getWidth()} * shown.getHeight();
    }
    return area;
}

/**
    The surface holds at most one widget for each of the model's, within the painted-area
    budget, and each shows a part that exists.
*/
void checkSurface(CPlayerGUI& surface, const LayoutReading& reading)
{
    const int widgets = reading.layout ? static_cast<int>(reading.layout->widgets.size()) : 0;
    check(widgetCount(surface) <= widgets);
    check(surface.getNumChildComponents() == widgetCount(surface));
    check(paintedArea(surface) <= surface.budget.maximumTotalWidgetArea);
    check(surface.images.size() <=
          (reading.layout ? static_cast<int>(reading.layout->images.size()) : 0));
    for (auto* knob : surface.knobs)
        if (auto* strip = dynamic_cast<CKnob*>(knob))
        {
            const int frame = strip->getFrameIndex();
            check(frame >= 0 && (frame < strip->getNumFrames() || frame == 0));
        }
    for (auto* meter : surface.meters)
        if (auto* vu = dynamic_cast<RVUMeter*>(meter))
        {
            check(vu->getNumFrames() >= 1);
            const int frame = vu->frameIndexForLevel(vu->getLevel());
            check(frame >= 0 && frame < vu->getNumFrames());
        }
}

/** Rebuilds the surface from the engine's layout, as the editor does after a load, paints a
    corner of it with every widget there, and rebuilds it empty: what an input builds is freed
    within its own run, where the leak check looks for it. */
void buildSurface(CPlayerGUI& surface, MInstrument& engine, const std::string& bytes,
                  const LayoutReading& reading)
{
    engine.layoutXml = bytes;
    surface.loadLayout();
    checkSurface(surface, reading);

    juce::Image corner(juce::Image::ARGB, 64, 64, true);
    juce::Graphics g(corner);
    surface.paintEntireComponent(g, false);

    engine.layoutXml = "<Player/>";
    surface.loadLayout();
}

/** Where the guard lets text through, JUCE's tree is no deeper than the bound it computed. */
void checkNestingBound(const juce::String& text)
{
    if (trov::xmlguard::findHazard(text))
        return;
    const int bound = trov::xmlguard::boundNestingDepth(text);
    juce::XmlDocument document(text);
    if (const std::unique_ptr<juce::XmlElement> root = document.getDocumentElement())
        check(treeDepth(*root) <= bound);
}

juce::ScopedJuceInitialiser_GUI* gui = nullptr;
MInstrument* engine = nullptr;
CPlayerGUI* surface = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Components need JUCE's GUI framework and a message manager on this thread. They, the
    // engine and the surface (with the built-in pictures it decodes once) live as long as the
    // process.
    gui = new juce::ScopedJuceInitialiser_GUI();
    engine = new MInstrument();
    surface = new CPlayerGUI(*engine, nullptr);
    surface->budget = fuzzBudget();
    surface->reportLayoutError = [](const juce::String&, const juce::String&) {};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const LayoutBudget budget = fuzzBudget();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const LayoutReading reading = readLayoutXmlBytes(bytes, budget);
    checkReading(reading, budget);
    checkNestingBound(trov::text::fromLatin1(bytes.data(), bytes.size()));
    buildSurface(*surface, *engine, bytes, reading);
    // Widgets post messages (value changes, timers): take them off the queue within the run.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(0);

    const juce::Image picture = decodePicture(data, size, budget.limits);
    if (picture.isValid())
        check(budget.limits.accepts(picture.getWidth(), picture.getHeight()));
    return 0;
}
