// The dialog behaviour that the agent window and the reset dialog share:
// the program's icon on the window and in its minimised form, no task-bar
// button, and topmost placement where a dialog asks for it.
#pragma once

#include "afxwin.h"

class CSuiteDlg : public CDialog
{
public:
    CSuiteDlg(UINT nIDTemplate, UINT nIDIcon);

protected:
    // Sets the icon as both window icons and turns the window into a tool
    // window without a task-bar button. For OnInitDialog, after the base.
    void SetIconAndToolStyle();
    void MakeTopmost();

    // Handlers for the derived dialogs' message maps.
    void OnPaint();
    HCURSOR OnQueryDragIcon() { return m_hIcon; }

    HICON m_hIcon;
};
