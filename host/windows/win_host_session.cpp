#include "win_host_session.h"

#include "win_host_logic.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace {

// A standard stream that leads nowhere: a GUI process has none until it gets a console.
// Streams already sent to a file or a pipe keep going there.
bool unbound(FILE *stream)
{
    const int descriptor = _fileno(stream);
    return descriptor < 0 || _get_osfhandle(descriptor) < 0;
}

void bindStandardStreams()
{
    FILE *reopened = nullptr;
    if (unbound(stdout) && freopen_s(&reopened, "CONOUT$", "w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (unbound(stderr) && freopen_s(&reopened, "CONOUT$", "w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
    std::cout.clear();
    std::cerr.clear();
    std::wcout.clear();
    std::wcerr.clear();
}

} // namespace

WinHostSession::WinHostSession(bool comInitialized)
    : m_comInitialized(comInitialized)
{
}

WinHostSession::WinHostSession(WinHostSession &&other) noexcept
    : m_comInitialized(other.m_comInitialized)
{
    other.m_comInitialized = false;
}

WinHostSession::~WinHostSession()
{
    if (m_comInitialized)
        CoUninitialize();
}

void WinHostSession::attachConsole()
{
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        // Started from a console: the debug output belongs there.
        bindStandardStreams();
        return;
    }
    if (IsDebuggerPresent() && AllocConsole())
        bindStandardStreams();
}

WinHostSession WinHostSession::begin()
{
    attachConsole();
    // S_FALSE (already initialised on this thread) must be balanced too; a different
    // apartment chosen earlier (RPC_E_CHANGED_MODE) must not.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    return WinHostSession(SUCCEEDED(com));
}

std::vector<std::string> WinHostSession::entryArguments()
{
    int count = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv)
        return {};
    std::vector<std::u16string> commandLine;
    commandLine.reserve(static_cast<std::size_t>(count));
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");
    for (int i = 0; i < count; ++i) {
        const auto *units = reinterpret_cast<const char16_t *>(argv[i]);
        commandLine.emplace_back(units);
    }
    LocalFree(argv);
    return WinHostLogic::entryArguments(commandLine);
}
