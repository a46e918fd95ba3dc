/*
 * Reads a hosted editor's pixels back from the X server, and lists, closes and clicks on X
 * windows, all through one Xlib connection of this program's own. display() opens that connection
 * on first use and keeps it until exit. A capture passes from captureOnScreen to captureAreaOf,
 * which finds the peer's native window and the component's area in it and names any reason the
 * pixels cannot be read, then to XGetImage and toJuceImage. The waiting functions run JUCE's
 * message loop between polls, so the plug-in keeps working while the host watches.
 * prepareXForHosting must run before any other use of X, because XInitThreads has to precede every
 * other Xlib call.
 */
#include "WindowCapture.h"

#include "OutputFile.h"
#include "processor/TextConversion.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace
{
// The pause before each capture in captureWhenSteady: a timeout of 1000 ms allows at most 10
// captures.
constexpr int steadyPollMilliseconds = 100;
// The pause between two checks of the window list in waitForWindows.
constexpr int windowPollMilliseconds = 20;
// Between a click's events: long enough for the plug-in to handle each, well inside the
// double-click time (400 ms in JUCE).
constexpr int pointerStepMilliseconds = 40;

/** A connection of our own: JUCE's and the plug-in's are theirs. */
Display* display()
{
    struct Closer
    {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };
    // Opened once, on the first call, and closed by Closer at exit. If XOpenDisplay fails, the
    // null is kept, so every later call also answers null and each caller treats that as no
    // display.
    static std::unique_ptr<Display, Closer> connection(XOpenDisplay(nullptr));
    return connection.get();
}

/** X errors are the requests' own business here: none ends the process. */
int ignoreError(Display*, XErrorEvent*)
{
    // Xlib ignores the handler's return value; what matters is that it does not exit. A failed
    // request, such as XGetWindowAttributes on a destroyed window, then just returns 0 to its
    // caller.
    return 0;
}

// Counts the mask's trailing zero bits, which is the position of its lowest set bit: 0xff0000
// gives 16, and 0 gives 0.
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
    // Isolates the channel and shifts it down: pixel 0x336699 with red mask 0xff0000 gives 0x33.
    // The cast keeps only the low 8 bits.
    return static_cast<juce::uint8>((pixel & mask) >> shiftOf(mask));
}

juce::Image toJuceImage(XImage& pixels)
{
    // The image is not cleared on creation, since the loop writes every pixel.
    juce::Image image(juce::Image::RGB, pixels.width, pixels.height, false);
    const juce::Image::BitmapData bitmap(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
        {
            // XGetPixel decodes each pixel whatever the XImage's byte order and bits per pixel, at
            // the cost of one call per pixel.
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
    // A window without WM_NAME, or one that has vanished, gets the empty title.
    if (XGetWMName(d, window, &name) == 0 || name.value == nullptr)
        return {};
    // nitems bounds the bytes, so the conversion does not depend on a terminating zero; the
    // property's buffer is freed right after.
    const juce::String title =
        trov::text::fromBytes(reinterpret_cast<const char*>(name.value), name.nitems);
    XFree(name.value);
    return title;
}

/** The top-level windows, mapped or not; a window gone while asked about is left out. */
std::vector<TopLevelWindow> allTopLevelWindows(Display* d)
{
    std::vector<TopLevelWindow> windows;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Asks for the children of the root in the server's stacking order; a failed query gives an
    // empty list.
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0)
        return windows;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes{};
        // With ignoreError installed, a window destroyed since the query makes this return 0
        // instead of ending the process, and that window is skipped.
        if (XGetWindowAttributes(d, children[i], &attributes) != 0)
            windows.push_back(
                {children[i], titleOf(d, children[i]), attributes.map_state == IsViewable});
    }
    // The array comes from Xlib and is released with XFree; it can be null when the root has no
    // children.
    if (children != nullptr)
        XFree(children);
    return windows;
}

/** The mapped top-level windows, with their titles. */
std::vector<std::pair<Window, juce::String>> mappedWindows(Display* d)
{
    std::vector<std::pair<Window, juce::String>> windows;
    for (const TopLevelWindow& window : allTopLevelWindows(d))
        if (window.mapped)
            windows.emplace_back(window.id, window.title);
    return windows;
}

