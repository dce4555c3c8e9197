/*
 * Finds a window by its title on an X display and either reads its pixels into a packed RGB
 * picture or asks it to close; it also loads and stores such pictures as PNG. Both window calls
 * open a connection of their own, search the window tree from the root until a visible match turns
 * up or the time runs out, and drop the connection on return. While it is open, a process-wide
 * error handler notes X errors in a shared variable, so a window that vanishes during the search
 * does not end the program.
 */
#include "xcapture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace vantor::xcapture {
namespace {

// Prefers the UTF-8 title in _NET_WM_NAME and falls back to the older WM_NAME, which XFetchName
// reads. False means the window has neither, or has gone.
bool window_title(Display* d, Window w, std::string* title) {
    // True asks only for atoms that already exist. If the server does not know the name, no window
    // can carry that property and the lookup is skipped.
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", True), utf8 = XInternAtom(d, "UTF8_STRING", True);
    if (net_name != None && utf8 != None) {
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        // The length is counted in 32-bit units, so 1024 reads up to 4096 bytes of title.
        if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
            title->assign(reinterpret_cast<char*>(data), n);
            XFree(data);
            return true;
        }
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        *title = name;
        XFree(name);
        return true;
    }
    return false;
}

// Searches depth first and returns the first match, or 0. A child is tested before its own
// descendants, and the starting window itself is not tested. A window with the right title that is
// not viewable is passed over, but its children are still searched.
Window find(Display* d, Window root, const std::string& want, bool prefix) {
    Window parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        std::string t;
        XWindowAttributes a;
        // With prefix set, the title only has to begin with the wanted text: Game matches "Game -
        // 60 fps".
        if (window_title(d, children[i], &t) && (prefix ? t.rfind(want, 0) == 0 : t == want) &&
            XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
            found = children[i];
        else
            found = find(d, children[i], want, prefix);
    }
    if (children) XFree(children);
    return found;
}

// Xlib's handler is a plain function without a user pointer, so the code has to be passed through
// a global.
int g_x_error = 0;
int record_error(Display*, XErrorEvent* e) {
    g_x_error = e->error_code;
    return 0;
}

// One connection to the server for one call. Windows come and go while the tree is walked (a
// program creating its window anew for its renderer): an error about one that has gone is taken
// as "not this one" and recorded, rather than ending the calling process as Xlib's default
// handler does.
struct Connection {
    Display* d = nullptr;
    XErrorHandler old = nullptr;
    explicit Connection(const char* name) : d(XOpenDisplay(name)) {
        if (!d) return;
        g_x_error = 0;
        old = XSetErrorHandler(record_error);
    }
    // The order matters: XSync brings in errors of requests still under way while record_error is
    // in place; after the restore they would reach the previous handler.
    ~Connection() {
        if (!d) return;
        XSync(d, False);
        XSetErrorHandler(old);
        XCloseDisplay(d);
    }
    // A copy would close the same display twice.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

// Widens one colour field of a pixel to 0..255. With mask 0xF800 the shift is 11 and the mask
// becomes 31, so a field of 31 gives 255 and 16 gives 131. An empty mask has to leave early, since
// the loop would never find a set bit.
int channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    const unsigned long v = (pixel >> shift) & mask;
    return int(v * 255 / mask);
}

}  // namespace

bool capture_window(const char* display_name, const std::string& title, bool prefix, int timeout_ms, Capture* out,
                    std::string* error) {
    const Connection c(display_name);
    Display* d = c.d;
    if (!d) {
        if (error) *error = "cannot open the X display";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    Window w = 0;
    XWindowAttributes a;
    for (;;) {
        XSync(d, False);
        w = find(d, DefaultRootWindow(d), title, prefix);
        if (w && !XGetWindowAttributes(d, w, &a)) w = 0;  // gone since
        // Tested after the search, so even a timeout of 0 looks once.
        if (w || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!w) {
        if (error) *error = "no window titled \"" + title + "\"";
        return false;
    }
    // Only the part of the window on the screen can be read back.
    int rx = 0, ry = 0;
    Window child;
    // The window's attributes give its position relative to its parent, so its origin is
    // translated to root coordinates.
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
    const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    const int x0 = rx < 0 ? -rx : 0, y0 = ry < 0 ? -ry : 0;
    // Cuts off what lies beyond either edge. On a screen 1920 wide, a window 100 wide at -10 gives
    // x0 = 10 and width 90, and at 1900 it gives width 20. Zero or less means nothing is visible,
    // and no image is requested.
    a.width = std::min(a.width, sw - rx) - x0;
    a.height = std::min(a.height, sh - ry) - y0;
    // Cleared so that the message below does not show an error left over from the search.
    g_x_error = 0;
    XImage* img = a.width > 0 && a.height > 0
                      ? XGetImage(d, w, x0, y0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap)
                      : nullptr;
    XSync(d, False);
    if (!img) {
        if (error) *error = "XGetImage failed (X error " + std::to_string(g_x_error) + ")";
        return false;
    }
    out->width = a.width;
    out->height = a.height;
    out->rgb.resize(size_t(a.width) * a.height * 3);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            // Rows are packed without padding: at width 4, pixel (1, 2) starts at byte (2 * 4 + 1)
            // * 3 = 27.
            uint8_t* o = &out->rgb[(size_t(y) * a.width + x) * 3];
            o[0] = uint8_t(channel(p, img->red_mask));
            o[1] = uint8_t(channel(p, img->green_mask));
            o[2] = uint8_t(channel(p, img->blue_mask));
        }
    XDestroyImage(img);
    return true;
}

// Sends the close request a window manager would send and returns without waiting for the window
// to go; the program decides how to answer.
bool close_window(const char* display_name, const std::string& title, bool prefix, int timeout_ms, std::string* error) {
    const Connection c(display_name);
    Display* d = c.d;
    if (!d) {
        if (error) *error = "cannot open the X display";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    Window w = 0;
    while (!(w = find(d, DefaultRootWindow(d), title, prefix)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!w) {
        if (error) *error = "no window titled \"" + title + "\"";
        return false;
    }
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
    return true;
}

bool write_png(const std::string& path, const Capture& c) {
    return stbi_write_png(path.c_str(), c.width, c.height, 3, c.rgb.data(), c.width * 3) != 0;
}

// Asks for 3 channels whatever the file holds, to match the packed layout; n only receives the
// file's own count. *out stays untouched on failure.
bool read_png(const std::string& path, Capture* out) {
    int w = 0, h = 0, n = 0;
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &n, 3);
    if (!data) return false;
    out->width = w;
    out->height = h;
    out->rgb.assign(data, data + size_t(w) * h * 3);
    stbi_image_free(data);
    return true;
}

}  // namespace vantor::xcapture
