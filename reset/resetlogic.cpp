#include "resetlogic.h"
#include "afxcount.h"
#include "exitcodes.h"
#include "trace.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

const ResetEndRow RESET_ENDS[] = {
    { ResetEnd::Yes, RESET_DONE, ResetArgs::None, "answer: Yes" },
    { ResetEnd::Declined, RESET_DECLINED, ResetArgs::None, "answer: No, Esc or the close box; nothing touched" },
    { ResetEnd::DialogNotCreated, RESET_NO_DIALOG, ResetArgs::Error,
      "the dialog could not be created (error %lu); nothing touched" },
    { ResetEnd::PlaceNotThere, RESET_DONE, ResetArgs::Path, "%s: not there" },
    { ResetEnd::PlaceIsALink, RESET_NOT_DELETED, ResetArgs::Path, "%s: a link, not followed; nothing there is touched" },
    { ResetEnd::PlaceNotOpened, RESET_NOT_DELETED, ResetArgs::PathAndError,
      "%s: could not be opened; left alone (error %lu)" },
    { ResetEnd::PlaceNotADirectory, RESET_DONE, ResetArgs::Path, "%s: not a directory; left alone" },
    { ResetEnd::FileNotThere, RESET_DONE, ResetArgs::Path, "%s: not there" },
    { ResetEnd::FileIsALink, RESET_NOT_DELETED, ResetArgs::Path, "%s: a link, not followed; nothing there is touched" },
    { ResetEnd::FileNotRead, RESET_NOT_DELETED, ResetArgs::PathAndError, "%s: could not be read; left (error %lu)" },
    { ResetEnd::FileIsAFolder, RESET_NOT_DELETED, ResetArgs::Path, "%s: a folder, not a file; left" },
    { ResetEnd::FileDeleted, RESET_DONE, ResetArgs::Path, "%s: deleted" },
    { ResetEnd::FileNotDeleted, RESET_NOT_DELETED, ResetArgs::PathAndError, "%s: could not be deleted (error %lu)" },
    { ResetEnd::DirectoryRemoved, RESET_DONE, ResetArgs::Path, "%s: removed" },
    { ResetEnd::DirectoryKeptNotEmpty, RESET_DONE, ResetArgs::Path, "%s: kept, something else is in it" },
    { ResetEnd::DirectoryNotRemoved, RESET_NOT_DELETED, ResetArgs::PathAndError,
      "%s: could not be removed (error %lu)" },
    { ResetEnd::DirectoryKeptInUse, RESET_DIRECTORY_KEPT, ResetArgs::PathAndError,
      "%s: kept, it could not be opened for deletion (error %lu)" },
    { ResetEnd::NoProfile, RESET_DONE, ResetArgs::Error, "virtual store: no user profile to look in (%#lx)" },
    { ResetEnd::LocalAppDataRedirected, RESET_NOT_DELETED, ResetArgs::TwoPaths,
      "virtual store: Local AppData is redirected to %s, away from %s; not followed" },
    { ResetEnd::NoRoomForStorePath, RESET_NOT_DELETED, ResetArgs::Path,
      "%s: no room for the virtual store's path below it" },
    { ResetEnd::NoImpersonation, RESET_NOT_DELETED, ResetArgs::Error,
      "virtual store: no token of the user's own rights could be put on (error %lu); left alone" },
    { ResetEnd::NoRevertToSelf, STOPPED_WITHOUT_ITS_TOKEN, ResetArgs::Error,
      "the thread's own token could not be put back (error %lu); stopped" },
};
const size_t RESET_END_COUNT = ARRAYSIZE(RESET_ENDS);

const ResetEndRow& ResetEndRowOf(ResetEnd end)
{
    for (const ResetEndRow& row : RESET_ENDS)
        if (row.end == end)
            return row;
    return RESET_ENDS[0];
}

size_t FormatResetEnd(ResetEnd end, const ResetFacts& facts, char* pBuffer, size_t cbBuffer)
{
    const ResetEndRow& row = ResetEndRowOf(end);
    switch (row.args)
    {
    case ResetArgs::None:
        return FormatCut(pBuffer, cbBuffer, "%s", row.pszFormat);
    case ResetArgs::Path:
        return FormatCut(pBuffer, cbBuffer, row.pszFormat, facts.pszPath);
    case ResetArgs::PathAndError:
        return FormatCut(pBuffer, cbBuffer, row.pszFormat, facts.pszPath, facts.error);
    case ResetArgs::Error:
        return FormatCut(pBuffer, cbBuffer, row.pszFormat, facts.error);
    case ResetArgs::TwoPaths:
        return FormatCut(pBuffer, cbBuffer, row.pszFormat, facts.pszPath, facts.pszOther);
    }
    return FormatCut(pBuffer, cbBuffer, "%s", "");
}

void CResetOutcome::Add(ResetEnd end)
{
    static const unsigned char GRAVITY[] = { RESET_DONE, RESET_DIRECTORY_KEPT, RESET_NOT_DELETED, RESET_DECLINED,
                                             RESET_NO_DIALOG };
    auto rank = [](int nExitCode) {
        size_t i = 0;
        while (i < ARRAYSIZE(GRAVITY) && GRAVITY[i] != nExitCode)
            ++i;
        return i;
    };
    const int nExitCode = ResetEndRowOf(end).nExitCode;
    if (rank(nExitCode) > rank(m_nExitCode))
        m_nExitCode = nExitCode;
}

size_t LengthWithoutTrailingBackslashes(const wchar_t* pszPath)
{
    size_t cch = wcslen(pszPath);
    while (cch > 0 && pszPath[cch - 1] == L'\\')
        --cch;
    return cch;
}

namespace
{
const wchar_t VIRTUAL_STORE[] = L"\\VirtualStore";
}

bool MakeVirtualStorePath(const wchar_t* pszLocalAppData, const wchar_t* pszPath, wchar_t* pBuffer,
                          size_t cchBuffer)
{
    if (cchBuffer == 0)   // no room for anything, and maybe no buffer at all
        return false;
    memset(pBuffer, 0, cchBuffer * sizeof(pBuffer[0]));

    size_t cchLocal = LengthWithoutTrailingBackslashes(pszLocalAppData);
    bool bHasDrive = pszPath[0] != L'\0' && pszPath[1] == L':' && pszPath[2] == L'\\';
    if (cchLocal == 0 || !bHasDrive)
        return false;
    const wchar_t* pszRest = pszPath + 2;   // "\Windows\..."
    size_t cchStore = ARRAYSIZE(VIRTUAL_STORE) - 1;
    size_t cchRest = wcslen(pszRest);
    if (cchLocal + cchStore + cchRest + 1 > cchBuffer)
        return false;
    wmemcpy(pBuffer, pszLocalAppData, cchLocal);
    wmemcpy(pBuffer + cchLocal, VIRTUAL_STORE, cchStore);
    wmemcpy(pBuffer + cchLocal + cchStore, pszRest, cchRest);
    return true;
}
