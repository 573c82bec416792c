/*
 * Gives a renderer a native X11 child window to draw into and shows its content as part of a GTK
 * widget. Realizing the widget creates the child, which the Composite extension keeps off the
 * screen; Damage events then pass through a GDK event filter that queues a redraw, and the draw
 * handler paints the child's pixmap with cairo. The pixmap is named lazily in paint and dropped
 * whenever its storage may have changed. If X11 or a needed extension is absent, no child exists
 * and the widget is painted black.
 */
#include "velt/video_surface.h"

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace tavrin::velt {

// The signal handlers and the event filter hold a raw pointer to this object, so both must be
// detached before it is freed.
struct VideoSurface::Impl {
    GtkWidget* area = nullptr;
    Display* display = nullptr;
    // 0 means there is no child window; resize, paint, destroy_child and x_window all test it
    // first.
    Window child = 0;
    Damage damage = 0;
    int damage_event_base = 0;
    // Set and dropped together with surface: paint takes a non-zero pixmap as proof that surface
    // is usable.
    Pixmap pixmap = 0;
    cairo_surface_t* surface = nullptr;
    // Size of the child in device pixels, not in GTK's logical units.
    int width = 0;
    int height = 0;
    gulong handlers[3] = {0, 0, 0};

    void drop_pixmap() {
        // The surface goes first because it draws from the pixmap. Freeing the pixmap gives up
        // only this name for the storage; the window keeps its own content.
        if (surface) cairo_surface_destroy(surface);
        surface = nullptr;
        if (pixmap) XFreePixmap(display, pixmap);
        pixmap = 0;
    }

    // Installed for all windows, so it sees every X event GDK reads and must match the window or
    // damage id itself.
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        auto* event = static_cast<XEvent*>(xevent);
        // A named pixmap is the window's storage only until the window is
        // resized, unmapped or mapped again; the renderer may do any of
        // these (mpv configures its parent), so name a new one then.
        if (self->child && event->xany.window == self->child &&
            (event->type == ConfigureNotify || event->type == MapNotify || event->type == UnmapNotify)) {
            self->drop_pixmap();
            if (self->area) gtk_widget_queue_draw(self->area);
        }
        // The server assigns extension event numbers at run time, hence the comparison relative to
        // the queried base.
        if (self->damage && event->type == self->damage_event_base + XDamageNotify) {
            auto* notify = reinterpret_cast<XDamageNotifyEvent*>(event);
            if (notify->damage == self->damage) {
                // With XDamageReportNonEmpty the server reports only when the damage goes from
                // empty to non-empty. Without this reset, no further notification would follow the
                // first one.
                XDamageSubtract(self->display, self->damage, None, None);
                if (self->area) gtk_widget_queue_draw(self->area);
            }
        }
        // Lets GDK go on handling the event, since the filter only observes.
        return GDK_FILTER_CONTINUE;
    }

    void create_child() {
        GdkDisplay* gdk_display = gtk_widget_get_display(area);
        if (!GDK_IS_X11_DISPLAY(gdk_display)) return;
        display = GDK_DISPLAY_XDISPLAY(gdk_display);
        // The 0.2 set here is the version asked for; XCompositeQueryVersion overwrites both
        // numbers with what the server offers.
        int event_base = 0, error_base = 0, major = 0, minor = 2;
        if (!XCompositeQueryExtension(display, &event_base, &error_base)) return;
        XCompositeQueryVersion(display, &major, &minor);
        if (major == 0 && minor < 2) return;  // NameWindowPixmap needs 0.2
        if (!XDamageQueryExtension(display, &damage_event_base, &error_base)) return;
        if (!XFixesQueryExtension(display, &event_base, &error_base)) return;

        GtkWidget* toplevel = gtk_widget_get_toplevel(area);
        GdkWindow* top = gtk_widget_get_window(toplevel);
        if (!top) return;
        gdk_window_ensure_native(top);
        GtkAllocation allocation;
        gtk_widget_get_allocation(area, &allocation);
        int scale = gtk_widget_get_scale_factor(area);
        // X counts device pixels: a 640x360 allocation at scale 2 makes a 1280x720 child. The
        // minimum of 1 matters because X rejects a window with a zero side.
        width = std::max(1, allocation.width * scale);
        height = std::max(1, allocation.height * scale);
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(area, toplevel, 0, 0, &x, &y);

        // The child uses the screen's default (opaque) visual even when the
        // toplevel is an ARGB window: video has no alpha.
        int screen = DefaultScreen(display);
        XSetWindowAttributes attributes{};
        attributes.background_pixel = BlackPixel(display, screen);
        // Border pixel and colormap are given explicitly because their defaults are taken from the
        // parent, and creation fails with BadMatch when the parent's depth or visual differs.
        attributes.border_pixel = 0;
        attributes.colormap = DefaultColormap(display, screen);
        child = XCreateWindow(display, GDK_WINDOW_XID(top), x * scale, y * scale, width, height, 0,
                              DefaultDepth(display, screen), InputOutput, DefaultVisual(display, screen),
                              CWBackPixel | CWBorderPixel | CWColormap, &attributes);
        // Manual redirection stops the server from drawing the child into its parent, so its
        // content appears only where paint puts it.
        XCompositeRedirectWindow(display, child, CompositeRedirectManual);
        XserverRegion empty = XFixesCreateRegion(display, nullptr, 0);
        // An empty input shape lets pointer events fall through to the window below the video.
        XFixesSetWindowShapeRegion(display, child, ShapeInput, 0, 0, empty);
        XFixesDestroyRegion(display, empty);
        // Delivers the configure, map and unmap events on which filter drops the pixmap.
        XSelectInput(display, child, StructureNotifyMask);
        damage = XDamageCreate(display, child, XDamageReportNonEmpty);
        gdk_window_add_filter(nullptr, &Impl::filter, this);
        XMapWindow(display, child);
        XFlush(display);
    }

    void resize(const GtkAllocation& allocation) {
        if (!child) return;
        int scale = gtk_widget_get_scale_factor(area);
        int w = std::max(1, allocation.width * scale), h = std::max(1, allocation.height * scale);
        // An allocation that leaves the size unchanged keeps the pixmap already named.
        if (w == width && h == height) return;
        width = w;
        height = h;
        XResizeWindow(display, child, static_cast<unsigned>(w), static_cast<unsigned>(h));
        drop_pixmap();  // a resized window gets a new backing pixmap
        XFlush(display);
    }

    void paint(cairo_t* cr) {
        // Black goes down first, so the area has a defined content on each early return below.
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        if (!child) return;
        if (!pixmap) {
            XWindowAttributes attributes;
            // Only a viewable window has a pixmap to name; until then the area stays black, and
            // the MapNotify event queues another draw.
            if (!XGetWindowAttributes(display, child, &attributes) || attributes.map_state != IsViewable) return;
            // The child may be unmapped between the check and the request. XSync makes the
            // server's error arrive while the trap is active; outside it, GDK's default handler
            // would end the program.
            gdk_x11_display_error_trap_push(gdk_display_get_default());
            pixmap = XCompositeNameWindowPixmap(display, child);
            XSync(display, False);
            if (gdk_x11_display_error_trap_pop(gdk_display_get_default())) {
                pixmap = 0;
                return;
            }
            // Uses the size the server reports, not width and height, because the renderer may
            // have reconfigured the window.
            surface =
                cairo_xlib_surface_create(display, pixmap, attributes.visual, attributes.width, attributes.height);
        }
        int scale = gtk_widget_get_scale_factor(area);
        // The renderer changed the pixmap behind cairo's back.
        cairo_surface_mark_dirty(surface);
        cairo_save(cr);
        // Undoes the widget scale so that one pixmap pixel meets one device pixel: at scale 2,
        // 1280 pixels cover 640 units.
        cairo_scale(cr, 1.0 / scale, 1.0 / scale);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }

    void destroy_child() {
        if (!child) return;
        gdk_window_remove_filter(nullptr, &Impl::filter, this);
        drop_pixmap();
        // The child may already have been destroyed along with its toplevel, so errors about
        // missing ids are expected and discarded.
        gdk_x11_display_error_trap_push(gdk_display_get_default());
        if (damage) XDamageDestroy(display, damage);
        XDestroyWindow(display, child);
        XSync(display, False);
        gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
        damage = 0;
        // Makes a second call return at once.
        child = 0;
    }
};

