/*
 * Draws the player surface for optional layout bytes and background picture bytes into an image,
 * with no plug-in. renderLayout copies both into a fresh MInstrument and builds a CPlayerGUI over
 * it. It routes the surface's layout error report into the returned LayoutPicture, loads the
 * layout and snapshots the surface at its own size.
 */
#include "LayoutRendering.h"

#include "editor/CLookAndFeel.h"
#include "editor/CPlayerGUI.h"
#include "engine/MInstrument.h"

#include <cstring>

namespace
{
/** The plug-ins' look as every component's default while it lives. */
class ScopedDefaultLook
{
public:
    ScopedDefaultLook() { juce::LookAndFeel::setDefaultLookAndFeel(&look); }
    // The default is cleared in the destructor body, before the member look is destroyed.
    ~ScopedDefaultLook() { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }

private:
    CLookAndFeel look;
};

void setBackground(MInstrument& engine, const juce::MemoryBlock& bytes)
{
    const auto size = static_cast<std::int32_t>(bytes.getSize());
    engine.imageData = std::make_unique<std::uint8_t[]>(bytes.getSize());
    std::memcpy(engine.imageData.get(), bytes.getData(), bytes.getSize());
    engine.imageSize = size;
}
} // namespace

LayoutPicture renderLayout(const std::optional<juce::MemoryBlock>& layout,
                           const std::optional<juce::MemoryBlock>& background)
{
    // Declared before the surface, so the surface is destroyed while this look is still the
    // default.
    const ScopedDefaultLook look;
    MInstrument engine;
    if (layout.has_value())
        engine.layoutXml.assign(static_cast<const char*>(layout->getData()), layout->getSize());
    // An empty picture is skipped, leaving the engine's image fields as constructed.
    if (background.has_value() && background->getSize() > 0)
        setBackground(engine, *background);

    LayoutPicture picture;
    CPlayerGUI surface(engine, nullptr);
    // Installed before loadLayout so that any error it reports lands in the picture.
    surface.reportLayoutError = [&picture](const juce::String& title, const juce::String& message)
    { picture.error = title + ": " + message; };
    surface.loadLayout();
    if (picture.error.isNotEmpty())
        return picture;
    if (surface.getWidth() <= 0 || surface.getHeight() <= 0)
    {
        picture.error = "the layout gives the surface no area";
        return picture;
    }
    // At scale 1.0, the image is exactly the surface's width by height in pixels.
    picture.image = surface.createComponentSnapshot(surface.getLocalBounds(), true, 1.0f);
    return picture;
}
