#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

// The top-level window's frame on Windows: navy border and caption with white caption text, the
// dark-mode title bar following the user's app theme, and the DPI-scaled first rectangle.
class WinWindowFrame
{
public:
    // Frame colours and theme. Failures (older Windows, no DWM) are ignored.
    static void apply(HWND window);
    // Dark title bar when "AppsUseLightTheme" is 0; unchanged when the value cannot be read.
    static void applyTheme(HWND window);
    // Re-applies the theme after the messages that announce a colour or setting change.
    // Returns whether it did; the message is never consumed.
    static bool handleMessage(HWND window, UINT message);

    // HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize\AppsUseLightTheme.
    static std::optional<std::uint32_t> readAppsUseLightTheme();

    // Effective DPI of the monitor nearest `point`; 96 when it cannot be asked.
    static unsigned monitorDpi(POINT point);
    // Moves and sizes the window to the initial rectangle, scaled for the monitor nearest its
    // logical origin (1700 x 1000 at 40, 40 is 2550 x 1500 at 60, 60 on a 150 % monitor).
    static bool placeInitially(HWND window);
};
