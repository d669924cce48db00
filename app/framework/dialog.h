// A modal dialog made from a dialog template of the program's resources; its handlers are
// virtual functions called on the user-interface thread while the dialog's modal loop runs.
#pragma once

#include <cstdint>
#include <string>

#include "npl/platform/waitable.h"
#include "npl/text/wide_string.h"

/// An icon handle of the system, opaque to the program.
using IconHandle = void*;

/// Dialog results and command ids of the standard buttons.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

/// The system command of the close box and Alt+F4 (the system's SC_CLOSE).
inline constexpr unsigned kSysCommandClose = 0xF060;

class CDialog {
public:
    /// The dialog of template `templateId`, shown above `parent` (null: no owner).
    explicit CDialog(unsigned templateId, CDialog* parent = nullptr);
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;
    /// Destroys the window if it still exists.
    virtual ~CDialog();

    /// Creates the dialog and runs its modal loop until EndDialog; the value given to EndDialog,
    /// or -1 when the dialog cannot be created.
    int DoModal();
    /// Ends the modal loop with `result` once the current handler returns.
    void EndDialog(int result);

    /// Called once the dialog's controls exist. Non-zero: the system puts the focus on the
    /// default control.
    virtual int OnInitDialog();
    /// The start button (kIdOk): saves the controls' data and, when that succeeds, ends the
    /// dialog with kIdOk.
    virtual void OnOK();
    /// The exit button, the close box and Escape: ends the dialog with kIdCancel.
    virtual void OnCancel();
    /// Moves data between the controls and the object; `save` non-zero reads the controls.
    /// Non-zero when it worked.
    virtual int UpdateData(int save);
    /// The data exchange that UpdateData runs; this dialog exchanges nothing.
    virtual void DoDataExchange(int save);

    /// A system-menu command. Returns 1 when handled; this implementation hands every command
    /// to the system's own processing and returns 0.
    virtual int OnSysCommand(unsigned id, std::intptr_t parameter);
    /// Painting. Returns 1 when it painted; this implementation leaves it to the system.
    virtual int OnPaint();
    /// The cursor shown while the minimised dialog is dragged; null: the system's choice.
    virtual IconHandle OnQueryDragIcon();
    /// A message the program posted to itself with PostOwnMessage. Returns 1 when handled.
    virtual int OnOwnMessage(unsigned offset);

    /// Posts the program's own message `offset` (below 0x4000) to the dialog; callable from
    /// any thread. False when there is no window or the system refuses.
    bool PostOwnMessage(unsigned offset);

    /// Handles the messages of the thread (this dialog's and every other window's, boxes
    /// opened meanwhile included) until `object` is signalled: the dialog keeps answering while
    /// work goes on elsewhere. False when the system refuses to wait, or when the program is
    /// asked to quit meanwhile (the quit message is kept for the loop above).
    bool RunMessagesUntil(npl::platform::WaitHandle object);

    /// The window; null outside DoModal.
    [[nodiscard]] void* GetSafeHwnd() const { return window_; }

protected:
    /// True when the dialog has a system menu.
    [[nodiscard]] bool HasSystemMenu() const;
    /// Appends a separator to the dialog's system menu.
    void AppendSystemMenuSeparator();
    /// Appends a command with `text` to the dialog's system menu.
    void AppendSystemMenuItem(unsigned command, const EWideString& text);
    /// Sets the dialog's big (`big` true) or small icon.
    void SetIcon(IconHandle icon, bool big);
    /// True while the dialog is minimised.
    [[nodiscard]] bool IsIconic() const;

    /// Width and height of the dialog's client area, in pixels.
    void GetClientSize(int* width, int* height) const;

    /// Sets the text of the control `id`.
    void SetControlText(int id, const std::u16string& text);
    /// Enables or disables the control `id`.
    void EnableControl(int id, bool enabled);
    /// Sets the progress bar `id` to show `position` of `range` (both at most 0x7FFFFFFF).
    void SetProgressBar(int id, unsigned position, unsigned range);

private:
    friend class CDialogMessages;

    unsigned templateId_;
    CDialog* parent_;
    void* window_ = nullptr;
};

/// A paint device of one paint pass over a dialog, released when the object goes.
class CPaintDC {
public:
    explicit CPaintDC(CDialog* dialog);
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;
    ~CPaintDC();

    /// Asks the dialog to erase the background behind its minimised icon on this device.
    void EraseIconBackground();
    /// Draws `icon` with its top left corner at (x, y).
    void DrawIcon(int x, int y, IconHandle icon);

private:
    void* window_;
    void* device_;
    alignas(8) std::uint8_t paint_[72] = {}; ///< the system's paint record
};

/// The system's icon size, in pixels.
void GetSystemIconSize(int* width, int* height);

/// Loads string resource `id` of the program (its first language); empty when there is none.
[[nodiscard]] EWideString LoadResourceString(unsigned id);
/// Loads icon resource `id` of the program at the system's icon size; null when there is none.
[[nodiscard]] IconHandle LoadResourceIcon(unsigned id);
