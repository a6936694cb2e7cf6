#include "kit.h"

#include <stdlib.h>
#include <string.h>

#include <functional>

#include "text.h"

namespace
{
// A list of the kit's, read through the held folder.
bool ReadKitFile(const CHeldPath& kit, const char* name, std::vector<std::string>* lines, std::string* problem)
{
    std::string content;
    CHeldPath file;
    DWORD error = ERROR_SUCCESS;
    if (file.OpenRelative(kit, Wide(name).c_str(), GENERIC_READ) != CHeldPath::OPENED)
        error = file.Error() == ERROR_SUCCESS ? ERROR_INVALID_NAME : file.Error();
    else if (file.IsFolder())
        error = ERROR_DIRECTORY;
    else
        ReadAll(file.Handle(), &content, &error);
    if (error != ERROR_SUCCESS)
    {
        *problem = Format("the kit has no %s it can read (%s)", name, SystemError(error).c_str());
        return false;
    }
    if (StartsWith(content, "\xEF\xBB\xBF"))
        content.erase(0, 3);
    *lines = Lines(OutputAsUtf8(content));
    return true;
}

bool IsComment(const std::string& line)
{
    std::string trimmed = Trim(line);
    return trimmed.empty() || trimmed[0] == '#';
}

bool HasBadComponent(const std::wstring& path)
{
    size_t begin = 0;
    for (;;)
    {
        size_t end = path.find(L'\\', begin);
        std::wstring component = path.substr(begin, end == std::wstring::npos ? std::wstring::npos : end - begin);
        if (component.empty() || component == L"." || component == L"..")
            return true;
        if (end == std::wstring::npos)
            return false;
        begin = end + 1;
    }
}

// Each line of one of the kit's lists that is neither blank nor a comment,
// handed to take, which says what is wrong with it, if anything; false,
// with the list's name and the line's number, at the first that is.
bool ReadList(const CHeldPath& kit, const char* name, std::string* problem,
              const std::function<std::string(const std::string&)>& take)
{
    std::vector<std::string> lines;
    if (!ReadKitFile(kit, name, &lines, problem))
        return false;
    unsigned number = 0;
    for (const std::string& line : lines)
    {
        ++number;
        if (IsComment(line))
            continue;
        const std::string why = take(line);
        if (!why.empty())
        {
            *problem = Format("%s, line %u: ", name, number) + why;
            return false;
        }
    }
    return true;
}

// The program of one line of tests.txt: its path in the kit, in quotes
// if it holds blanks, its time limit in seconds, and what else its
// command line holds. False, with why, where the line is no such thing.
bool ProgramOfLine(const std::string& line, KitProgram* program, std::string* why)
{
    std::string rest = Trim(line);
    if (rest[0] == '"')
    {
        size_t close = rest.find('"', 1);
        if (close == std::string::npos)
        {
            *why = "a quote that does not end";
            return false;
        }
        program->written = rest.substr(1, close - 1);
        rest = Trim(rest.substr(close + 1));
    }
    else
    {
        program->written = Words(rest)[0];
        rest = Trim(rest.substr(program->written.size()));
    }
    std::string limit = Words(rest).empty() ? std::string() : Words(rest)[0];
    program->arguments = Trim(rest.substr(limit.size()));
    std::wstring relative = Wide(program->written);
    for (wchar_t& c : relative)
        if (c == L'/')
            c = L'\\';
    program->written = Utf8(relative);
    if (limit.empty() || limit.find_first_not_of("0123456789") != std::string::npos || limit.size() > 6 ||
        atoi(limit.c_str()) == 0)
    {
        *why = "after the program, its time limit in seconds: a whole number from 1";
        return false;
    }
    program->limitSeconds = atoi(limit.c_str());
    if (relative.size() < 5 || relative[0] == L'\\' || relative.find(L':') != std::wstring::npos ||
        HasBadComponent(relative) || !SameName(relative.substr(relative.size() - 4), L".exe"))
    {
        *why = "\"" + program->written + "\" is not a program's path inside the kit (x64\\reset_tests.exe)";
        return false;
    }
    program->relative = relative;
    program->name = program->written.substr(0, program->written.size() - 4);
    for (char& c : program->name)
        if (c == '\\')
            c = '-';
    return true;
}

// The registry keys of a line of cleanup.txt that names one ("HKLM\..."):
// in both views of HKLM, in HKCU's one. False where the line names no
// key; *why says what is wrong with one that is not a key of the tests'.
bool KeysOfLine(const std::wstring& entry, Kit* result, std::string* why)
{
    static const struct
    {
        const wchar_t* prefix;
        const wchar_t* root;
    } kRoots[] = { { L"HKLM\\", L"HKLM" }, { L"HKEY_LOCAL_MACHINE\\", L"HKLM" },
                   { L"HKCU\\", L"HKCU" }, { L"HKEY_CURRENT_USER\\", L"HKCU" } };
    for (const auto& root : kRoots)
    {
        size_t cch = wcslen(root.prefix);
        if (entry.size() <= cch || !SameName(entry.substr(0, cch), root.prefix))
            continue;
        std::wstring path = entry.substr(cch);
        if (HasBadComponent(path) || path.find(L'\\') == std::wstring::npos ||
            path.find_first_of(L"*?") != std::wstring::npos || SameName(path, kStateKey))
            *why = "a registry key of the tests' own, two levels down at least, without '*' or '?' "
                   "(HKLM\\SOFTWARE\\Tovra)";
        // HKLM has a view for 64-bit and one for 32-bit programs; HKCU's software is one.
        result->keys.push_back({ root.root, KEY_WOW64_64KEY, path, false, {} });
        if (wcscmp(root.root, L"HKLM") == 0)
            result->keys.push_back({ root.root, KEY_WOW64_32KEY, path, false, {} });
        return true;
    }
    return false;
}

// The files or folders of a line of cleanup.txt that names them: a full
// path, environment variables expanded, '*' and '?' only in its last name.
bool LeftoversOfLine(const std::wstring& entry, Kit* result, std::string* why)
{
    wchar_t expanded[MAX_PATH * 2];
    DWORD cch = ExpandEnvironmentStringsW(entry.c_str(), expanded, ARRAYSIZE(expanded));
    std::wstring path = cch > 0 && cch <= ARRAYSIZE(expanded) ? expanded : L"";
    std::wstring name = NameOf(path);
    const wchar_t drive = path.empty() ? L'\0' : path[0];
    bool absolute = path.size() > 3 && ((drive >= L'a' && drive <= L'z') || (drive >= L'A' && drive <= L'Z')) &&
                    path[1] == L':' && path[2] == L'\\';
    if (!absolute || HasBadComponent(path.substr(3)) || path.find(L'%') != std::wstring::npos ||
        path.find_first_of(L"<>|\"/") != std::wstring::npos || path.find(L':', 2) != std::wstring::npos ||
        FolderOf(path).find_first_of(L"*?") != std::wstring::npos ||
        name.find_first_not_of(L"*?") == std::wstring::npos)
    {
        *why = "a full path (c:\\elsewhere), '*' and '?' only in its last name and never all of it, or a registry "
               "key of HKLM or HKCU; environment variables known";
        return false;
    }
    result->leftovers.push_back(path);
    return true;
}
} // namespace

bool ReadTests(const CHeldPath& kit, Kit* result, std::string* problem)
{
    return ReadList(kit, "tests.txt", problem, [&](const std::string& line) {
        KitProgram program;
        std::string why;
        if (!ProgramOfLine(line, &program, &why))
            return why;
        for (const KitProgram& earlier : result->programs)
            if (SameName(Wide(earlier.name), Wide(program.name)))
                return program.written + " is listed twice";
        result->programs.push_back(program);
        return std::string();
    });
}

bool ReadCleanup(const CHeldPath& kit, Kit* result, std::string* problem)
{
    return ReadList(kit, "cleanup.txt", problem, [&](const std::string& line) {
        std::wstring entry = Wide(Trim(line));
        while (entry.size() > 3 && entry.back() == L'\\')
            entry.pop_back();
        std::string why;
        if (!KeysOfLine(entry, result, &why) && why.empty())
            LeftoversOfLine(entry, result, &why);
        return why;
    });
}
