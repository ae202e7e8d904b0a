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
 *   wincheck type CLASS TEXT      type TEXT as key presses (with Shift where the layout needs it)
 *                                 into the window's focused control
 *   wincheck key CLASS NAME       press one key: enter, tab, escape, backspace, or ctrl+a
 *   wincheck title CLASS          print the window's title (UTF-8)
 *   wincheck pixel CLASS X Y      print the colour at X,Y logical pixels of the client area as RRGGBB
 *   wincheck shot CLASS FILE      save the client area as a PNG picture
 *   wincheck procs IMAGE          print the number of processes whose image name is IMAGE
 *
 * Exit code 0 when the condition holds, 1 when it does not (or the window is missing), 2 on usage
 * errors. Polls every 50 ms; never waits past the given deadline.
 */
#include <windows.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

/* Client point of logical pixels in screen pixels. */
static POINT screenPoint(HWND hwnd, int x, int y)
{
    const UINT dpi = windowDpi(hwnd);
    POINT pt = {MulDiv(x, (int)dpi, 96), MulDiv(y, (int)dpi, 96)};
    ClientToScreen(hwnd, &pt);
    return pt;
}

static void keyInput(INPUT *in, WORD vk, int up)
{
    ZeroMemory(in, sizeof *in);
    in->type = INPUT_KEYBOARD;
    in->ki.wVk = vk;
    in->ki.wScan = (WORD)MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    in->ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
}

/* Presses VK with the modifiers of VkKeyScan's high byte (1 Shift, 2 Ctrl, 4 Alt). */
static int press(WORD vk, int mods)
{
    static const WORD modKeys[3] = {VK_SHIFT, VK_CONTROL, VK_MENU};
    INPUT in[8];
    int n = 0;
    for (int i = 0; i < 3; ++i)
        if (mods & (1 << i))
            keyInput(&in[n++], modKeys[i], 0);
    keyInput(&in[n++], vk, 0);
    keyInput(&in[n++], vk, 1);
    for (int i = 2; i >= 0; --i)
        if (mods & (1 << i))
            keyInput(&in[n++], modKeys[i], 1);
    const UINT sent = SendInput((UINT)n, in, sizeof(INPUT));
    Sleep(30); /* one key at a time, as a person types */
    return sent == (UINT)n;
}

static int typeText(HWND hwnd, const wchar_t *text)
{
    SetForegroundWindow(hwnd);
    for (const wchar_t *c = text; *c; ++c) {
        const SHORT scan = VkKeyScanW(*c);
        if (scan == -1) {
            fprintf(stderr, "wincheck: no key for U+%04X in this keyboard layout\n", (unsigned)*c);
            return 0;
        }
        if (!press((WORD)(scan & 0xFF), (scan >> 8) & 7))
            return 0;
    }
    return 1;
}

static int pressNamed(HWND hwnd, const wchar_t *name)
{
    SetForegroundWindow(hwnd);
    if (!wcscmp(name, L"enter"))
        return press(VK_RETURN, 0);
    if (!wcscmp(name, L"tab"))
        return press(VK_TAB, 0);
    if (!wcscmp(name, L"escape"))
        return press(VK_ESCAPE, 0);
    if (!wcscmp(name, L"backspace"))
        return press(VK_BACK, 0);
    if (!wcscmp(name, L"ctrl+a"))
        return press('A', 2);
    fprintf(stderr, "wincheck: unknown key %ls\n", name);
    return 0;
}

static int printTitle(HWND hwnd)
{
    wchar_t title[512];
    char utf8[2048];
    const int n = GetWindowTextW(hwnd, title, 512);
    title[n > 0 ? n : 0] = 0;
    WideCharToMultiByte(CP_UTF8, 0, title, -1, utf8, (int)sizeof utf8, NULL, NULL);
    printf("%s\n", utf8);
    return 1;
}

static int printPixel(HWND hwnd, int x, int y)
{
    const POINT pt = screenPoint(hwnd, x, y);
    HDC screen = GetDC(NULL);
    const COLORREF c = GetPixel(screen, pt.x, pt.y);
    ReleaseDC(NULL, screen);
    if (c == CLR_INVALID)
        return 0;
    printf("%02X%02X%02X\n", GetRValue(c), GetGValue(c), GetBValue(c));
    return 1;
}

