#pragma once

// The surface an outside renderer (mpv, started with --wid) draws into,
// shown beneath a transparent web view.
//
// X11 child windows are not blended with their siblings, so the window
// composites for itself: the child is redirected off-screen (XComposite,
// manual redirection) and has an empty input shape, so the pointer reaches
// the page above. On each XDamage report of the child the drawing area
// beneath the web view repaints, copying the child's pixmap.
//
// Threads: GTK thread only. Internal to velt.

#include <cstdint>
#include <memory>
#include <optional>

typedef struct _GtkWidget GtkWidget;

namespace tavrin::velt {

class VideoSurface {
public:
    // area: the drawing area beneath the web view. The native child is made
    // once the area is realised; without X11 there is none.
    explicit VideoSurface(GtkWidget* area);
    ~VideoSurface();
    VideoSurface(const VideoSurface&) = delete;
    VideoSurface& operator=(const VideoSurface&) = delete;

    // The child window's X11 id, once it exists.
    std::optional<uint64_t> x_window() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tavrin::velt
