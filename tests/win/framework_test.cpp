// The framework's dialog machinery on test dialogs of its own: placement,
// showing, the order of message filtering, and how a modal loop ends.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include "afxwin.h"
#include "placement.h"
#include "suitedlg.h"
#include "framework_test.h"
#include "../../reset/resource.h"
#include "../../agent/resource.h"
#include "wintest.h"

namespace
{
// The application object: records the key-downs it filters and can
// swallow Esc before the dialog sees it.
class CTestApp : public CWinApp
{
public:
    BOOL PreTranslateMessage(MSG* pMsg) override
    {
        if (pMsg->message == WM_KEYDOWN)
            m_keysSeen.push_back(static_cast<UINT>(pMsg->wParam));
        if (m_bSwallowEscape && pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE)
            return TRUE;
        return CWinApp::PreTranslateMessage(pMsg);
    }

    void OnPing() { ++m_nPings; }

    std::vector<UINT> m_keysSeen;
    BOOL m_bSwallowEscape = FALSE;
    int m_nPings = 0;

protected:
    DECLARE_MESSAGE_MAP()
};

CTestApp theApp;

BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
    ON_COMMAND(ID_APP_PING, OnPing)
END_MESSAGE_MAP()

const UINT_PTR TIMER_LOOK = 1;      // first thing the running loop does
const UINT_PTR TIMER_GIVE_UP = 2;   // no test waits for ever

// A dialog that runs a test's code in OnInitDialog, looks at itself once
// its modal loop runs, and then ends.
class CProbeDlg : public CDialog
{
public:
    explicit CProbeDlg(UINT nIDTemplate) : CDialog(nIDTemplate) {}

    std::function<void(CProbeDlg&)> m_onInit;
    std::function<void(CProbeDlg&)> m_onLook;   // ends the dialog if it returns and
                                                 // did not arrange otherwise
    UINT m_nLookDelay = 10;
    BOOL m_bEndAfterLook = TRUE;

    // What the loop saw.
    BOOL m_bVisible = FALSE;
    RECT m_rcWindow = {};
    POINT m_ptClient = {};   // the client area's origin on the screen
    int m_nOnOK = 0;

protected:
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        SetTimer(TIMER_LOOK, m_nLookDelay);
        SetTimer(TIMER_GIVE_UP, 10000);
        if (m_onInit)
            m_onInit(*this);
        return TRUE;
    }

    void OnOK() override
    {
        ++m_nOnOK;
        CDialog::OnOK();
    }

    void OnTimer(UINT_PTR nIDEvent)
    {
        KillTimer(nIDEvent);
        if (nIDEvent == TIMER_GIVE_UP)
        {
            EndDialog(99);
            return;
        }
        m_bVisible = ::IsWindowVisible(m_hWnd);
        ::GetWindowRect(m_hWnd, &m_rcWindow);
        m_ptClient = {};
        ::ClientToScreen(m_hWnd, &m_ptClient);
        if (m_onLook)
            m_onLook(*this);
        if (m_bEndAfterLook)
            EndDialog(IDABORT);
    }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CProbeDlg, CDialog)
    ON_WM_TIMER()
END_MESSAGE_MAP()

