/*
 * wincheck: looks at top-level windows through Win32 for the Windows smoke test.
 *
 *   wincheck visible CLASS MS     wait up to MS milliseconds until a window of CLASS is visible;
 *                                 prints its place, size, client size, DPI and whether it
 *                                 is the foreground window
 *   wincheck hidden CLASS MS      wait until no visible window of CLASS remains
 *   wincheck gone CLASS MS        wait until no window of CLASS exists
 *   wincheck hide CLASS           hide the window (as the tray does)
 *   wincheck count CLASS          print the number of top-level windows of CLASS
 *   wincheck click CLASS X Y      click at X,Y logical pixels of the window's client area
 *   wincheck close CLASS          post WM_CLOSE to the window
 *
 * Exit code 0 when the condition holds, 1 when it does not (or the window is missing), 2 on usage
 * errors. Polls every 50 ms; never waits past the given deadline.
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

typedef struct {
    const wchar_t *cls;
    int count;
    int visible;
    HWND first;
} Scan;

static BOOL CALLBACK scanWindow(HWND hwnd, LPARAM lp)
{
    Scan *scan = (Scan *)lp;
    wchar_t name[256];
    if (GetClassNameW(hwnd, name, 256) && wcscmp(name, scan->cls) == 0) {
        scan->count++;
        if (!scan->first)
            scan->first = hwnd;
        if (IsWindowVisible(hwnd))
            scan->visible++;
    }
    return TRUE;
}

static Scan scanFor(const wchar_t *cls)
{
    Scan scan = {cls, 0, 0, NULL};
    EnumWindows(scanWindow, (LPARAM)&scan);
    return scan;
}

/* Waits until check(scan) holds or the deadline passes. */
static int waitFor(const wchar_t *cls, long ms, int (*check)(const Scan *), Scan *out)
{
    const ULONGLONG deadline = GetTickCount64() + (ULONGLONG)ms;
    for (;;) {
        *out = scanFor(cls);
        if (check(out))
            return 1;
        if (GetTickCount64() >= deadline)
            return 0;
        Sleep(50);
    }
}

static int isVisible(const Scan *s) { return s->visible > 0; }
static int isHidden(const Scan *s) { return s->visible == 0; }
static int isGone(const Scan *s) { return s->count == 0; }

static UINT windowDpi(HWND hwnd)
{
    typedef UINT(WINAPI * GetDpiForWindowFn)(HWND);
    GetDpiForWindowFn fn = (GetDpiForWindowFn)(void *)GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
    UINT dpi = fn ? fn(hwnd) : 0;
    return dpi ? dpi : 96;
}

static int click(HWND hwnd, int x, int y)
{
    const UINT dpi = windowDpi(hwnd);
    POINT pt = {MulDiv(x, (int)dpi, 96), MulDiv(y, (int)dpi, 96)};
    if (!ClientToScreen(hwnd, &pt))
        return 0;
    SetForegroundWindow(hwnd);
    const int sw = GetSystemMetrics(SM_CXVIRTUALSCREEN), sh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    const int sx = GetSystemMetrics(SM_XVIRTUALSCREEN), sy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    INPUT in[3];
    ZeroMemory(in, sizeof in);
    for (int i = 0; i < 3; ++i) {
        in[i].type = INPUT_MOUSE;
        in[i].mi.dx = MulDiv(pt.x - sx, 65535, sw > 1 ? sw - 1 : 1);
        in[i].mi.dy = MulDiv(pt.y - sy, 65535, sh > 1 ? sh - 1 : 1);
        in[i].mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    }
    in[0].mi.dwFlags |= MOUSEEVENTF_MOVE;
    in[1].mi.dwFlags |= MOUSEEVENTF_LEFTDOWN;
    in[2].mi.dwFlags |= MOUSEEVENTF_LEFTUP;
    if (SendInput(1, &in[0], sizeof(INPUT)) != 1)
        return 0;
    Sleep(100); /* let the view see the pointer arrive before the press */
    return SendInput(2, &in[1], sizeof(INPUT)) == 2;
}

static int usage(void)
{
    fputs("usage: wincheck visible|hidden|gone CLASS MS | hide|count|close CLASS | click CLASS X Y\n", stderr);
    return 2;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc < 3)
        return usage();
    const wchar_t *cmd = argv[1], *cls = argv[2];
    Scan scan;

    if (!wcscmp(cmd, L"visible") || !wcscmp(cmd, L"hidden") || !wcscmp(cmd, L"gone")) {
        if (argc != 4)
            return usage();
        const long ms = wcstol(argv[3], NULL, 10);
        int (*check)(const Scan *) = !wcscmp(cmd, L"visible") ? isVisible : !wcscmp(cmd, L"hidden") ? isHidden : isGone;
        const int ok = waitFor(cls, ms, check, &scan);
        if (ok && check == isVisible) {
            RECT r, c;
            GetWindowRect(scan.first, &r);
            GetClientRect(scan.first, &c);
            printf("visible at %ld,%ld size %ldx%ld client %ldx%ld dpi %u foreground=%d\n", r.left, r.top, r.right - r.left,
                   r.bottom - r.top, c.right, c.bottom, windowDpi(scan.first), GetForegroundWindow() == scan.first);
        } else {
            printf("%s: %ls %ls (windows %d, visible %d)\n", ok ? "ok" : "timeout", cmd, cls, scan.count,
                   scan.visible);
        }
        return ok ? 0 : 1;
    }
    if (!wcscmp(cmd, L"count")) {
        scan = scanFor(cls);
        printf("%d\n", scan.count);
        return 0;
    }
    scan = scanFor(cls);
    if (!scan.first) {
        printf("no window of class %ls\n", cls);
        return 1;
    }
    if (!wcscmp(cmd, L"hide") && argc == 3) {
        ShowWindow(scan.first, SW_HIDE);
        return IsWindowVisible(scan.first) ? 1 : 0;
    }
    if (!wcscmp(cmd, L"close") && argc == 3)
        return PostMessageW(scan.first, WM_CLOSE, 0, 0) ? 0 : 1;
    if (!wcscmp(cmd, L"click") && argc == 5)
        return click(scan.first, (int)wcstol(argv[3], NULL, 10), (int)wcstol(argv[4], NULL, 10)) ? 0 : 1;
    return usage();
}
