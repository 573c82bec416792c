/*
 * Looks at an X display over a connection of its own: each question about the screen copies the
 * whole root window anew and is answered from its pixels, while clicks go in through XTest. Only
 * the connection lasts between calls. If it could not be opened, the questions answer false, zero
 * or nothing, and a click does nothing.
 */
#include "native_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <climits>
#include <unordered_set>

namespace tavrin::test {

// Inside the class the plain name means this struct, so Xlib's type is written ::Display.
struct NativeScreen::Display {
    ::Display* x = nullptr;
};

namespace {

// Reads the whole root window once and hands it to read.
template <typename Read>
void with_picture(::Display* x, Read read) {
    Window root = DefaultRootWindow(x);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x, root, &attributes)) return;
    // When no image comes back, read is not called and the caller's starting values stand as its
    // answer.
    XImage* image = XGetImage(x, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return;
    read(image, attributes.width, attributes.height);
    XDestroyImage(image);
}

}  // namespace

NativeScreen::NativeScreen(const std::string& display) : m_x(std::make_unique<Display>()) {
    m_x->x = XOpenDisplay(display.c_str());
}

NativeScreen::~NativeScreen() {
    if (m_x->x) XCloseDisplay(m_x->x);
}

NativeScreen::operator bool() const { return m_x->x != nullptr; }

bool NativeScreen::has_xtest() {
    int event_base, error_base, major, minor;
    return m_x->x && XTestQueryExtension(m_x->x, &event_base, &error_base, &major, &minor);
}

std::optional<NativeScreen::Box> NativeScreen::light_area(int min_run) {
    // Starts inside out, so the first run found sets all four edges; with none, right stays below
    // left and the answer is nullopt.
    Box box{INT_MAX, INT_MAX, -1, -1};
    if (!m_x->x) return std::nullopt;
    with_picture(m_x->x, [&](XImage* image, int width, int height) {
        for (int y = 0; y < height; ++y)
            for (int x = 0, run = 0; x < width; ++x) {
                unsigned long px = XGetPixel(image, x, y);
                bool light = ((px >> 16) & 0xff) > 0xc0 && ((px >> 8) & 0xff) > 0xc0 && (px & 0xff) > 0xc0;
                run = light ? run + 1 : 0;
                if (run < min_run) continue;
                // With min_run 4 and light pixels at 10 to 15, x = 13 gives left 10, and x = 15
                // moves only right. A min_run below 1 would let dark pixels count.
                box.left = std::min(box.left, x - min_run + 1);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
    });
    if (box.right < box.left || box.bottom < box.top) return std::nullopt;
    return box;
}

long NativeScreen::count_colour(unsigned long rgb) {
    long n = 0;
    if (!m_x->x) return n;
    with_picture(m_x->x, [&](XImage* image, int width, int height) {
        // The mask drops bits above the low 24, so an rgb with any of those set matches nothing.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) n += (XGetPixel(image, x, y) & 0xffffff) == rgb;
    });
    return n;
}

long NativeScreen::distinct_colours() {
    std::unordered_set<unsigned long> seen;
    if (!m_x->x) return 0;
    with_picture(m_x->x, [&](XImage* image, int width, int height) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) seen.insert(XGetPixel(image, x, y) & 0xffffff);
    });
    return static_cast<long>(seen.size());
}

void NativeScreen::click(int x, int y) {
    if (!m_x->x) return;
    // The move first, on its own: the button takes a press only once the
    // pointer has entered it.
    XTestFakeMotionEvent(m_x->x, -1, x, y, CurrentTime);
    XSync(m_x->x, False);
    XTestFakeButtonEvent(m_x->x, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_x->x, 1, False, CurrentTime);
    // Returns once the server has processed the press and release, not once a program has reacted
    // to them.
    XSync(m_x->x, False);
}

}  // namespace tavrin::test
