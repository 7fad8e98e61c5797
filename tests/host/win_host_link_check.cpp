// Links the Win32 host layer into a Windows program, so that every Windows function it calls is
// found in the system libraries. Built by check_windows_host.cmake with MinGW-w64; never run.
#include "win_host_logic.h"
#include "win_host_session.h"
#include "win_window_frame.h"

#include <cstdio>

int main()
{
    WinHostSession session = WinHostSession::begin();
    const std::vector<std::string> arguments = WinHostSession::entryArguments();
    HWND window = GetConsoleWindow();
    WinWindowFrame::apply(window);
    WinWindowFrame::handleMessage(window, WinHostLogic::kWmSettingChange);
    const bool placed = WinWindowFrame::placeInitially(window);
    std::printf("%d %u %d\n", int(arguments.size()), WinWindowFrame::monitorDpi(POINT{40, 40}), int(placed));
    return WinHostLogic::exitCode(session.comInitialized());
}