bool hasXTest(Display* d)
{
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(d, &event, &error, &major, &minor) != 0;
}

void runMessageLoop(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

/** Sends what was asked to the server and waits until it has dealt with it. */
void sendAndWait(Display* d)
{
    // XSync flushes the request and waits until the server has processed it, so the fake event
    // exists before the loop runs. The loop then gives the plug-in, which hears of X events
    // through the host's loop, 40 ms to handle it.
    XSync(d, False);
    runMessageLoop(pointerStepMilliseconds);
}
} // namespace

juce::StringArray mappedWindowTitles()
{
    juce::StringArray titles;
    // No display gives an empty list. Two windows with the same title each contribute one entry.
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
    // Every mapped window whose title matches exactly gets its own request; if none matches,
    // nothing is sent.
    for (const auto& [window, windowTitle] : mappedWindows(d))
    {
        if (windowTitle != title)
            continue;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        // WM_PROTOCOLS messages carry 32-bit items: the protocol atom first, then a timestamp.
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        // With NoEventMask the event goes to the client that created the window, not to clients
        // that selected events on it.
        XSendEvent(d, window, False, NoEventMask, &event);
    }
    // Flushed, not synced: the requests leave now, and the caller watches for the windows to go.
    XFlush(d);
}

std::vector<TopLevelWindow> topLevelWindows()
{
    Display* d = display();
    if (d == nullptr)
        return {};
    std::vector<TopLevelWindow> windows = allTopLevelWindows(d);
    // Sorted by id, so that two snapshots compare equal with == however the stacking order changed
    // between them.
    std::sort(windows.begin(), windows.end(),
              [](const TopLevelWindow& a, const TopLevelWindow& b) { return a.id < b.id; });
    return windows;
}

std::vector<TopLevelWindow> windowsAdded(const std::vector<TopLevelWindow>& before,
                                         const std::vector<TopLevelWindow>& now)
{
    std::vector<TopLevelWindow> added;
    // Matching uses all three fields, so a window that was retitled, mapped or unmapped since
    // before also counts as added.
    for (const TopLevelWindow& window : now)
        if (std::find(before.begin(), before.end(), window) == before.end())
            added.push_back(window);
    return added;
}

juce::String describeWindows(const std::vector<TopLevelWindow>& windows)
{
    juce::StringArray entries;
    // For example, id 0x400001 titled Synth and viewable gives the entry 0x400001 "Synth" mapped.
    for (const TopLevelWindow& window : windows)
        entries.add("0x" + juce::String::toHexString(static_cast<juce::int64>(window.id)) + " \"" +
                    window.title + "\"" + (window.mapped ? " mapped" : " unmapped"));
    return "[" + entries.joinIntoString(", ") + "]";
}

bool waitForWindows(const std::vector<TopLevelWindow>& expected, int timeoutMilliseconds)
{
    // Checks at once, then every 20 ms; the last check comes at or after the timeout. With 50 ms
    // the checks fall at 0, 20, 40 and 60 ms, and false comes after the fourth.
    for (int waited = 0;; waited += windowPollMilliseconds)
    {
        if (topLevelWindows() == expected)
            return true;
        if (waited >= timeoutMilliseconds)
            return false;
        runMessageLoop(windowPollMilliseconds);
    }
}

bool canUseRealPointer()
{
    Display* d = display();
    // This opens the shared connection if it is its first use.
    return d != nullptr && hasXTest(d);
}

void movePointerTo(juce::Point<int> point)
{
    Display* d = display();
    if (d == nullptr || !hasXTest(d))
        return;
    // Screen -1: the screen the pointer is on, the only one under Xvfb.
    XTestFakeMotionEvent(d, -1, point.x, point.y, CurrentTime);
    // Synced and followed by a loop run, so a press sent next lands where the plug-in already has
    // the pointer.
    sendAndWait(d);
}

