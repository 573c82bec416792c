#pragma once

// How WebKit draws the shell's pages, chosen once per display. On a
// display whose only GL is a software renderer (llvmpipe, softpipe,
// swrast: no GPU, or none the process may use), WebKit's accelerated
// compositing runs its GL on the CPU, and every composited frame of a page
// with large translucent or blurred layers costs far more than painting
// the changed rectangles directly; there the pages are drawn without
// accelerated compositing. With a hardware driver WebKit keeps its own
// choice.
//
// VELT_RENDERING overrides the choice (for comparing the paths):
// "accelerated" (WebKit's default), "skia-cpu" (accelerated compositing,
// layers painted by Skia on the CPU), "no-compositing".
//
// Threads: main thread (read before the first web view is made).

namespace tavrin::velt {

enum class RenderingPath { Accelerated, SkiaCpu, NoCompositing };

struct RenderingChoice {
    RenderingPath path = RenderingPath::Accelerated;
    bool software_gl = false;
};

// The choice for this process, made on the first call.
const RenderingChoice& rendering_choice();

// Whether the GL this process would get is a software renderer, from the
// Mesa switches in the environment and the render nodes present.
bool software_gl_display();

}  // namespace tavrin::velt
