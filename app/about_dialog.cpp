/*
 * Builds the about box from its dialog template and leaves all behaviour to the base dialog.
 */
#include "app/about_dialog.h"

#include "resources/resource.h"

CAboutDialog::CAboutDialog()
    : CDialog(IDD_ABOUTBOX)
{
}