void clickOnScreen(juce::Point<int> point, int clicks)
{
    Display* d = display();
    if (d == nullptr || !hasXTest(d))
        return;
    // movePointerTo repeats the checks and waits 40 ms itself. A clicks value of 0 or less only
    // moves the pointer.
    movePointerTo(point);
    constexpr unsigned int leftButton = 1;
    for (int click = 0; click < clicks; ++click)
    {
        // Press and release each get their own sync and loop run, so a double-click takes four 40
        // ms steps after the move, inside the double-click time.
        XTestFakeButtonEvent(d, leftButton, True, CurrentTime);
        sendAndWait(d);
        XTestFakeButtonEvent(d, leftButton, False, CurrentTime);
        sendAndWait(d);
    }
}

void prepareXForHosting()
{
    // Must come before any other Xlib call in the process to take effect. XSetErrorHandler sets
    // one handler for every connection of this Xlib.
    XInitThreads();
    XSetErrorHandler(ignoreError);
}

bool hasXDisplay()
{
    return display() != nullptr;
}

namespace
{
/** Where a component's pixels lie on the X server, or why they cannot be read back. */
struct CaptureArea
{
    // Null when no display answers; problem is then set.
    Display* display = nullptr;
    // The peer's native window; it is set even when a later check fills problem.
    Window window = 0;
    juce::Rectangle<int> area; // in the window
    juce::String problem;      // empty when the pixels can be asked for
};

juce::String sizeText(int width, int height)
{
    return juce::String(width) + " x " + juce::String(height);
}

/**
    The X server hands out a window's pixels only where the window lies on the screen: a part
    outside it has none, and the whole request fails.
*/
juce::String offScreenProblem(Display* d, Window window, const XWindowAttributes& attributes,
                              juce::Rectangle<int> area)
{
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, window, attributes.root, area.getX(), area.getY(), &x, &y, &child);
    // The component's area in root coordinates, where the screen runs from (0, 0).
    const juce::Rectangle<int> onScreen = area.withPosition(x, y);
    const juce::Rectangle<int> screen(WidthOfScreen(attributes.screen),
                                      HeightOfScreen(attributes.screen));
    if (screen.contains(onScreen))
        return {};
    // This counts size only: an area that fits but is placed over an edge gets the other wording.
    const bool larger =
        area.getWidth() > screen.getWidth() || area.getHeight() > screen.getHeight();
    // The smallest size that holds both the screen and the area. A 1024 x 768 screen with an 800 x
    // 600 area at (400, 300) gives 1200 x 900, which goes into the suggested xvfb-run option.
    const juce::Rectangle<int> needed = screen.getUnion(onScreen).withPosition(0, 0);
    return "it is " + sizeText(area.getWidth(), area.getHeight()) + " at (" + juce::String(x) +
           ", " + juce::String(y) + "), " +
           (larger ? "larger than the X screen, " : "past the edge of the X screen, ") +
           sizeText(screen.getWidth(), screen.getHeight()) +
           ", and X hands out only the pixels on screen (under Xvfb, give it a screen of " +
           sizeText(needed.getWidth(), needed.getHeight()) +
           " or more: xvfb-run -a -s \"-screen 0 " + juce::String(needed.getWidth()) + "x" +
           juce::String(needed.getHeight()) + "x24\")";
}

CaptureArea captureAreaOf(juce::Component& component)
{
    CaptureArea result;
    result.display = display();
    auto* peer = component.getPeer();
    // Only one reason is kept: the first check that fails, in this order.
    if (result.display == nullptr)
        result.problem = "no X display answers";
    else if (peer == nullptr)
        result.problem = "it has no window on the X display";
    if (result.problem.isNotEmpty())
        return result;

    // On X, JUCE's native handle of a peer is its Window id, carried in a pointer.
    result.window =
        static_cast<Window>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
    // The component's bounds in the coordinates of the component that owns the peer, and so of its
    // native window.
    result.area = peer->getComponent().getLocalArea(&component, component.getLocalBounds());
    XWindowAttributes attributes{};
    // The checks run in order and the first failure wins. The depth check comes last but one,
    // because toJuceImage reads each colour into 8 bits.
    if (result.area.isEmpty())
        result.problem = "it has no size";
    else if (XGetWindowAttributes(result.display, result.window, &attributes) == 0)
        result.problem = "its window is gone";
    else if (attributes.map_state != IsViewable)
        result.problem = "its window is not shown";
    else if (attributes.depth < 24)
        result.problem = "the X screen has " + juce::String(attributes.depth) +
                         "-bit colour, and a picture needs 24";
    else
        result.problem = offScreenProblem(result.display, result.window, attributes, result.area);
    return result;
}
} // namespace

