#include "platform.h"

#include <string.h>

#include "afxsysfn.h"

namespace
{
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The import and delay-import directories from an optional header of
// either width; each is empty where the header has no such entry.
template <typename OptionalHeader>
void DirectoriesOf(const OptionalHeader& header, IMAGE_DATA_DIRECTORY* imports, IMAGE_DATA_DIRECTORY* delayed)
{
    const DWORD count = header.NumberOfRvaAndSizes;
    *imports = count > IMAGE_DIRECTORY_ENTRY_IMPORT ? header.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT]
                                                    : IMAGE_DATA_DIRECTORY();
    *delayed = count > IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT ? header.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT]
                                                          : IMAGE_DATA_DIRECTORY();
}
} // namespace

bool RunningUnderWine()
{
    return AfxSystemFunction<const char*(CDECL*)(void)>("ntdll.dll", "wine_get_version") != nullptr;
}

std::string WineVersion()
{
    auto pfnVersion = AfxSystemFunction<const char*(CDECL*)(void)>("ntdll.dll", "wine_get_version");
    return pfnVersion ? pfnVersion() : "";
}

bool KoreanCodePage()
{
    return GetACP() == 949;
}

std::string OtherCodePage()
{
    return "the system's ANSI code page is " + std::to_string(GetACP()) + ", not 949 (Korean)";
}

std::string Missing32BitSystem()
{
    char folder[MAX_PATH] = "";
    UINT cch = GetSystemWow64DirectoryA(folder, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH)
        return "no 32-bit system folder";
    const std::string ntdll = std::string(folder) + "\\ntdll.dll";
    if (GetFileAttributesA(ntdll.c_str()) == INVALID_FILE_ATTRIBUTES)
        return "no 32-bit system: " + ntdll + " is missing";
    return std::string();
}

ProgramFile::ProgramFile(std::string bytes) : m_bytes(std::move(bytes))
{
}

template <typename T>
bool ProgramFile::Read(size_t offset, T* value) const
{
    if (offset > m_bytes.size() || m_bytes.size() - offset < sizeof(T))
        return false;
    memcpy(value, m_bytes.data() + offset, sizeof(T));
    return true;
}

// A name ending at its terminator, which must be in the file.
bool ProgramFile::ReadName(size_t offset, std::string* name) const
{
    if (offset >= m_bytes.size())
        return false;
    size_t end = m_bytes.find('\0', offset);
    if (end == std::string::npos)
        return false;
    *name = m_bytes.substr(offset, end - offset);
    return true;
}

bool ProgramFile::Headers(size_t* optional, IMAGE_FILE_HEADER* header) const
{
    IMAGE_DOS_HEADER dos;
    DWORD signature = 0;
    if (!Read(0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
        !Read(dos.e_lfanew, &signature) || signature != IMAGE_NT_SIGNATURE ||
        !Read(dos.e_lfanew + sizeof(signature), header))
        return false;
    *optional = dos.e_lfanew + sizeof(signature) + sizeof(*header);
    return true;
}

WORD ProgramFile::Machine() const
{
    size_t optional = 0;
    IMAGE_FILE_HEADER header;
    return Headers(&optional, &header) ? header.Machine : IMAGE_FILE_MACHINE_UNKNOWN;
}

ProgramFile::Imports ProgramFile::ReadImports() const
{
    Imports table;
    size_t optional = 0;
    IMAGE_FILE_HEADER header;
    if (!Headers(&optional, &header))
    {
        table.error = m_bytes.empty() ? "it could not be read" : "it is no PE file";
        return table;
    }
    WORD magic = 0;
    IMAGE_DATA_DIRECTORY imports = {}, delayed = {};
    IMAGE_OPTIONAL_HEADER32 header32;
    IMAGE_OPTIONAL_HEADER64 header64;
    if (Read(optional, &magic) && magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC && Read(optional, &header32))
        DirectoriesOf(header32, &imports, &delayed);
    else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC && Read(optional, &header64))
        DirectoriesOf(header64, &imports, &delayed);
    else
    {
        table.error = "it has neither a PE32 nor a PE32+ optional header";
        return table;
    }
    table.delayLoaded = delayed.VirtualAddress != 0;

    std::vector<IMAGE_SECTION_HEADER> sections(header.NumberOfSections);
    for (size_t i = 0; i < sections.size(); ++i)
        if (!Read(optional + header.SizeOfOptionalHeader + i * sizeof(IMAGE_SECTION_HEADER), &sections[i]))
        {
            table.error = "its section table is cut short";
            return table;
        }
    // Where an address of the loaded image lies in the file: in the
    // section that holds it, within what the file stores of that section.
    auto offsetOf = [&sections](DWORD rva, size_t* offset) {
        for (const IMAGE_SECTION_HEADER& section : sections)
            if (rva >= section.VirtualAddress && rva - section.VirtualAddress < section.SizeOfRawData)
            {
                *offset = section.PointerToRawData + (rva - section.VirtualAddress);
                return true;
            }
        return false;
    };
    if (imports.VirtualAddress == 0)
        return table;
    size_t at = 0;
    if (!offsetOf(imports.VirtualAddress, &at))
    {
        table.error = "its import directory is in no section";
        return table;
    }
    // One descriptor a DLL, up to one of zeros.
    for (;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR))
    {
        IMAGE_IMPORT_DESCRIPTOR descriptor;
        if (!Read(at, &descriptor))
        {
            table.error = "its import directory runs past the end of the file";
            return table;
        }
        if (descriptor.Name == 0)
            return table;
        size_t nameAt = 0;
        std::string name;
        if (!offsetOf(descriptor.Name, &nameAt) || !ReadName(nameAt, &name))
        {
            table.error = "an imported DLL's name cannot be read";
            return table;
        }
        table.dlls.insert(Lower(name));
    }
}
