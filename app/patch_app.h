// The patcher's application object: starts the library, shows the patch dialog, closes the
// library and ends the program.
#pragma once

#include "app/framework/win_app.h"

class CPatchApp : public CWinApp {
public:
    CPatchApp() = default;

    /// Runs the whole program and returns 0, so that no message loop follows.
    int InitInstance() override;
};