VideoSurface::VideoSurface(GtkWidget* area) : m_impl(std::make_unique<Impl>()) {
    m_impl->area = area;
    // Sets area to null when the widget is finalized, which is how the filter and the destructor
    // learn that it is gone.
    g_object_add_weak_pointer(G_OBJECT(area), reinterpret_cast<gpointer*>(&m_impl->area));
    Impl* impl = m_impl.get();
    // Connected to run after the default handler, when the widget is realized and create_child can
    // look up the toplevel's window.
    m_impl->handlers[0] = g_signal_connect_after(
        area, "realize", G_CALLBACK((+[](GtkWidget*, gpointer data) { static_cast<Impl*>(data)->create_child(); })),
        impl);
    m_impl->handlers[1] =
        g_signal_connect(area, "size-allocate", G_CALLBACK((+[](GtkWidget*, GdkRectangle* allocation, gpointer data) {
                             static_cast<Impl*>(data)->resize(*allocation);
                         })),
                         impl);
    m_impl->handlers[2] = g_signal_connect(area, "draw", G_CALLBACK((+[](GtkWidget*, cairo_t* cr, gpointer data) {
                                               static_cast<Impl*>(data)->paint(cr);
                                               // TRUE ends the emission, so nothing later in it
                                               // paints over the video.
                                               return TRUE;
                                           })),
                                           impl);
    // A widget realized earlier will not emit the signal now, so the child is created directly.
    if (gtk_widget_get_realized(area)) m_impl->create_child();
}

VideoSurface::~VideoSurface() {
    // The area may already be gone (window destroyed); the handlers went
    // with it then and the weak pointer was cleared.
    if (m_impl->area) {
        for (gulong handler : m_impl->handlers)
            if (handler) g_signal_handler_disconnect(m_impl->area, handler);
        // The registered location lies inside Impl; left in place, GObject would later write null
        // into freed memory.
        g_object_remove_weak_pointer(G_OBJECT(m_impl->area), reinterpret_cast<gpointer*>(&m_impl->area));
    }
    m_impl->destroy_child();
}

// Empty until the area has been realized on an X11 display with the needed extensions, so a caller
// must be ready to have no window.
std::optional<uint64_t> VideoSurface::x_window() const {
    if (!m_impl->child) return std::nullopt;
    return static_cast<uint64_t>(m_impl->child);
}

}  // namespace tavrin::velt
