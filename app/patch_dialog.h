// The patch dialog: its start button applies the patch archive that the program carries to the
// installed game.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/dialog.h"
#include "archive/tovra_archive.h"
#include "file/exe_image_file.h"
#include "file/raw_file.h"
#include "npl/text/string.h"

class CPatchDialog : public CDialog {
public:
    explicit CPatchDialog(CDialog* parent = nullptr);
    /// Closes the archive, the image view and the program's file, in that order.
    ~CPatchDialog() override;

    /// The patch run: finds the install folder, opens the patch data, extracts it and records
    /// the new version, telling the user the outcome. Every outcome but "not installed" ends
    /// the dialog.
    void OnOK() override;

protected:
    int OnInitDialog() override;
    int OnSysCommand(unsigned id, std::intptr_t parameter) override;
    int OnPaint() override;
    IconHandle OnQueryDragIcon() override;

private:
    /// The install folder ending in a backslash, exactly as the registry holds it (UTF-16, a
    /// REG_EXPAND_SZ expanded), or empty when the game is not installed or the location is not
    /// an absolute path: a location is used exactly or not at all, never as a look-alike.
    [[nodiscard]] std::u16string GetInstallLocation();
    /// Opens the program's own file, its archive resource and the archive in it. 0 when the
    /// archive is ready, otherwise non-zero.
    [[nodiscard]] int OpenPatchData();
    /// Extracts the archive's current directory and everything below it into `folder` (ending
    /// in a backslash). 0 when every entry was written, otherwise non-zero.
    [[nodiscard]] int ExtractDirectory(const std::u16string& folder);
    /// Records `version` as the installed version; a refusal is silent.
    void SetInstalledVersion(const char* version);

    IconHandle icon_;
    // Declared bottom of the chain first, so that they are destroyed from the top down.
    ERawFile programFile_;
    EXEImageFileObject imageView_;
    TOVRAArchive archive_;
};
