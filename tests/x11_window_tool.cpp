// A small X11 helper for the start-up smoke test:
//   x11_window_tool wait TITLE SECONDS   exit 0 once a mapped window titled TITLE exists
//   x11_window_tool close TITLE          ask that window to close, as a window manager would
//   x11_window_tool shot FILE.png        save a screenshot of the whole screen
// Qt's headers first: X11's define Bool, which they cannot take.
#include "picture_codecs.h"

#include <QFile>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <opencv2/core.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Prefers the UTF-8 title of newer window managers and toolkits and falls back to the older
// WM_NAME. A window with neither gives an empty string.
std::string windowTitle(Display* display, Window window)
{
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The limit of 1024 counts 32-bit units, so up to 4096 bytes of title are read. A window
    // without the property leaves data null and goes on to the fallback.
    if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success && data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

// Searches depth first and returns the first viewable window whose title is exactly the one given,
// or 0. The search has to go below the root's direct children because many window managers wrap a
// program's window in a frame of their own.
Window findWindow(Display* display, Window parent, const std::string& title)
{
    Window root = 0, parentOut = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &parentOut, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        // IsViewable asks for more than a mapped window: its ancestors must be mapped too. A
        // window that fails the test is still searched for children.
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable
            && windowTitle(display, children[i]) == title)
            found = children[i];
        else
            found = findWindow(display, children[i], title);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// Looks every 100 ms and returns the exit status. The steady clock keeps the limit true when the
// system time is changed. With 0 seconds the loop never looks and the wait fails at once.
int waitFor(Display* display, const std::string& title, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (findWindow(display, DefaultRootWindow(display), title) != 0)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "no window titled '%s' after %.0f s\n", title.c_str(), seconds);
    return 1;
}

// Sends a request, not a kill: the program handles it like a click on its close button and may
// take its time or decline. Status 0 therefore says that the request was sent, not that the window
// is gone.
int closeWindow(Display* display, const std::string& title)
{
    const Window window = findWindow(display, DefaultRootWindow(display), title);
    if (window == 0)
        return 1;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 means that the data is read as 32-bit items, which Xlib keeps in the long array l.
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    return 0;
}

int screenshot(Display* display, const char* path)
{
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                              AllPlanes, ZPixmap);
    if (image == nullptr)
        return 1;
    cv::Mat bgr(attributes.height, attributes.width, CV_8UC3);
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            // The pixel is read as 0xRRGGBB, and the matrix wants blue first: 0x3498DB becomes
            // (0xDB, 0x98, 0x34).
            const unsigned long pixel = XGetPixel(image, x, y);
            bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(pixel & 0xFF), uchar((pixel >> 8) & 0xFF),
                                                 uchar((pixel >> 16) & 0xFF));
        }
    }
    XDestroyImage(image);
    QByteArray png;
    if (!encodePicture(QStringLiteral("png"), bgr, EncodeOptions(), png))
        return 1;
    QFile file(QString::fromLocal8Bit(path));
    // A short write counts as a failure, so a truncated picture is not reported as a success.
    return file.open(QIODevice::WriteOnly) && file.write(png) == png.size() ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s wait TITLE SECONDS | close TITLE | shot FILE\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    // Stays 2, the status for wrong usage, when the command is unknown or "wait" comes without its
    // seconds; 1 means that a command ran and failed.
    int result = 2;
    if (std::strcmp(argv[1], "wait") == 0 && argc >= 4)
        result = waitFor(display, argv[2], std::atof(argv[3]));
    else if (std::strcmp(argv[1], "close") == 0)
        result = closeWindow(display, argv[2]);
    else if (std::strcmp(argv[1], "shot") == 0)
        result = screenshot(display, argv[2]);
    XCloseDisplay(display);
    return result;
}
