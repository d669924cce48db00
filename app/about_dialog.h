// The about box, reached from the patch dialog's system menu.
#pragma once

#include "app/framework/dialog.h"

/// Shows the program's version; its OK button ends it.
class CAboutDialog : public CDialog {
public:
    CAboutDialog();
};
