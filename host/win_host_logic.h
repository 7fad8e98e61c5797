#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The decisions of the Windows host layer that need no Windows API: the initial window rectangle,
// the frame colours, the dark-mode switch and the entry-point arguments. Plain C++ so that the
// Win32 sources and the tests on any platform share them.
namespace WinHostLogic {

struct Rect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const Rect &, const Rect &) = default;
};

// The window's first position and size in logical pixels (96 DPI).
inline constexpr Rect kInitialLogicalRect{40, 40, 1700, 1000};
inline constexpr unsigned kBaseDpi = 96;

// The initial rectangle in physical pixels on a monitor of `dpi`; the scaled values are truncated.
// A DPI of 0 (an unanswered query) counts as 96.
Rect scaledInitialRect(unsigned dpi);

// DWM window attributes the host sets.
inline constexpr std::uint32_t kDwmImmersiveDarkMode = 20;
inline constexpr std::uint32_t kDwmBorderColor = 34;
inline constexpr std::uint32_t kDwmCaptionColor = 35;
inline constexpr std::uint32_t kDwmTextColor = 36;

// 0xAARRGGBB as a COLORREF (0x00BBGGRR).
constexpr std::uint32_t colorRefFromArgb(std::uint32_t argb)
{
    return ((argb >> 16) & 0xFFu) | (argb & 0xFF00u) | ((argb & 0xFFu) << 16);
}

// Border and caption in the application's navy seed colour, caption text in white.
inline constexpr std::uint32_t kSeedColorArgb = 0xFF0B1B3A;
inline constexpr std::uint32_t kFrameColorRef = colorRefFromArgb(kSeedColorArgb); // 0x003A1B0B
inline constexpr std::uint32_t kCaptionTextColorRef = 0x00FFFFFF;

// The immersive dark-mode attribute for the "AppsUseLightTheme" registry value: 1 when the user
// chose dark apps (value 0), else 0; nothing (leave the frame alone) when the value could not be read.
std::optional<std::uint32_t> darkModeAttribute(std::optional<std::uint32_t> appsUseLightTheme);

// Window messages after which the theme is read and applied again:
// WM_DWMCOLORIZATIONCOLORCHANGED and WM_SETTINGCHANGE.
inline constexpr unsigned kWmSettingChange = 0x001A;
inline constexpr unsigned kWmDwmColorizationColorChanged = 0x0320;
bool reappliesTheme(unsigned message);

// UTF-16 to UTF-8; text with an unpaired surrogate cannot be converted and gives "".
std::string utf8FromUtf16(std::u16string_view text);

// The process command line as the application receives it: the program name (element 0)
// dropped, every other element as UTF-8 in order, an unconvertible one as "".
std::vector<std::string> entryArguments(const std::vector<std::u16string> &commandLine);

// 0 after a normal close, 1 when the window or its content could not be created.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitWindowFailed = 1;
int exitCode(bool windowCreated);

} // namespace WinHostLogic
