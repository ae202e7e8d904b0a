/*
 * Opens a page by asking the running desktop shell to launch it, so that the browser starts from
 * the shell's process and not from this one. openThroughDesktopShell() sets up COM and calls
 * shellExecuteAsDesktop(), which walks from the desktop window through its view to the shell's
 * dispatch object. Each step needs the interface from the one before, and the first failure ends
 * the walk with false.
 */
#include "core/ways/shell_open.h"

#include <windows.h>
#include <exdisp.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

namespace kestro {

namespace {

// Releases a COM interface when it goes out of scope.
template <typename T>
class Com {
public:
    Com() = default;
    // A copy would hold the same pointer and release it a second time.
    Com(const Com &) = delete;
    Com &operator=(const Com &) = delete;
    ~Com()
    {
        if (_p)
            _p->Release();
    }
    // Overwrites the pointer without releasing an old one, so each object is to be filled only
    // once.
    T **out() { return &_p; }
    void **outVoid() { return reinterpret_cast<void **>(&_p); }
    T *operator->() const { return _p; }
    T *get() const { return _p; }

private:
    T *_p = nullptr;
};

// The shell's own dispatch object, taken from the desktop window's view: what it executes runs in
// the shell's process, with the user's ordinary rights.
bool shellExecuteAsDesktop(const QString &url)
{
    Com<IShellWindows> windows;
    if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows, windows.outVoid())))
        return false;
    VARIANT location;
    VariantInit(&location);
    V_VT(&location) = VT_I4;
    V_I4(&location) = CSIDL_DESKTOP;
    VARIANT root;
    VariantInit(&root);
    long desktopWindow = 0;
    Com<IDispatch> desktop;
    // Compared with S_OK and not tested with FAILED, because S_FALSE, a success code, means that
    // no such window was found.
    if (windows->FindWindowSW(&location, &root, SWC_DESKTOP, &desktopWindow, SWFO_NEEDDISPATCH, desktop.out()) != S_OK
        || !desktop.get())
        return false;
    Com<IServiceProvider> services;
    if (FAILED(desktop->QueryInterface(IID_IServiceProvider, services.outVoid())))
        return false;
    Com<IShellBrowser> browser;
    if (FAILED(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.outVoid())))
        return false;
    Com<IShellView> view;
    if (FAILED(browser->QueryActiveShellView(view.out())))
        return false;
    Com<IDispatch> background;
    // Asks for the view's own automation object, not that of a selected item.
    if (FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.outVoid())))
        return false;
    Com<IShellFolderViewDual> folderView;
    if (FAILED(background->QueryInterface(IID_IShellFolderViewDual, folderView.outVoid())))
        return false;
    Com<IDispatch> application;
    if (FAILED(folderView->get_Application(application.out())))
        return false;
    Com<IShellDispatch2> shell;
    if (FAILED(application->QueryInterface(IID_IShellDispatch2, shell.outVoid())))
        return false;

    BSTR file = SysAllocString(reinterpret_cast<const OLECHAR *>(url.utf16()));
    if (!file)
        return false;
    // An empty VARIANT leaves the arguments, the folder and the verb at their defaults.
    VARIANT none;
    VariantInit(&none);
    VARIANT show;
    VariantInit(&show);
    V_VT(&show) = VT_I4;
    V_I4(&show) = SW_SHOWNORMAL;
    const HRESULT hr = shell->ShellExecute(file, none, none, none, show);
    SysFreeString(file);
    // Tells only that the shell took the call, not that a page appeared.
    return SUCCEEDED(hr);
}

} // namespace

bool openThroughDesktopShell(const QString &url)
{
    // The UI thread normally has COM set up already; a thread of another model still works through
    // the out-of-process calls below.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE means COM was already set up on this thread, yet it still needs its own
    // CoUninitialize. A failure such as RPC_E_CHANGED_MODE added nothing and must not be balanced.
    const bool ours = init == S_OK || init == S_FALSE;
    bool opened = false;
    try {
        // Kept in a function of its own so that its interfaces are released on return, before
        // CoUninitialize below.
        opened = shellExecuteAsDesktop(url);
    } catch (...) {
        opened = false;
    }
    if (ours)
        CoUninitialize();
    return opened;
}

} // namespace kestro
