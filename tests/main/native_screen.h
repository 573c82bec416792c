#pragma once

// The X screen as a hand and an eye see it, for native parts of the
// program that WebDriver cannot reach (the window's own message after its
// page keeps crashing): pixels read from the root window, pointer clicks
// through XTest.

#include <memory>
#include <optional>
#include <string>

namespace tavrin::test {

class NativeScreen {
public:
    explicit NativeScreen(const std::string& display);
    ~NativeScreen();
    NativeScreen(const NativeScreen&) = delete;
    NativeScreen& operator=(const NativeScreen&) = delete;

    // The display could be opened.
    explicit operator bool() const;
    bool has_xtest();

    // Inclusive pixel bounds on the screen.
    struct Box {
        int left, top, right, bottom;
    };

    // The bounds of every run of light pixels (all channels above 0xc0) at
    // least min_run wide: on a dark ground with light text, wider than any
    // letter, that is a light button. nullopt when there is none.
    std::optional<Box> light_area(int min_run = 30);

    // How many pixels of the screen have exactly this colour (0xRRGGBB).
    long count_colour(unsigned long rgb);
    // How many colours the screen shows: a few hundred for a message of
    // plain text on a plain ground, thousands for a page with pictures.
    long distinct_colours();

    // Moves the pointer to (x, y) and clicks the first button there.
    void click(int x, int y);

private:
    struct Display;
    std::unique_ptr<Display> m_x;
};

}  // namespace tavrin::test
