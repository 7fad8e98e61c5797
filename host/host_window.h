#pragma once

class QApplication;
struct PcConfig;

// The program with its window: puts the sign-in page, the signed-in shell and the status card into
// the frame, adds the platform's window dressing, and runs until the window is closed.
class HostWindow
{
public:
    static int run(QApplication &app, const PcConfig &config);
};
