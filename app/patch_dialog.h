// The patch dialog: its start button applies the patch archive that the program carries to the
// installed game.
#pragma once

#include <cstdint>

#include "app/framework/dialog.h"
#include "app/patch_archive_source.h"

class CPatchDialog : public CDialog {
public:
    explicit CPatchDialog(CDialog* parent = nullptr);

    /// The patch run: finds the install folder, opens the patch data, extracts it and records
    /// the new version, telling the user the outcome. Every outcome but "not installed" and
    /// "another patch running" ends the dialog.
    void OnOK() override;

protected:
    int OnInitDialog() override;
    int OnSysCommand(unsigned id, std::intptr_t parameter) override;
    int OnPaint() override;
    IconHandle OnQueryDragIcon() override;

private:
    IconHandle icon_;
    // The program's own archive, opened by the first run that gets that far and kept open until
    // the dialog ends.
    patcher::ProgramArchiveSource patchSource_;
};
