#include "app/patch_app.h"

#include "app/patch_dialog.h"
#include "npl/runtime/library.h"

// The one application object, constructed before the program's entry runs.
CPatchApp theApp;

int CPatchApp::InitInstance()
{
    AfxEnableVisualStyles();
    vexInitializeLibrary();
    {
        // The dialog and its file objects live between the library's start and its close.
        CPatchDialog dialog;
        SetMainWindow(&dialog);
        (void)dialog.DoModal();
        SetMainWindow(nullptr);
    }
    vexCloseLibrary();
    return 0;
}
