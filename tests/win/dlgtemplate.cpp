#include "dlgtemplate.h"

#include <string.h>

namespace
{
class Reader
{
public:
    Reader(const BYTE* p, size_t cb) : m_begin(p), m_p(p), m_end(p + cb) {}

    bool ok() const { return m_ok; }

    template <typename T> T Read()
    {
        T value = {};
        if (m_p + sizeof(T) > m_end)
        {
            m_ok = false;
            return value;
        }
        memcpy(&value, m_p, sizeof(T));
        m_p += sizeof(T);
        return value;
    }

    std::wstring ReadString()
    {
        std::wstring s;
        for (wchar_t ch; m_ok && (ch = static_cast<wchar_t>(Read<WORD>())) != 0;)
            s.push_back(ch);
        return s;
    }

    // A name, an ordinal ("#n") or nothing.
    std::wstring ReadNameOrOrdinal()
    {
        WORD first = Read<WORD>();
        if (first == 0)
            return std::wstring();
        if (first == 0xFFFF)
            return L"#" + std::to_wstring(Read<WORD>());
        m_p -= sizeof(WORD);
        return ReadString();
    }

    void AlignTo(size_t n)
    {
        size_t offset = static_cast<size_t>(m_p - m_begin);
        m_p += (n - offset % n) % n;
    }

    void Skip(size_t cb) { m_p += cb; m_ok = m_ok && m_p <= m_end; }

private:
    const BYTE* m_begin;
    const BYTE* m_p;
    const BYTE* m_end;
    bool m_ok = true;
};
} // namespace

bool LoadDialogTemplate(HMODULE module, UINT id, LANGID language, DialogTemplate* t)
{
    HRSRC hRes = FindResourceExA(module, RT_DIALOG, MAKEINTRESOURCEA(id), language);
    HGLOBAL hData = hRes ? LoadResource(module, hRes) : nullptr;
    const BYTE* p = hData ? static_cast<const BYTE*>(LockResource(hData)) : nullptr;
    if (p == nullptr)
        return false;
    Reader r(p, SizeofResource(module, hRes));

    *t = DialogTemplate();
    WORD version = r.Read<WORD>();
    WORD signature = r.Read<WORD>();
    t->extended = version == 1 && signature == 0xFFFF;
    if (t->extended)
    {
        t->helpId = r.Read<DWORD>();
        t->exStyle = r.Read<DWORD>();
        t->style = r.Read<DWORD>();
    }
    else
    {
        t->style = MAKELONG(version, signature);
        t->exStyle = r.Read<DWORD>();
    }
    WORD count = r.Read<WORD>();
    t->x = r.Read<short>();
    t->y = r.Read<short>();
    t->cx = r.Read<short>();
    t->cy = r.Read<short>();
    t->menu = r.ReadNameOrOrdinal();
    t->className = r.ReadNameOrOrdinal();
    t->caption = r.ReadString();
    if (t->style & DS_SETFONT)
    {
        t->pointSize = r.Read<WORD>();
        if (t->extended)
        {
            t->weight = r.Read<WORD>();
            t->italic = r.Read<BYTE>();
            t->charset = r.Read<BYTE>();
        }
        t->face = r.ReadString();
    }

    for (WORD i = 0; i < count && r.ok(); ++i)
    {
        DialogControl c = {};
        r.AlignTo(sizeof(DWORD));
        if (t->extended)
        {
            c.helpId = r.Read<DWORD>();
            c.exStyle = r.Read<DWORD>();
            c.style = r.Read<DWORD>();
        }
        else
        {
            c.style = r.Read<DWORD>();
            c.exStyle = r.Read<DWORD>();
        }
        c.x = r.Read<short>();
        c.y = r.Read<short>();
        c.cx = r.Read<short>();
        c.cy = r.Read<short>();
        c.id = t->extended ? r.Read<DWORD>() : r.Read<WORD>();
        c.className = r.ReadNameOrOrdinal();
        c.text = r.ReadNameOrOrdinal();
        c.extraBytes = r.Read<WORD>();
        r.Skip(c.extraBytes);
        t->controls.push_back(c);
    }
    return r.ok();
}