/* PNG writing: stored (uncompressed) deflate blocks, enough for test pictures. */
static unsigned long crcTable[256];
static void crcInit(void)
{
    for (unsigned long n = 0; n < 256; ++n) {
        unsigned long c = n;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320UL ^ (c >> 1) : c >> 1;
        crcTable[n] = c;
    }
}
static unsigned long crcAdd(unsigned long crc, const unsigned char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        crc = crcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}
static void put32(unsigned char *p, unsigned long v)
{
    p[0] = (unsigned char)(v >> 24); p[1] = (unsigned char)(v >> 16); p[2] = (unsigned char)(v >> 8); p[3] = (unsigned char)v;
}
static int writeChunk(FILE *f, const char *type, const unsigned char *data, size_t n)
{
    unsigned char head[8];
    put32(head, (unsigned long)n);
    memcpy(head + 4, type, 4);
    unsigned long crc = crcAdd(0xFFFFFFFFUL, head + 4, 4);
    crc = crcAdd(crc, data, n) ^ 0xFFFFFFFFUL;
    unsigned char tail[4];
    put32(tail, crc);
    return fwrite(head, 1, 8, f) == 8 && (n == 0 || fwrite(data, 1, n, f) == n) && fwrite(tail, 1, 4, f) == 4;
}
static int writePng(const wchar_t *path, const unsigned char *rgb, int w, int h)
{
    const size_t row = (size_t)w * 3 + 1, raw = row * (size_t)h;
    const size_t blocks = raw / 65535 + 1;
    const size_t zn = 2 + raw + blocks * 5 + 4;
    unsigned char *z = malloc(zn);
    if (!z)
        return 0;
    size_t at = 0, left = raw, pos = 0;
    unsigned long a = 1, b = 0;
    z[at++] = 0x78;
    z[at++] = 0x01;
    while (left > 0) {
        const size_t n = left > 65535 ? 65535 : left;
        z[at++] = left == n ? 1 : 0;
        z[at++] = (unsigned char)n; z[at++] = (unsigned char)(n >> 8);
        z[at++] = (unsigned char)~n; z[at++] = (unsigned char)(~n >> 8);
        for (size_t i = 0; i < n; ++i, ++pos) {
            const size_t y = pos / row, x = pos % row;
            const unsigned char v = x == 0 ? 0 : rgb[y * (size_t)w * 3 + x - 1];
            z[at++] = v;
            a = (a + v) % 65521;
            b = (b + a) % 65521;
        }
        left -= n;
    }
    put32(z + at, (b << 16) | a);
    at += 4;
    FILE *f = _wfopen(path, L"wb");
    int ok = f != NULL;
    if (ok) {
        static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        unsigned char ihdr[13];
        put32(ihdr, (unsigned long)w);
        put32(ihdr + 4, (unsigned long)h);
        ihdr[8] = 8; ihdr[9] = 2; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
        crcInit();
        ok = fwrite(sig, 1, 8, f) == 8 && writeChunk(f, "IHDR", ihdr, 13) && writeChunk(f, "IDAT", z, at) &&
             writeChunk(f, "IEND", NULL, 0);
        ok = fclose(f) == 0 && ok;
    }
    free(z);
    return ok;
}

/* The client area as it shows on the screen. */
static int screenshot(HWND hwnd, const wchar_t *path)
{
    RECT c;
    if (!GetClientRect(hwnd, &c) || c.right <= 0 || c.bottom <= 0)
        return 0;
    POINT origin = {0, 0};
    ClientToScreen(hwnd, &origin);
    const int w = c.right, h = c.bottom;
    HDC screen = GetDC(NULL);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi;
    ZeroMemory(&bi, sizeof bi);
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void *bits = NULL;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
    int ok = bmp && bits;
    if (ok) {
        HGDIOBJ old = SelectObject(mem, bmp);
        ok = BitBlt(mem, 0, 0, w, h, screen, origin.x, origin.y, SRCCOPY);
        SelectObject(mem, old);
        GdiFlush();
    }
    unsigned char *rgb = ok ? malloc((size_t)w * h * 3) : NULL;
    if (rgb) {
        const unsigned char *p = bits;
        for (size_t i = 0; i < (size_t)w * h; ++i) {
            rgb[i * 3] = p[i * 4 + 2];
            rgb[i * 3 + 1] = p[i * 4 + 1];
            rgb[i * 3 + 2] = p[i * 4];
        }
        ok = writePng(path, rgb, w, h);
        free(rgb);
    } else {
        ok = 0;
    }
    if (bmp)
        DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(NULL, screen);
    return ok;
}

static int countProcesses(const wchar_t *image)
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return -1;
    PROCESSENTRY32W e;
    e.dwSize = sizeof e;
    int count = 0;
    for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e))
        if (!_wcsicmp(e.szExeFile, image))
            ++count;
    CloseHandle(snap);
    return count;
}

static int usage(void)
{
    fputs("usage: wincheck visible|hidden|gone CLASS MS | hide|count|close|title CLASS | click|pixel CLASS X Y\n"
          "       | type CLASS TEXT | key CLASS NAME | shot CLASS FILE.png | procs IMAGE\n", stderr);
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
    if (!wcscmp(cmd, L"procs") && argc == 3) {
        const int n = countProcesses(argv[2]);
        printf("%d\n", n);
        return n >= 0 ? 0 : 1;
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
    if (!wcscmp(cmd, L"pixel") && argc == 5)
        return printPixel(scan.first, (int)wcstol(argv[3], NULL, 10), (int)wcstol(argv[4], NULL, 10)) ? 0 : 1;
    if (!wcscmp(cmd, L"type") && argc == 4)
        return typeText(scan.first, argv[3]) ? 0 : 1;
    if (!wcscmp(cmd, L"key") && argc == 4)
        return pressNamed(scan.first, argv[3]) ? 0 : 1;
    if (!wcscmp(cmd, L"title") && argc == 3)
        return printTitle(scan.first) ? 0 : 1;
    if (!wcscmp(cmd, L"shot") && argc == 4)
        return screenshot(scan.first, argv[3]) ? 0 : 1;
    return usage();
}
