#include "WindowCapture.h"

#include "processor/TextConversion.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <utility>
#include <vector>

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
/** The window's WM_NAME, which JUCE writes as UTF-8 (XFetchName answers only Latin-1 ones). */
juce::String titleOf(Display* d, Window window)
{
    XTextProperty name{};
    if (XGetWMName(d, window, &name) == 0 || name.value == nullptr)
        return {};
    const juce::String title =
        trov::text::fromBytes(reinterpret_cast<const char*>(name.value), name.nitems);
    XFree(name.value);
    return title;
}

/** The mapped top-level windows, with their titles. */
std::vector<std::pair<Window, juce::String>> mappedWindows(Display* d)
{
    std::vector<std::pair<Window, juce::String>> windows;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0)
        return windows;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(d, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable)
            windows.emplace_back(children[i], titleOf(d, children[i]));
    }
    if (children != nullptr)
        XFree(children);
    return windows;
}
} // namespace

juce::StringArray mappedWindowTitles()
{
    juce::StringArray titles;
    if (Display* d = display())
        for (const auto& window : mappedWindows(d))
            titles.add(window.second);
    return titles;
}

void askWindowsToClose(const juce::String& title)
{
    Display* d = display();
    if (d == nullptr)
        return;
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
    for (const auto& [window, windowTitle] : mappedWindows(d))
    {
        if (windowTitle != title)
            continue;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, window, False, NoEventMask, &event);
    }
    XFlush(d);
}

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
