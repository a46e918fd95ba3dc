#include "WindowCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace
{
constexpr int steadyPollMilliseconds = 100;

/** A connection of our own: JUCE's and the plug-in's are theirs. */
Display* display()
{
    struct Closer
    {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };
    static std::unique_ptr<Display, Closer> connection(XOpenDisplay(nullptr));
    return connection.get();
}

/** X errors are the requests' own business here: none ends the process. */
int ignoreError(Display*, XErrorEvent*)
{
    return 0;
}

int shiftOf(unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

juce::uint8 channel(unsigned long pixel, unsigned long mask)
{
    return static_cast<juce::uint8>((pixel & mask) >> shiftOf(mask));
}

juce::Image toJuceImage(XImage& pixels)
{
    juce::Image image(juce::Image::RGB, pixels.width, pixels.height, false);
    const juce::Image::BitmapData bitmap(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
        {
            const unsigned long pixel = XGetPixel(&pixels, x, y);
            bitmap.setPixelColour(x, y,
                                  juce::Colour(channel(pixel, pixels.red_mask),
                                               channel(pixel, pixels.green_mask),
                                               channel(pixel, pixels.blue_mask)));
        }
    return image;
}
} // namespace

void prepareXForHosting()
{
    XInitThreads();
    XSetErrorHandler(ignoreError);
}

bool hasXDisplay()
{
    return display() != nullptr;
}

juce::Image captureOnScreen(juce::Component& component)
{
    auto* peer = component.getPeer();
    Display* d = display();
    if (peer == nullptr || d == nullptr)
        return {};
    const auto window =
        static_cast<Window>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
    const juce::Rectangle<int> area =
        peer->getComponent().getLocalArea(&component, component.getLocalBounds());
    if (area.isEmpty())
        return {};

    XWindowAttributes attributes{};
    if (XGetWindowAttributes(d, window, &attributes) == 0 || attributes.map_state != IsViewable ||
        attributes.depth < 24)
        return {};
    // The window's pixels as the screen shows them, child windows (the plug-in's) included;
    // none when the request fails.
    XImage* pixels =
        XGetImage(d, window, area.getX(), area.getY(), static_cast<unsigned>(area.getWidth()),
                  static_cast<unsigned>(area.getHeight()), AllPlanes, ZPixmap);
    if (pixels == nullptr)
        return {};
    juce::Image image = toJuceImage(*pixels);
    XDestroyImage(pixels);
    return image;
}

juce::Image captureWhenSteady(juce::Component& component, int timeoutMilliseconds)
{
    juce::Image last;
    for (int waited = 0; waited < timeoutMilliseconds; waited += steadyPollMilliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(steadyPollMilliseconds);
        juce::Image next = captureOnScreen(component);
        if (last.isValid() && next.isValid() && hasContent(next) &&
            next.getBounds() == last.getBounds() && sameRegion(next, last, next.getBounds()))
            return next;
        last = next;
    }
    return last;
}

bool sameRegion(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    if (!a.isValid() || !b.isValid() || !a.getBounds().contains(area) ||
        !b.getBounds().contains(area))
        return false;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

bool hasContent(const juce::Image& image)
{
    if (!image.isValid())
        return false;
    const juce::Colour first = image.getPixelAt(0, 0);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y) != first)
                return true;
    return false;
}

bool writePng(const juce::Image& image, const juce::File& file)
{
    if (!image.isValid())
        return false;
    file.deleteFile();
    juce::FileOutputStream stream(file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream(image, stream);
}
