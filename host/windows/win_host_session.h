#pragma once

#include <string>
#include <vector>

// The process set-up the Windows program does before it opens a window: console output and COM.
// Keep the returned session alive until the message loop has ended; it uninitialises COM.
class WinHostSession
{
public:
    // Attaches the parent process's console (a new one when running under a debugger without
    // one) and initialises COM apartment-threaded. Failures are ignored: the program runs on.
    [[nodiscard]] static WinHostSession begin();

    WinHostSession(WinHostSession &&other) noexcept;
    WinHostSession(const WinHostSession &) = delete;
    WinHostSession &operator=(const WinHostSession &) = delete;
    WinHostSession &operator=(WinHostSession &&) = delete;
    ~WinHostSession();

    bool comInitialized() const { return m_comInitialized; }

    // The process command line split the Windows way, without the program name, each element as
    // UTF-8 in order; an element that cannot be converted is "".
    static std::vector<std::string> entryArguments();

private:
    explicit WinHostSession(bool comInitialized);
    static void attachConsole();

    bool m_comInitialized = false;
};
