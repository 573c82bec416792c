#pragma once

// The one place where a real-program test gives up for want of a GUI (no
// Xvfb, openbox or WebKitWebDriver on this machine): it skips with the
// reason. To make such machines fail instead, change this macro.
#include <gtest/gtest.h>

#define TAVRIN_GUI_SKIP(why) GTEST_SKIP() << "no GUI for real-program tests: " << (why)
