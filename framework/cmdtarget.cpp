// Message maps: CCmdTarget finds the handler of a message in the tables
// that BEGIN_MESSAGE_MAP builds, most derived class first, and calls it.
#include "afxwin.h"

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap()
{
    static const AFX_MSGMAP_ENTRY entries[] = { { 0, 0, nullptr } };
    static const AFX_MSGMAP messageMap = { nullptr, entries };
    return &messageMap;
}

BOOL CCmdTarget::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    UINT nID = 0;
    if (message == WM_COMMAND)
    {
        // Commands are clicks (0) and accelerators (1); other notifications
        // of controls are not commands.
        if (HIWORD(wParam) > 1)
            return FALSE;
        nID = LOWORD(wParam);
    }

    for (const AFX_MSGMAP* pMap = GetMessageMap(); pMap != nullptr;
         pMap = pMap->pfnGetBaseMap ? pMap->pfnGetBaseMap() : nullptr)
    {
        for (const AFX_MSGMAP_ENTRY* pEntry = pMap->lpEntries; pEntry->pfn; ++pEntry)
        {
            if (pEntry->nMessage == message && pEntry->nID == nID)
            {
                // The handler may see other messages of this object handled
                // before it returns (a modal loop inside it); the request for
                // the default processing is this message's own.
                BOOL bOuterDefault = m_bDefault;
                m_bDefault = FALSE;
                *pResult = pEntry->pfn(this, wParam, lParam);
                BOOL bHandled = !m_bDefault;
                m_bDefault = bOuterDefault;
                return bHandled;
            }
        }
    }
    return FALSE;
}

LRESULT CCmdTarget::Default()
{
    m_bDefault = TRUE;
    return 0;
}
