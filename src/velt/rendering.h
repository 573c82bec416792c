#pragma once

// How WebKit draws the shell's pages, chosen once per process from the
// display. On a display whose only GL is a software renderer (llvmpipe,
// softpipe, swrast: no GPU, or none the process may use) every frame the
// compositor draws runs GL on the CPU, so there it composites only the
// damaged part of a frame: a small animation (the carousel's progress bar,
// a fading control) no longer costs a whole window of GL work at 60 frames
// a second. Drawing without accelerated compositing, though cheaper still,
// drops backdrop filters and the transparent player page's view of the
// video beneath it. With a hardware driver WebKit keeps its own choices.
//
// There Skia paints the layers on the CPU and only the compositor uses GL,
// and llvmpipe rasterises on the thread that draws, with no worker threads
// of its own. The web process then has one GL context on one thread:
// llvmpipe 22.3 has a race where a thread asks whether a texture is still
// in use while another ends the frame that holds it, and every death of a
// web process seen on such displays (in Skia's GPU painting workers and in
// the compositor, with and without rasteriser threads) was that race.
// Skia's CPU painting costs no more there. A user's own LP_NUM_THREADS and
// WEBKIT_SKIA_ENABLE_CPU_RENDERING are kept, and mpv gets the environment
// as the user had it.
//
// For comparing the paths: VELT_RENDERING "accelerated" (WebKit's
// default, Skia painting with GL), "skia-cpu" or "no-compositing";
// VELT_DAMAGE_COMPOSITING "1" or "0".
//
// Threads: main thread (read before the first web view is made).

namespace tavrin::velt {

enum class RenderingPath { Accelerated, SkiaCpu, NoCompositing };

struct RenderingChoice {
    RenderingPath path = RenderingPath::Accelerated;
    bool software_gl = false;
    // The compositor redraws only the damaged part of a frame.
    bool damage_compositing = false;
    // llvmpipe draws on the calling thread (LP_NUM_THREADS=0 for the web
    // processes).
    bool rasterise_on_drawing_thread = false;
};

// The choice for this process, made on the first call.
const RenderingChoice& rendering_choice();

// The choice from the environment as it is now (what the first call of
// rendering_choice() keeps).
RenderingChoice choose_rendering();

// Whether the GL this process would get is a software renderer, from the
// Mesa switches in the environment and the render nodes present.
bool software_gl_display();

}  // namespace tavrin::velt
