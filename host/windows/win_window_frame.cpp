/*
 * Styles a top-level window through DWM attributes and places it at a DPI-scaled first rectangle.
 * apply sets the colours and then the theme; handleMessage repeats only the theme step when
 * WinHostLogic says a message calls for it; placeInitially asks monitorDpi about the monitor
 * nearest the logical origin and lets WinHostLogic scale the rectangle.
 */
#include "win_window_frame.h"

#include "win_host_logic.h"

#include <dwmapi.h>

namespace {

// The HRESULT is dropped, so a refused attribute leaves that part of the frame as it was.
void setAttribute(HWND window, std::uint32_t attribute, DWORD value)
{
    // Attributes 34 to 36 exist from Windows 11 on; older systems refuse them, which is fine.
    DwmSetWindowAttribute(window, attribute, &value, sizeof(value));
}

using GetDpiForMonitorFunction = HRESULT(WINAPI *)(HMONITOR, int, UINT *, UINT *);

} // namespace

void WinWindowFrame::apply(HWND window)
{
    if (!window)
        return;
    setAttribute(window, WinHostLogic::kDwmBorderColor, WinHostLogic::kFrameColorRef);
    setAttribute(window, WinHostLogic::kDwmCaptionColor, WinHostLogic::kFrameColorRef);
    setAttribute(window, WinHostLogic::kDwmTextColor, WinHostLogic::kCaptionTextColorRef);
    applyTheme(window);
}

void WinWindowFrame::applyTheme(HWND window)
{
    if (!window)
        return;
    // A missing or unreadable registry value gives nullopt; when darkModeAttribute yields nullopt
    // the title bar is not touched.
    const std::optional<std::uint32_t> dark = WinHostLogic::darkModeAttribute(readAppsUseLightTheme());
    if (dark)
        setAttribute(window, WinHostLogic::kDwmImmersiveDarkMode, *dark);
}

bool WinWindowFrame::handleMessage(HWND window, UINT message)
{
    if (!WinHostLogic::reappliesTheme(message))
        return false;
    applyTheme(window);
    return true;
}

std::optional<std::uint32_t> WinWindowFrame::readAppsUseLightTheme()
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    // RRF_RT_REG_DWORD makes a value of any other type fail, which also ends in nullopt.
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

unsigned WinWindowFrame::monitorDpi(POINT point)
{
    unsigned dpi = WinHostLogic::kBaseDpi;
    HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST);
    // Looked up at run time: Shcore.dll is missing before Windows 8.1.
    HMODULE shcore = LoadLibraryA("Shcore.dll");
    if (!shcore)
        return dpi;
    const auto query = reinterpret_cast<GetDpiForMonitorFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(shcore, "GetDpiForMonitor")));
    UINT dpiX = 0;
    UINT dpiY = 0;
    constexpr int kEffectiveDpi = 0; // MDT_EFFECTIVE_DPI
    // Only the horizontal DPI is used; a missing function, a failed call or a zero result keeps
    // the base DPI.
    if (query && monitor && SUCCEEDED(query(monitor, kEffectiveDpi, &dpiX, &dpiY)) && dpiX > 0)
        dpi = dpiX;
    FreeLibrary(shcore);
    return dpi;
}

bool WinWindowFrame::placeInitially(HWND window)
{
    if (!window)
        return false;
    const POINT origin{WinHostLogic::kInitialLogicalRect.x, WinHostLogic::kInitialLogicalRect.y};
    const WinHostLogic::Rect rect = WinHostLogic::scaledInitialRect(monitorDpi(origin));
    // SWP_NOZORDER and SWP_NOACTIVATE change only position and size, leaving stacking order and
    // focus as they are.
    return SetWindowPos(window, nullptr, rect.x, rect.y, rect.width, rect.height, SWP_NOZORDER | SWP_NOACTIVATE) != 0;
}