juce::Image captureOnScreen(juce::Component& component)
{
    const CaptureArea target = captureAreaOf(component);
    if (target.problem.isNotEmpty())
        return {};
    // The window's pixels as the screen shows them, child windows (the plug-in's) included;
    // none when the request fails.
    const juce::Rectangle<int> area = target.area;
    // AllPlanes asks for every bit plane, and ZPixmap packs each pixel's bits together for
    // XGetPixel.
    XImage* pixels = XGetImage(target.display, target.window, area.getX(), area.getY(),
                               static_cast<unsigned>(area.getWidth()),
                               static_cast<unsigned>(area.getHeight()), AllPlanes, ZPixmap);
    // Null when the server refused, for instance when the window went away after captureAreaOf
    // checked it; the error handler keeps that from ending the process.
    if (pixels == nullptr)
        return {};
    juce::Image image = toJuceImage(*pixels);
    // The XImage and its data are released as soon as they are converted.
    XDestroyImage(pixels);
    return image;
}

juce::String whyNotCaptured(juce::Component& component)
{
    // Rechecks now, so the answer can differ from the state at the failed capture. When no problem
    // is found, the failure is put down to XGetImage.
    const juce::String problem = captureAreaOf(component).problem;
    return problem.isNotEmpty() ? problem : "the X server refused to hand out its pixels";
}

juce::Image captureWhenSteady(juce::Component& component, int timeoutMilliseconds)
{
    juce::Image last;
    // Each round runs the loop for 100 ms and then captures, and success needs two rounds. A
    // timeout of 100 ms or less therefore returns a single capture, and 0 returns an invalid
    // image.
    for (int waited = 0; waited < timeoutMilliseconds; waited += steadyPollMilliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(steadyPollMilliseconds);
        juce::Image next = captureOnScreen(component);
        // The capture must also have content, so two identical blank frames taken before the
        // plug-in draws do not count as steady.
        if (last.isValid() && next.isValid() && hasContent(next) &&
            next.getBounds() == last.getBounds() && sameRegion(next, last, next.getBounds()))
            return next;
        last = next;
    }
    // On timeout this is the latest capture, which may be invalid or still changing.
    return last;
}

bool sameRegion(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    // An area reaching outside either image gives false instead of reading past an edge. An empty
    // area inside both compares nothing and gives true.
    if (!a.isValid() || !b.isValid() || !a.getBounds().contains(area) ||
        !b.getBounds().contains(area))
        return false;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

double shareOfDifferingPixels(const juce::Image& a, const juce::Image& b)
{
    if (!a.isValid() || !b.isValid() || a.getBounds() != b.getBounds())
        return 1.0;
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                ++differing;
    // For example, 3 differing pixels in a 20 x 10 image give 0.015.
    return static_cast<double>(differing) / (a.getWidth() * a.getHeight());
}

bool hasContent(const juce::Image& image)
{
    if (!image.isValid())
        return false;
    // All one colour means every pixel equals the top-left one; the scan stops at the first pixel
    // that differs.
    const juce::Colour first = image.getPixelAt(0, 0);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y) != first)
                return true;
    return false;
}

juce::String writePng(const juce::Image& image, const juce::File& file)
{
    if (!image.isValid())
        return "no picture to write to " + file.getFullPathName();
    juce::String error;
    // createOutputFile fills error and answers null when the file cannot be opened.
    std::unique_ptr<juce::FileOutputStream> stream = createOutputFile(file, error);
    if (stream == nullptr)
        return error;
    juce::PNGImageFormat png;
    if (!png.writeImageToStream(image, *stream))
        return "cannot write " + file.getFullPathName() + ": PNG encoding failed";
    // An empty string means the file was written.
    return {};
}
