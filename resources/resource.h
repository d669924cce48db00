// Identifiers of the patcher's resources, shared by the resource scripts and the program.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_VELMORAPATCH_DIALOG 102
#define IDR_MAINFRAME 128

// Below the patch dialog's four original controls: how far a run has come, and the file being
// written.
#define IDC_PATCH_PROGRESS 1000
#define IDC_CURRENT_FILE 1001

// Controls the program never addresses.
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// The system-menu command of the about box (system commands below 0xF000 are the program's).
#define IDM_ABOUTBOX 0x0010
