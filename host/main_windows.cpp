// Entry of "Kestro.exe": prepares the process, makes sure one instance runs, opens the host window
// and runs the message loop.
#include "host_window.h"
#include "kestro_engine.h"
#include "policy.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <io.h>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace kestro {

// UTF-16 to UTF-8 with the rules of the host's command line (see host::toUtf8): null, empty and
// invalid input give the empty text; input is cut at 32,767 units.
std::string ToUtf8(const wchar_t *text)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return host::toUtf8(reinterpret_cast<const char16_t *>(text));
}

// The command line split with the shell's rules, without the program name.
std::vector<std::string> CommandLineArguments()
{
    std::vector<std::string> result;
    int argc = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return result;
    for (int i = 1; i < argc; ++i)
        result.push_back(ToUtf8(argv[i]));
    LocalFree(argv);
    return result;
}

void OpenDebugConsole()
{
    if (!AllocConsole())
        return;
    if (!std::freopen("CONOUT$", "w", stdout))
        _dup2(_fileno(stdout), 1);
    if (!std::freopen("CONOUT$", "w", stderr))
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
    ks_engine_resync_stdio();
}

} // namespace kestro

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    using namespace kestro;

    // Libraries loaded from here on come from the program's folder and the system, never from the
    // current directory.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);

    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent())
        OpenDebugConsole();

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    EngineProject project{"data\\assets", "data\\icudtl.dat", "data\\app.so", "", CommandLineArguments()};

    // Held for the life of the process; Windows releases it at exit.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Global\\RYClientSingleInstance");
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        if (HWND running = FindWindowW(Win32Window::kClassName, nullptr))
            HostWindow::BringToFront(running);
        return 0;
    }

    const bool background = host::hasBackgroundFlag(CommandLineArguments());

    auto window = std::make_unique<HostWindow>(std::move(project));
    window->SetStartInBackground(background);
    if (!window->Open(L"", POINT{10, 10}, SIZE{host::kWindowWidth, host::kWindowHeight})) {
        window.reset();
        return 1;
    }
    window->SetExitOnDestroy(true);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    CoUninitialize();
    window.reset();
    return 0;
}