POINT CentreOf(const RECT& rc)
{
    return { (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2 };
}

// The template's own position, in pixels on the screen.
POINT TemplatePosition(HWND hDlg, int x, int y)
{
    RECT rc = { x, y, 0, 0 };
    MapDialogRect(hDlg, &rc);
    return { rc.left, rc.top };
}

enum class Placed
{
    Centred,
    WindowAt,   // the window's top left corner at `position`
    ClientAt,   // the client area's, as a template places it
    NotCentred, // wherever the system put it, but not in the centre
};

struct PlacementCase
{
    const char* name;
    UINT nIDTemplate;
    std::function<void(CProbeDlg&)> onInit;
    Placed placed;
    POINT position;
};

const PlacementCase kPlacementCases[] = {
    { "TemplateAtOriginIsCentred", IDD_AT_ORIGIN, nullptr, Placed::Centred, {} },
    { "HiddenInInitIsCentredAndShown", IDD_AT_ORIGIN,
      [](CProbeDlg& dlg) { dlg.ShowWindow(SW_HIDE); }, Placed::Centred, {} },
    { "TopmostInInitIsCentred", IDD_AT_ORIGIN,
      [](CProbeDlg& dlg) { dlg.SetWindowPos(&CWnd::wndTopMost, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); },
      Placed::Centred, {} },
    { "MovedInInitStaysWhereMoved", IDD_AT_ORIGIN,
      [](CProbeDlg& dlg) { dlg.MoveWindow(5, 7, 100, 50); }, Placed::WindowAt, { 5, 7 } },
    { "ShownInInitIsNotCentred", IDD_AT_ORIGIN,
      [](CProbeDlg& dlg) { dlg.ShowWindow(SW_SHOW); }, Placed::NotCentred, {} },
    { "PlacedTemplateIsNotCentred", IDD_PLACED, nullptr, Placed::ClientAt, { -1, -1 } },
};

class PlacementTest : public testing::TestWithParam<PlacementCase>
{
};

TEST_P(PlacementTest, DoModalPlacesAndShows)
{
    const PlacementCase& c = GetParam();
    CProbeDlg dlg(c.nIDTemplate);
    dlg.m_onInit = c.onInit;
    POINT placed = c.position;
    dlg.m_onLook = [&](CProbeDlg& self) {
        if (placed.x == -1)
            placed = TemplatePosition(self.m_hWnd, 20, 30);
    };
    theApp.m_pMainWnd = &dlg;

    EXPECT_EQ(IDABORT, dlg.DoModal());
    EXPECT_TRUE(dlg.m_bVisible) << "the dialog was not shown once initialised";
    switch (c.placed)
    {
    case Placed::Centred:
    {
        POINT got = CentreOf(dlg.m_rcWindow), want = CentreOf(WorkArea());
        EXPECT_NEAR(want.x, got.x, 1);
        EXPECT_NEAR(want.y, got.y, 1);
        break;
    }
    case Placed::WindowAt:
        EXPECT_EQ(placed.x, dlg.m_rcWindow.left);
        EXPECT_EQ(placed.y, dlg.m_rcWindow.top);
        break;
    case Placed::ClientAt:
        EXPECT_EQ(placed.x, dlg.m_ptClient.x);
        EXPECT_EQ(placed.y, dlg.m_ptClient.y);
        break;
    case Placed::NotCentred:
    {
        POINT got = CentreOf(dlg.m_rcWindow), centre = CentreOf(WorkArea());
        EXPECT_GT(abs(centre.x - got.x) + abs(centre.y - got.y), 10) << "centred all the same";
        break;
    }
    }
    EXPECT_EQ(nullptr, dlg.m_hWnd) << "the window outlived DoModal";
}

INSTANTIATE_TEST_SUITE_P(Table, PlacementTest, testing::ValuesIn(kPlacementCases),
                         [](const testing::TestParamInfo<PlacementCase>& info) {
                             return std::string(info.param.name);
                         });

// An ordinary dialog, and one that its initialisation makes
// WS_EX_NOACTIVATE, each while a window of another thread of the test's
// has the foreground.
struct ActivationCase
{
    const char* name;
    BOOL refuses;
};
const ActivationCase kActivationCases[] = { { "ordinary", FALSE }, { "WS_EX_NOACTIVATE", TRUE } };

std::function<void(CProbeDlg&)> RefusingActivationIf(BOOL refuses)
{
    return [refuses](CProbeDlg& self) {
        if (refuses)
            self.ModifyStyleEx(0, WS_EX_NOACTIVATE);
    };
}

// A dialog is shown active once initialised, with the keyboard focus on
// its first control, unless its initialisation made it WS_EX_NOACTIVATE:
// then it is shown all the same, but the activation, the focus and the
// foreground stay where they were, with the other thread's window.
TEST(ModalLoop, DialogThatRefusesActivationIsShownWithoutIt)
{
    for (const ActivationCase& c : kActivationCases)
    {
        TypingWindow typing;
        ASSERT_TRUE(typing.ComeToForeground()) << "the test's window did not come to the foreground";
        CProbeDlg dlg(IDD_AT_ORIGIN);
        dlg.m_nLookDelay = 300;
        dlg.m_onInit = RefusingActivationIf(c.refuses);
        HWND hDlg = nullptr, hActive = nullptr, hFocus = nullptr, hForeground = nullptr, hOK = nullptr;
        dlg.m_onLook = [&](CProbeDlg& self) {
            hDlg = self.m_hWnd;
            hOK = ::GetDlgItem(self.m_hWnd, IDOK);
            hActive = ::GetActiveWindow();
            hFocus = ::GetFocus();
            hForeground = ::GetForegroundWindow();
        };
        theApp.m_pMainWnd = &dlg;

        EXPECT_EQ(IDABORT, dlg.DoModal()) << c.name;
        EXPECT_TRUE(dlg.m_bVisible) << c.name << ": not shown";
        if (c.refuses)
        {
            EXPECT_EQ(nullptr, hActive) << c.name;
            EXPECT_EQ(nullptr, hFocus) << c.name;
            EXPECT_EQ(typing.Handle(), hForeground) << c.name;
        }
        else
        {
            EXPECT_EQ(hDlg, hActive) << c.name;
            EXPECT_EQ(hOK, hFocus) << c.name;
            EXPECT_EQ(hDlg, hForeground) << c.name;
        }
    }
}

// A dialog run from another hands the activation back to its owner when
// it ends, unless the owner refuses activation: then the system gives it
// elsewhere, never to the owner.
TEST(ModalLoop, ActivationGoesBackOnlyToAnOwnerThatTakesIt)
{
    for (const ActivationCase& c : kActivationCases)
    {
        TypingWindow typing;
        ASSERT_TRUE(typing.ComeToForeground()) << "the test's window did not come to the foreground";
        CProbeDlg outer(IDD_AT_ORIGIN);
        outer.m_bEndAfterLook = FALSE;
        outer.m_onInit = RefusingActivationIf(c.refuses);
        HWND hInnerActive = nullptr, hActiveAfter = nullptr, hOuter = nullptr;
        outer.m_onLook = [&](CProbeDlg& self) {
            hOuter = self.m_hWnd;
            CProbeDlg inner(IDD_PLACED);
            inner.m_nLookDelay = 100;
            inner.m_onLook = [&](CProbeDlg&) { hInnerActive = ::GetActiveWindow(); };
            inner.DoModal();
            hActiveAfter = ::GetActiveWindow();
            self.EndDialog(IDOK);
        };
        theApp.m_pMainWnd = &outer;

        EXPECT_EQ(IDOK, outer.DoModal()) << c.name;
        EXPECT_NE(nullptr, hInnerActive) << c.name << " owner: the inner dialog was not active";
        if (c.refuses)
            EXPECT_NE(hOuter, hActiveAfter) << c.name << " owner took the activation";
        else
            EXPECT_EQ(hOuter, hActiveAfter) << c.name << " owner did not get the activation back";
    }
}

// Esc posted to the dialog's focused button: the application's filter sees
// it first, and when it swallows the key the dialog never cancels.
TEST(ModalLoop, ApplicationFiltersKeysBeforeTheDialog)
{
    const struct
    {
        BOOL swallow;
        INT_PTR result;
    } cases[] = { { TRUE, IDABORT }, { FALSE, IDCANCEL } };

    for (const auto& c : cases)
    {
        CProbeDlg dlg(IDD_AT_ORIGIN);
        dlg.m_nLookDelay = 500;
        dlg.m_onInit = [](CProbeDlg& self) {
            HWND hFocus = ::GetFocus() ? ::GetFocus() : self.m_hWnd;
            PressKey(hFocus, VK_ESCAPE);
        };
        theApp.m_pMainWnd = &dlg;
        theApp.m_bSwallowEscape = c.swallow;
        theApp.m_keysSeen.clear();

        EXPECT_EQ(c.result, dlg.DoModal()) << "swallow " << c.swallow;
        EXPECT_EQ(std::vector<UINT>{ VK_ESCAPE }, theApp.m_keysSeen);
    }
    theApp.m_bSwallowEscape = FALSE;
}

TEST(ModalLoop, QuitMessageEndsTheLoopAndIsHandedOn)
{
    CProbeDlg dlg(IDD_AT_ORIGIN);
    dlg.m_nLookDelay = 2000;
    dlg.m_onInit = [](CProbeDlg&) { ::PostQuitMessage(7); };
    theApp.m_pMainWnd = &dlg;

    EXPECT_EQ(-1, dlg.DoModal());
    EXPECT_FALSE(dlg.m_bVisible) << "the loop went on after the quit message";
    MSG msg;
    ASSERT_TRUE(::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit was not handed on";
    EXPECT_EQ(7u, msg.wParam);
}

// A quit inside a nested dialog ends both loops; the outer dialog is the
// inner one's owner and stays disabled while the inner one runs.
TEST(ModalLoop, QuitEndsNestedLoopsAndOwnerIsDisabledMeanwhile)
{
    CProbeDlg outer(IDD_AT_ORIGIN);
    INT_PTR innerResult = 0;
    BOOL ownerEnabled = TRUE;
    HWND innerOwner = nullptr;
    outer.m_bEndAfterLook = FALSE;
    outer.m_onLook = [&](CProbeDlg& self) {
        CProbeDlg inner(IDD_PLACED);
        inner.m_nLookDelay = 2000;
        inner.m_onInit = [&](CProbeDlg& innerSelf) {
            ownerEnabled = ::IsWindowEnabled(self.m_hWnd);
            innerOwner = ::GetWindow(innerSelf.m_hWnd, GW_OWNER);
            ::PostQuitMessage(3);
        };
        innerResult = inner.DoModal();
    };
    theApp.m_pMainWnd = &outer;

    EXPECT_EQ(-1, outer.DoModal());
    EXPECT_EQ(-1, innerResult);
    EXPECT_FALSE(ownerEnabled);
    EXPECT_NE(nullptr, innerOwner);
    MSG msg;
    ASSERT_TRUE(::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(3u, msg.wParam);
}

// Commands reach the most derived handler, and the application's map when
// no window's map has them.
TEST(MessageMap, CommandsReachDerivedHandlerThenApplication)
{
    CProbeDlg dlg(IDD_AT_ORIGIN);
    dlg.m_bEndAfterLook = FALSE;
    dlg.m_onLook = [](CProbeDlg& self) {
        self.SendMessage(WM_COMMAND, MAKEWPARAM(ID_APP_PING, 0), 0);
        self.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    };
    theApp.m_pMainWnd = &dlg;
    theApp.m_nPings = 0;

    EXPECT_EQ(IDOK, dlg.DoModal());
    EXPECT_EQ(1, dlg.m_nOnOK);
    EXPECT_EQ(1, theApp.m_nPings);
}

// Whether a handler asks for the system's processing is a matter of its
// own message. Here a system command to minimise is handled, without the
// system's minimising, by running a nested dialog, as the agent runs its
// About box; inside that loop a timer of the outer dialog fires, and its
// handler asks for the default processing of the timer. The command stays
// handled: the dialog is not minimised.
const UINT_PTR TIMER_INSIDE = 3;   // fires inside the nested loop
const UINT_PTR TIMER_AFTER = 4;    // looks once the command is over

class CNestingDlg : public CDialog
{
public:
    CNestingDlg() : CDialog(IDD_AT_ORIGIN) {}

    INT_PTR m_nInnerResult = 0;
    BOOL m_bIconic = TRUE;

protected:
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        SetTimer(TIMER_GIVE_UP, 10000);
        ::PostMessageA(m_hWnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        return TRUE;
    }

    void OnSysCommand(UINT nID, LPARAM lParam)
    {
        if ((nID & 0xFFF0) != SC_MINIMIZE)
        {
            CDialog::OnSysCommand(nID, lParam);
            return;
        }
        CProbeDlg inner(IDD_PLACED);
        inner.m_bEndAfterLook = FALSE;
        m_pInner = &inner;
        SetTimer(TIMER_INSIDE, 10);
        m_nInnerResult = inner.DoModal();
        m_pInner = nullptr;
        SetTimer(TIMER_AFTER, 10);
    }

    void OnTimer(UINT_PTR nIDEvent)
    {
        KillTimer(nIDEvent);
        switch (nIDEvent)
        {
        case TIMER_INSIDE:
            CDialog::OnTimer(nIDEvent);   // the system's processing, please
            if (m_pInner != nullptr)
                m_pInner->EndDialog(IDOK);
            break;
        case TIMER_AFTER:
            m_bIconic = IsIconic();
            EndDialog(IDOK);
            break;
        default:
            EndDialog(99);
            break;
        }
    }

    DECLARE_MESSAGE_MAP()

private:
    CProbeDlg* m_pInner = nullptr;
};

BEGIN_MESSAGE_MAP(CNestingDlg, CDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_TIMER()
END_MESSAGE_MAP()

TEST(MessageMap, DefaultProcessingIsAskedForOneMessageAtATime)
{
    CNestingDlg dlg;
    theApp.m_pMainWnd = &dlg;

    EXPECT_EQ(IDOK, dlg.DoModal()) << "ended by its time-out instead";
    EXPECT_EQ(IDOK, dlg.m_nInnerResult) << "the timer did not fire inside the nested loop";
    EXPECT_FALSE(dlg.m_bIconic) << "the handled command was given the system's processing";
}

// A close request sent from another thread, as another program would,
// ends the loop at once even though no message is posted after it. It is
// sent once the loop has handled its last posted message, the look.
std::atomic<HWND> g_hDlgToCancel;

DWORD WINAPI SendCancel(LPVOID)
{
    WaitUntil([] { return g_hDlgToCancel.load() != nullptr; }, MachineWait(5000));
    SendMessageA(g_hDlgToCancel.load(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return 0;
}

TEST(ModalLoop, EndsOnCommandSentFromAnotherThread)
{
    CProbeDlg dlg(IDD_AT_ORIGIN);
    dlg.m_bEndAfterLook = FALSE;
    g_hDlgToCancel = nullptr;
    dlg.m_onLook = [](CProbeDlg& self) { g_hDlgToCancel = self.m_hWnd; };
    theApp.m_pMainWnd = &dlg;

    const CHandle thread(CreateThread(nullptr, 0, SendCancel, nullptr, 0, nullptr));
    ASSERT_TRUE(thread) << "error " << GetLastError();
    EXPECT_EQ(IDCANCEL, dlg.DoModal()) << "ended by its time-out instead";
    WaitForSingleObject(thread, MachineWait(5000).Ms());
}
} // namespace

// The dialog behaviour that both programs share, on a dialog of its own
// with each program's icon.
//
// This is where the icons are checked: Wine sends no WM_GETICON or
// WM_QUERYDRAGICON to another process's window, and keeps an icon's bits
// in the process that loaded it, so a test cannot see the programs' own
// windows' icons. A suite dialog here loads its icon as theirs do, by id
// from the running program, this one, which carries each program's icon
// under its id; each is held against the icon of that id in the program's
// own file.
namespace
{
struct ProgramIcon
{
    const char* program;
    UINT nIDIcon;
};
const ProgramIcon kProgramIcons[] = { { "reset.exe", IDI_RESET_SMALL }, { "tovra_agent.exe", IDI_AGENT } };

// The colour that the test dialog erases its minimised form with, so
// that every pixel of it is known.
const COLORREF kIconBackground = RGB(0x20, 0x60, 0xA0);

// A program file, its resources only.
class ProgramFile
{
public:
    explicit ProgramFile(const char* program)
        : m_hModule(LoadLibraryExA(BuildPath(program).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
    ~ProgramFile()
    {
        if (m_hModule)
            FreeLibrary(m_hModule);
    }
    ProgramFile(const ProgramFile&) = delete;
    ProgramFile& operator=(const ProgramFile&) = delete;

    // Its icon of that id at the system's icon size; the caller destroys it.
    HICON LoadIcon(UINT nID) const
    {
        HANDLE hImage = m_hModule ? LoadImageA(m_hModule, MAKEINTRESOURCEA(nID), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0)
                                  : nullptr;
        return static_cast<HICON>(hImage);
    }

private:
    HMODULE m_hModule;
};

class CSuiteProbeDlg : public CSuiteDlg
{
public:
    explicit CSuiteProbeDlg(UINT nIDIcon) : CSuiteDlg(IDD_SUITE, nIDIcon) {}

    HICON Icon() const { return m_hIcon; }

    std::function<void(CSuiteProbeDlg&)> m_onLook;
    std::vector<WPARAM> m_iconErases;   // the DC of each WM_ICONERASEBKGND

protected:
    BOOL OnInitDialog() override
    {
        CSuiteDlg::OnInitDialog();
        SetIconAndToolStyle();
        MakeTopmost();
        SetTimer(TIMER_LOOK, 10);
        return TRUE;
    }

    void OnTimer(UINT_PTR nIDEvent)
    {
        KillTimer(nIDEvent);
        if (m_onLook)
            m_onLook(*this);
        EndDialog(IDABORT);
    }

    LRESULT OnIconEraseBkgnd(HDC hdc)
    {
        m_iconErases.push_back(reinterpret_cast<WPARAM>(hdc));
        RECT rc;
        GetClientRect(&rc);
        HBRUSH hbr = ::CreateSolidBrush(kIconBackground);
        ::FillRect(hdc, &rc, hbr);
        ::DeleteObject(hbr);
        return TRUE;
    }

    // Wine gives a minimised window no client area, so it never gets the
    // WM_PAINT that draws its icon. This dialog keeps its whole minimised
    // window as client area, as the system did while minimised windows
    // were icons on the desktop, the case the painting is for; its
    // WM_PAINT then goes through the dialog's own OnPaint.
    LRESULT OnNcCalcSize()
    {
        if (!IsIconic())
            Default();
        return 0;
    }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CSuiteProbeDlg, CSuiteDlg)
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_WM_TIMER()
    { WM_ICONERASEBKGND, 0, [](CCmdTarget* pTarget, WPARAM wParam, LPARAM) -> LRESULT {
          return AFX_THIS(pTarget)->OnIconEraseBkgnd(reinterpret_cast<HDC>(wParam)); } },
    { WM_NCCALCSIZE, 0, [](CCmdTarget* pTarget, WPARAM, LPARAM) -> LRESULT {
          return AFX_THIS(pTarget)->OnNcCalcSize(); } },
END_MESSAGE_MAP()

TEST(SuiteDialog, IconOnBothSidesToolWindowTopmostAndCentred)
{
    CSuiteProbeDlg dlg(IDI_RESET_SMALL);
    ASSERT_NE(nullptr, dlg.Icon()) << "the icon group was not loaded";
    LRESULT bigIcon = 0;
    LONG exStyle = 0;
    RECT rc = {};
    dlg.m_onLook = [&](CSuiteProbeDlg& self) {
        ExpectIconsOf(self.m_hWnd);
        bigIcon = self.SendMessage(WM_GETICON, ICON_BIG);
        exStyle = ::GetWindowLongA(self.m_hWnd, GWL_EXSTYLE);
        ::GetWindowRect(self.m_hWnd, &rc);
    };
    theApp.m_pMainWnd = &dlg;

    EXPECT_EQ(IDABORT, dlg.DoModal());
    EXPECT_EQ(reinterpret_cast<LRESULT>(dlg.Icon()), bigIcon);
    EXPECT_EQ(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, exStyle & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_APPWINDOW))
        << std::hex << exStyle;
    POINT got = CentreOf(rc), want = CentreOf(WorkArea());
    EXPECT_NEAR(want.x, got.x, 1);
    EXPECT_NEAR(want.y, got.y, 1);
}

// The window's icons and its drag icon are the one icon of the program's
// id, at the system's icon size, pixel for pixel.
TEST(SuiteDialog, WindowAndDragIconAreTheProgramsIcon)
{
    for (const ProgramIcon& p : kProgramIcons)
    {
        SCOPED_TRACE(p.program);
        ProgramFile program(p.program);
        HICON hExpected = program.LoadIcon(p.nIDIcon);
        ASSERT_NE(nullptr, hExpected) << "no icon " << p.nIDIcon << " in the program file";
        CSuiteProbeDlg dlg(p.nIDIcon);
        LRESULT bigIcon = 0;
        dlg.m_onLook = [&](CSuiteProbeDlg& self) {
            ExpectIconsOf(self.m_hWnd);
            bigIcon = self.SendMessage(WM_GETICON, ICON_BIG);
        };
        theApp.m_pMainWnd = &dlg;

        EXPECT_EQ(IDABORT, dlg.DoModal());
        IconPixels got = PixelsOfIcon(reinterpret_cast<HICON>(bigIcon));
        IconPixels want = PixelsOfIcon(hExpected);
        EXPECT_EQ(GetSystemMetrics(SM_CXICON), want.cx);
        EXPECT_FALSE(want.mask.empty()) << "the program's icon could not be read";
        EXPECT_TRUE(got == want) << "the window's icon is " << got.cx << "x" << got.cy << ", not the program's "
                                 << p.nIDIcon << " (" << want.cx << "x" << want.cy << ") pixel for pixel";
        DestroyIcon(hExpected);
    }
}

// Minimised, the dialog paints its icon itself, centred in its client
// area, on the icon's background; otherwise painting is left to the
// system. What it paints is read back from the window and held against
// the program's icon drawn by the test at the centred place.
TEST(SuiteDialog, PaintsIconCentredOnlyWhileMinimised)
{
    const int cxIcon = GetSystemMetrics(SM_CXICON), cyIcon = GetSystemMetrics(SM_CYICON);
    for (const ProgramIcon& p : kProgramIcons)
    {
        SCOPED_TRACE(p.program);
        ProgramFile program(p.program);
        HICON hExpected = program.LoadIcon(p.nIDIcon);
        ASSERT_NE(nullptr, hExpected) << "no icon " << p.nIDIcon << " in the program file";
        CSuiteProbeDlg dlg(p.nIDIcon);
        size_t erasedWhileNormal = 99;
        BOOL iconic = FALSE;
        RECT rc = {};
        std::vector<DWORD> painted;
        dlg.m_onLook = [&](CSuiteProbeDlg& self) {
            self.SendMessage(WM_PAINT);
            erasedWhileNormal = self.m_iconErases.size();
            self.ShowWindow(SW_MINIMIZE);
            iconic = self.IsIconic();
            ::GetClientRect(self.m_hWnd, &rc);
            ::RedrawWindow(self.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
            HDC hdc = ::GetDC(self.m_hWnd);
            painted = ReadPixels(hdc, 0, 0, rc.right, rc.bottom);
            ::ReleaseDC(self.m_hWnd, hdc);
        };
        theApp.m_pMainWnd = &dlg;

        EXPECT_EQ(IDABORT, dlg.DoModal());
        EXPECT_EQ(0u, erasedWhileNormal) << "painted as if minimised";
        ASSERT_TRUE(iconic);
        ASSERT_GT(rc.right, 0);
        ASSERT_GT(rc.bottom, 0);
        ASSERT_EQ(1u, dlg.m_iconErases.size()) << "the minimised form was not painted once";
        EXPECT_NE(0u, dlg.m_iconErases[0]) << "WM_ICONERASEBKGND without the paint DC";
        std::vector<DWORD> expected =
            IconOnBackground(hExpected, rc.right, rc.bottom, CentredIconOffset(rc.right, cxIcon),
                             CentredIconOffset(rc.bottom, cyIcon), kIconBackground);
        ASSERT_FALSE(expected.empty());
        POINT first = {};
        EXPECT_EQ(0u, DifferingPixels(expected, painted, rc.right, &first))
            << "in the " << rc.right << "x" << rc.bottom << " client area, the icon centred at ("
            << CentredIconOffset(rc.right, cxIcon) << ", " << CentredIconOffset(rc.bottom, cyIcon)
            << "); first difference at (" << first.x << ", " << first.y << ")";
        DestroyIcon(hExpected);
    }
}
} // namespace

// Once the programs' start-up code has kept DLL loads to the system
// folder, a DLL left beside the program or in its current folder is not
// loaded by name, while the system's own DLLs still are. Before, both load
// by name. The restriction holds for the rest of the process, where
// nothing else loads a DLL of its own.
namespace
{
// A 32-bit process on 64-bit Windows finds the system's DLLs in SysWOW64
// and names them so, while the system folder's name is System32 there,
// whose opens the file system leads to SysWOW64; a 32-bit Wine may call
// itself WoW64 and keep them in system32. The file is the same either way
// (SameFile).
TEST(DllSearch, PlantedDllIsNotLoadedByNameAfterStartUp)
{
    TempFolder current("dll_search_cwd");
    ASSERT_TRUE(current.Made()) << current.Why();
    ASSERT_TRUE(CopyFileA(BuildPath("tovra_planted.dll").c_str(), (current / "tovra_planted_cwd.dll").c_str(),
                          FALSE));
    char previous[MAX_PATH];
    ASSERT_NE(0u, GetCurrentDirectoryA(sizeof(previous), previous));
    ASSERT_TRUE(SetCurrentDirectoryA(current.Path().c_str()));

    const struct
    {
        const char* name;
        const char* where;
    } planted[] = { { "tovra_planted.dll", "beside the program" },
                    { "tovra_planted_cwd.dll", "in the current folder" } };
    for (const auto& dll : planted)
    {
        HMODULE hModule = LoadLibraryA(dll.name);
        EXPECT_NE(nullptr, hModule) << dll.name << " " << dll.where << " does not load even before";
        if (hModule != nullptr)
            FreeLibrary(hModule);
        EXPECT_EQ(nullptr, GetModuleHandleA(dll.name)) << dll.name << " stayed loaded";
    }

    EXPECT_TRUE(AfxRestrictDllSearchToSystem()) << "the system could not restrict the search";
    for (const auto& dll : planted)
    {
        HMODULE hModule = LoadLibraryA(dll.name);
        DWORD error = GetLastError();
        EXPECT_EQ(nullptr, hModule) << dll.name << " " << dll.where << " was loaded by name";
        EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), error) << dll.name;
        if (hModule != nullptr)
            FreeLibrary(hModule);
    }

    // version.dll is no known DLL: it is looked for, and found in the system folder.
    HMODULE hVersion = LoadLibraryA("version.dll");
    EXPECT_NE(nullptr, hVersion) << "a system DLL no longer loads by name";
    char path[MAX_PATH] = "", system[MAX_PATH] = "";
    GetModuleFileNameA(hVersion, path, sizeof(path));
    GetSystemDirectoryA(system, sizeof(system));
    EXPECT_TRUE(SameFile(std::string(system) + "\\version.dll", path)) << path;
    if (hVersion != nullptr)
        FreeLibrary(hVersion);

    SetCurrentDirectoryA(previous);
}
} // namespace

#ifdef TOVRA_OWN_STACK_GUARD
// The programs' stack guard (framework/stackguard.cpp, linked into this
// program as into theirs): random by the time a test runs, and a frame
// whose guard was overwritten ends the process before its function returns.
extern "C" void* __stack_chk_guard;

// In a file of its own, built with the programs' stack protection.
void OverrunAnArrayOnTheStack(size_t cb);

TEST(StackGuard, IsFilledAtStartUpFromTheSystemsRandomness)
{
    EXPECT_NE(reinterpret_cast<void*>(0x2f8a6c35), __stack_chk_guard) << "the guard kept its built-in value";
    EXPECT_NE(nullptr, __stack_chk_guard);
}

TEST(StackGuard, OverwrittenGuardEndsTheProcessAtOnce)
{
    EXPECT_EXIT(
        {
            OverrunAnArrayOnTheStack(64);
            fprintf(stderr, "returned through an overwritten guard\n");
            ExitProcess(0);
        },
        testing::ExitedWithCode(static_cast<int>(STATUS_STACK_BUFFER_OVERRUN)), "");
}
#endif // TOVRA_OWN_STACK_GUARD
