#!/usr/bin/env python3
"""What Windows reads in a shipped program before it runs a line of it: the
DLLs it imports, the functions it takes from them, and its header. Each rule
holds the platform's own table, with where it comes from; a failure says
what broke it.

    pe_rules.py RULE PROGRAM.exe [OBJDUMP]

RULE is one of:
    known_dlls        every DLL imported at load time is a known DLL of
                      every Windows from 7 to 11
    floor             each imported function is in the table of the Windows
                      version its documentation gives, and the newest of
                      them is the program's stated floor, which the header
                      states too
    header_flags      ASLR, DEP, terminal-server aware, no SEH
    no_seh_handlers   no frame-based exception handler anywhere in the
                      image (needs OBJDUMP, to disassemble it)
    stack_protection  functions copy a guard word, filled at start-up from
                      a random source, into their frames (needs OBJDUMP)
    stack_probes      no function moves the stack pointer down by nearly a
                      page or more at once, unless through the stack probe
                      that touches each page on the way (needs OBJDUMP)
"""
import os
import re
import struct
import subprocess
import sys

# ---------------------------------------------------------------------------
# The oldest Windows each program supports: the newest of what its imports
# need (below). Changing it is a decision: the build's header (the
# tovra_program calls in CMakeLists.txt), docs/behaviour.md and the README
# say it too.
FLOOR = {
    "tovra_agent.exe": "Windows Vista",
    "reset.exe": "Windows Vista",
}

# Client versions of Windows as the header states them (major, minor).
VERSIONS = {
    "Windows 2000": (5, 0),
    "Windows XP": (5, 1),
    "Windows Vista": (6, 0),
    "Windows 7": (6, 1),
    "Windows 8": (6, 2),
    "Windows 8.1": (6, 3),
    "Windows 10": (10, 0),
}

# ---------------------------------------------------------------------------
# Known DLLs. "If the DLL is on the list of known DLLs for the version of
# Windows on which the application is running, then the system uses its
# copy of the known DLL", before the program's own folder is searched
# (Dynamic-link library search order,
# https://learn.microsoft.com/windows/win32/dlls/dynamic-link-library-search-order).
# Microsoft gives the list only as the registry key
# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs of each
# system. These values are in that key on every one of Windows 7 SP1, 8,
# 8.1, 10 and 11 (each has others besides: IERTUTIL, URLMON, WININET on 7,
# combase from 8, SHCORE, gdiplus, coml2 on 10 and 11); a 32-bit process on
# 64-bit Windows gets the same names from SysWOW64. Not on any of them:
# wsock32, version, winmm, comctl32 (whose version 6 comes side by side,
# named by the manifest). On a real Windows:
#   reg query "HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs"
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "comdlg32.dll", "gdi32.dll", "imagehlp.dll",
    "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll",
    "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll",
    "sechost.dll", "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
    "wldap32.dll", "ws2_32.dll",
}

# ---------------------------------------------------------------------------
# The oldest client Windows on which each imported function is documented:
# "Minimum supported client" in the Requirements of its page on Microsoft
# Learn, https://learn.microsoft.com/windows/win32/api/<header>/nf-<header>-<name>.
# Pages that once named older Windows now begin at Windows 2000 or XP;
# the table says what they say.
FUNCTIONS = {}   # "dll!function": (Windows version, where that is written)

def _documented(dll, header, version, names):
    for name in names.split():
        page = f"https://learn.microsoft.com/windows/win32/api/{header}/nf-{header}-{name.lower()}"
        FUNCTIONS[f"{dll}!{name}"] = (version, page)

_documented("kernel32.dll", "handleapi", "Windows 2000", "CloseHandle DuplicateHandle")
_documented("kernel32.dll", "winbase", "Windows 2000", "FindResourceA lstrcpynA lstrcpynW lstrlenW")
_documented("kernel32.dll", "stringapiset", "Windows 2000", "MultiByteToWideChar WideCharToMultiByte")
_documented("kernel32.dll", "winnls", "Windows 2000", "GetACP")
_documented("kernel32.dll", "winbase", "Windows XP", "LocalAlloc LocalFree")
_documented("kernel32.dll", "stringapiset", "Windows Vista", "CompareStringOrdinal")
_documented("kernel32.dll", "fileapi", "Windows Vista", "GetFinalPathNameByHandleW")
_documented("kernel32.dll", "winbase", "Windows Vista",
            "GetFileInformationByHandleEx QueryFullProcessImageNameW ReOpenFile SetFileInformationByHandle")
_documented("kernel32.dll", "libloaderapi", "Windows 2000", "LoadResource LockResource SizeofResource")
_documented("kernel32.dll", "processthreadsapi", "Windows XP",
            "CreateProcessA CreateProcessW ExitProcess ResumeThread TerminateProcess TlsGetValue")
_documented("kernel32.dll", "synchapi", "Windows XP",
            "DeleteCriticalSection EnterCriticalSection InitializeCriticalSection LeaveCriticalSection Sleep")
_documented("kernel32.dll", "libloaderapi", "Windows XP",
            "FreeLibrary GetModuleFileNameA GetModuleHandleA GetProcAddress LoadLibraryA")
_documented("kernel32.dll", "processenv", "Windows XP", "GetCommandLineA")
_documented("kernel32.dll", "fileapi", "Windows XP", "CreateFileW GetFileAttributesA GetFileInformationByHandle")
_documented("kernel32.dll", "errhandlingapi", "Windows XP", "GetLastError SetLastError SetUnhandledExceptionFilter")
_documented("kernel32.dll", "winbase", "Windows XP", "GetCurrentDirectoryW")
_documented("kernel32.dll", "processthreadsapi", "Windows XP", "GetCurrentProcess GetCurrentThread")
_documented("advapi32.dll", "processthreadsapi", "Windows XP", "OpenProcessToken OpenThreadToken SetThreadToken")
_documented("advapi32.dll", "securitybaseapi", "Windows XP",
            "CopySid CreateRestrictedToken CreateWellKnownSid EqualSid GetAce GetLengthSid GetSecurityDescriptorDacl "
            "GetSecurityDescriptorOwner GetTokenInformation ImpersonateLoggedOnUser MapGenericMask RevertToSelf "
            "SetTokenInformation")
_documented("advapi32.dll", "aclapi", "Windows XP", "GetSecurityInfo")
_documented("kernel32.dll", "sysinfoapi", "Windows 2000", "GetTickCount")
_documented("advapi32.dll", "sddl", "Windows XP", "ConvertSidToStringSidA ConvertStringSidToSidW")
_documented("kernel32.dll", "debugapi", "Windows XP", "OutputDebugStringA")
# "Windows Vista, Windows XP with SP2"
_documented("kernel32.dll", "wow64apiset", "Windows XP", "IsWow64Process")
_documented("kernel32.dll", "winbase", "Windows XP", "GetStartupInfoA OpenMutexA")
_documented("kernel32.dll", "memoryapi", "Windows XP", "VirtualProtect VirtualQuery")
# The stack protector's guard, filled at start-up: the programs' own with
# RtlGenRandom, exported as SystemFunction036 (framework/stackguard.cpp),
# which checks for fail-fast; GCC's libssp, which the clang builds take,
# with the CryptoAPI, and msvcrt's file calls for its message.
_documented("advapi32.dll", "ntsecapi", "Windows XP", "SystemFunction036")
_documented("kernel32.dll", "processthreadsapi", "Windows 2000", "IsProcessorFeaturePresent")
_documented("advapi32.dll", "wincrypt", "Windows XP", "CryptAcquireContextA CryptGenRandom CryptReleaseContext")
_documented("advapi32.dll", "winreg", "Windows 2000", "RegCloseKey RegOpenKeyExA RegQueryValueExA")
_documented("shell32.dll", "shellapi", "Windows XP", "ShellExecuteW")
# "Windows 2000 Professional, Windows XP"
_documented("shell32.dll", "shlobj_core", "Windows 2000", "SHGetFolderPathW")
_documented("user32.dll", "winuser", "Windows 2000",
            "AppendMenuA BeginPaint CreateDialogIndirectParamA DestroyWindow DispatchMessageA DrawIcon "
            "EnableWindow EndPaint EqualRect FindWindowA GetActiveWindow GetClientRect GetMessageA "
            "GetMonitorInfoA GetSystemMenu GetSystemMetrics GetWindowLongA GetWindowRect IsDialogMessageA "
            "IsIconic IsWindowEnabled IsWindowVisible KillTimer LoadIconA LoadStringA MessageBoxA "
            "MonitorFromWindow MoveWindow PostMessageA PostQuitMessage SendMessageA SendMessageTimeoutA "
            "SetActiveWindow SetTimer SetWindowLongA SetWindowPos ShowWindow TranslateMessage wsprintfA wsprintfW")
_documented("user32.dll", "winuser", "Windows XP", "WinHelpA")
# "Windows 8.1, Windows Vista [desktop apps | UWP apps]": Vista for a
# desktop program. The Windows Sockets 1.1 calls, from ws2_32.dll.
_documented("ws2_32.dll", "winsock", "Windows Vista", "WSAGetLastError WSAStartup gethostbyname")
# The C run-time's start-up code and the calls the programs make.
# Microsoft gives no minimum for these: msvcrt.dll is "a system component
# owned and built by Windows"
# (https://learn.microsoft.com/windows-hardware/drivers/develop/using-the-microsoft-c-runtime-with-user-mode-drivers-and-apps),
# shipped with Windows 2000 and every later version, and each of these is
# in its oldest export set, that of Windows NT 4.0, as the toolchain's
# msvcrt.def lists it.
for _name in """__getmainargs __initenv __p__acmdln __p__commode __p__fmode __set_app_type
        __setusermatherr _amsg_exit _cexit _close _exit _initterm _iob _mbscmp _onexit _open _snprintf _vsnprintf _write abort
        calloc exit
        fclose fopen fprintf free fwrite malloc memchr memcmp memcpy memmove memset remove signal strchr strcmp strcspn strlen strncmp
        strrchr vfprintf wcslen""".split():
    FUNCTIONS[f"msvcrt.dll!{_name}"] = ("Windows 2000", "msvcrt.dll since Windows 2000")

# ---------------------------------------------------------------------------
# The header's DllCharacteristics that a shipped program must carry
# (PE format, https://learn.microsoft.com/windows/win32/debug/pe-format,
# "DLL Characteristics").
REQUIRED_FLAGS = {
    0x0040: "DYNAMIC_BASE (ASLR: relocated at load time)",
    0x0100: "NX_COMPAT (DEP)",
    0x0400: "NO_SEH (no structured exception handler in the image)",
    0x8000: "TERMINAL_SERVER_AWARE",
}

# Frame-based handlers of the C run-times, which code that registers one
# imports (x86 SEH: a record pushed onto the chain at fs:[0]).
FRAME_HANDLERS = {
    "_except_handler2", "_except_handler3", "_except_handler4_common", "__CxxFrameHandler",
    "__CxxFrameHandler3", "_EH_prolog", "_global_unwind2", "_local_unwind2",
    "__C_specific_handler",
}


class Image:
    """The parts of a 32-bit PE file that the rules read."""

    def __init__(self, path):
        self.name = os.path.basename(path)
        with open(path, "rb") as f:
            self.data = f.read()
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise ValueError(f"{path}: not a PE file")
        _, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", self.data, pe + 4)
        opt = pe + 24
        if struct.unpack_from("<H", self.data, opt)[0] != 0x10B:
            raise ValueError(f"{path}: not a 32-bit (PE32) program")
        (self.os_version_major, self.os_version_minor, _, _, self.subsystem_version_major,
         self.subsystem_version_minor) = struct.unpack_from("<6H", self.data, opt + 40)
        self.image_base = struct.unpack_from("<I", self.data, opt + 28)[0]
        self.dll_characteristics = struct.unpack_from("<H", self.data, opt + 70)[0]
        count = struct.unpack_from("<I", self.data, opt + 92)[0]
        self.directories = [struct.unpack_from("<II", self.data, opt + 96 + 8 * i) for i in range(count)]
        self.sections = []
        self.flags = []
        at = opt + optional_size
        for i in range(sections):
            name, vsize, va, raw_size, raw = struct.unpack_from("<8sIIII", self.data, at + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), va, max(vsize, raw_size), raw))
            self.flags.append(struct.unpack_from("<I", self.data, at + 40 * i + 36)[0])
        self.raw_sizes = {name.rstrip(b"\0").decode(): raw_size for name, _, _, raw_size, _ in
                          (struct.unpack_from("<8sIIII", self.data, at + 40 * i) for i in range(sections))}
        self.virtual_sizes = {name.rstrip(b"\0").decode(): vsize for name, vsize, _, _, _ in
                              (struct.unpack_from("<8sIIII", self.data, at + 40 * i) for i in range(sections))}

    def section_flags(self):
        """(name, address, size, file offset, Characteristics) a section."""
        return [section + (flags,) for section, flags in zip(self.sections, self.flags)]

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def offset(self, rva):
        for _, va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError(f"{self.name}: address {rva:#x} is in no section")

    def string(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def imports(self):
        """{dll (lower case): [function names, or "#ordinal"]}"""
        result = {}
        rva, _ = self.directory(1)
        while rva:
            lookup, _, _, name, first = struct.unpack_from("<5I", self.data, self.offset(rva))
            if name == 0:
                break
            functions = result.setdefault(self.string(name).lower(), [])
            thunk = lookup or first
            while True:
                entry = struct.unpack_from("<I", self.data, self.offset(thunk))[0]
                if entry == 0:
                    break
                functions.append(f"#{entry & 0xFFFF}" if entry & 0x80000000 else self.string(entry + 2))
                thunk += 4
            rva += 20
        return result

    def safe_seh_handlers(self):
        """How many handlers the load configuration registers (SafeSEH)."""
        rva, size = self.directory(10)
        if rva == 0:
            return 0
        at = self.offset(rva)
        config_size = struct.unpack_from("<I", self.data, at)[0]
        return struct.unpack_from("<I", self.data, at + 68)[0] if config_size >= 72 else 0


def known_dlls(image):
    failures = []
    for dll in sorted(image.imports()):
        if dll not in KNOWN_DLLS:
            failures.append(f"imports {dll}, which is no known DLL of every Windows from 7 to 11: "
                            f"Windows would search the program's folder for it first")
    if image.directory(13)[0]:
        failures.append("has delay-loaded imports, which are searched for when first called")
    return failures


def floor(image):
    failures = []
    stated = FLOOR.get(image.name)
    if stated is None:
        return [f"no floor is stated for {image.name} (FLOOR)"]
    needed = {}
    for dll, functions in sorted(image.imports().items()):
        for function in functions:
            key = f"{dll}!{function}"
            if key not in FUNCTIONS:
                failures.append(f"imports {key}, which is not in the table: add it with the "
                                f"Windows version its documentation gives")
                continue
            version, source = FUNCTIONS[key]
            needed.setdefault(version, []).append(f"{key} ({source})")
    if needed:
        newest = max(needed, key=lambda version: VERSIONS[version])
        if newest != stated:
            failures.append(f"its imports need {newest} (" + ", ".join(needed[newest][:4]) +
                            f"), but its stated floor is {stated}: change the floor on purpose, "
                            f"or the imports")
    want = VERSIONS[stated]
    for what, got in (("operating system version", (image.os_version_major, image.os_version_minor)),
                      ("subsystem version", (image.subsystem_version_major, image.subsystem_version_minor))):
        if got != want:
            failures.append(f"its header states {what} {got[0]}.{got[1]:02d}, "
                            f"not {want[0]}.{want[1]:02d} ({stated})")
    return failures


def header_flags(image):
    failures = []
    for flag, name in REQUIRED_FLAGS.items():
        if not image.dll_characteristics & flag:
            failures.append(f"its header does not set {name}: DllCharacteristics "
                            f"{image.dll_characteristics:#06x}")
    if image.dll_characteristics & 0x0040 and image.directory(5)[0] == 0:
        failures.append("sets DYNAMIC_BASE without relocations, which Windows cannot move")
    return failures


def instructions(path, objdump):
    """Each instruction of the program's code, disassembled: its address,
    mnemonic and operands (without objdump's comment)."""
    listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], check=True,
                             capture_output=True, text=True).stdout
    for line in listing.splitlines():
        match = re.match(r"\s*([0-9a-f]+):\s+(\S+)\s*(.*)", line)
        if match:
            yield match.group(1), match.group(2), match.group(3).split("#")[0].strip()


def no_seh_handlers(image, path, objdump):
    """On x86 a frame-based handler is registered by writing a record's
    address to the head of the thread's chain, fs:[0], directly or through
    the thread's own address at fs:[0x18]."""
    failures = []
    for dll, functions in image.imports().items():
        for function in functions:
            if function in FRAME_HANDLERS:
                failures.append(f"imports the frame-based handler {dll}!{function}")
    if image.safe_seh_handlers():
        failures.append(f"lists {image.safe_seh_handlers()} structured exception handlers (SafeSEH)")

    teb = None   # the register that holds fs:[0x18], while it does
    for address, mnemonic, operands in instructions(path, objdump):
        where = f"{address}: {mnemonic} {operands}"
        destination = operands.rsplit(",", 1)[-1] if operands else ""
        if "%fs:" in operands:
            if re.fullmatch(r"mov\S*", mnemonic) and re.fullmatch(r"%fs:0x18,%e[a-z]{2}", operands):
                teb = destination
            elif re.search(r"%fs:(0x0)?[,(]|%fs:(0x0)?$", operands) or "%fs:" in destination:
                failures.append(f"touches the head of the exception handler chain: {where}")
            continue
        if teb is None:
            continue
        if re.fullmatch(rf"(0x0)?\({re.escape(teb)}\)", destination) and "," in operands:
            failures.append(f"writes the head of the exception handler chain through {teb}: {where}")
        if destination == teb or mnemonic.startswith(("j", "call", "ret")):
            teb = None
    return failures


# Where a stack protector's guard comes from: a random source that fills
# it before the first protected function runs, so that an overflow cannot
# write the guard back as it was (ours from advapi32's RtlGenRandom, GCC's
# libssp from its CryptGenRandom; "Windows XP" on both pages).
RANDOM_SOURCES = {"advapi32.dll!CryptGenRandom", "advapi32.dll!SystemFunction036", "bcrypt.dll!BCryptGenRandom"}
# Functions that copy the guard into their frames, at the least: a program
# of several functions with arrays has more (GCC and clang each protect
# some thirty of either program's).
GUARDED_FUNCTIONS = 5


def stack_protection(image, path, objdump):
    """A protected function copies the guard word into its frame at entry
    and compares it before it returns. GCC reads the guard itself
    (mov GUARD,%reg; mov %reg,-N(%ebp)); clang reads it through a pointer
    to it (mov POINTER,%reg; mov (%reg),%reg2; xor %esp,%reg2; mov
    %reg2,N(%esp)). Either is counted where a word of a writable section
    reaches a stack slot within four instructions."""
    failures = []
    imported = {f"{dll}!{function}" for dll, functions in image.imports().items() for function in functions}
    if not imported & RANDOM_SOURCES:
        failures.append("imports no random source to fill a stack guard with (" +
                        ", ".join(sorted(RANDOM_SOURCES)) + ")")
    writable = [(va, va + size) for name, va, size, _, flags in image.section_flags() if flags & 0x80000000]
    base = image.image_base

    def is_writable(address):
        return any(low <= address - base < high for low, high in writable)

    def word_at(address):
        try:
            at = image.offset(address - base)
        except ValueError:
            return None
        return struct.unpack_from("<I", image.data, at)[0] if at + 4 <= len(image.data) else None

    lines = [(mnemonic, operands) for _, mnemonic, operands in instructions(path, objdump)]
    copies = {}   # guard address: how many copies into a frame
    for i, (mnemonic, operands) in enumerate(lines):
        match = re.fullmatch(r"0x([0-9a-f]+),(%e[a-z]{2})", operands) if mnemonic == "mov" else None
        if not match:
            continue
        address, register = int(match.group(1), 16), match.group(2)
        pointer = word_at(address)
        if pointer is not None and is_writable(pointer) and not is_writable(address):
            guard, held = pointer, None   # clang: the register holds the guard's address
        elif is_writable(address):
            guard, held = address, register
        else:
            continue
        for mnemonic2, operands2 in lines[i + 1:i + 5]:
            if held is None and mnemonic2 == "mov" and re.fullmatch(rf"(0x0)?\({re.escape(register)}\),%e[a-z]{{2}}", operands2):
                held = operands2.rsplit(",", 1)[1]
            elif held and mnemonic2 == "mov" and re.fullmatch(rf"{re.escape(held)},-?(0x[0-9a-f]+)?\(%e[bs]p\)", operands2):
                copies[guard] = copies.get(guard, 0) + 1
                break
    guard, count = max(copies.items(), key=lambda item: item[1], default=(None, 0))
    if count < GUARDED_FUNCTIONS:
        failures.append(f"copies no guard word into the frames of {GUARDED_FUNCTIONS} functions or more "
                        f"(the most: {count}): built without stack protection")
    elif not failures:
        print(f"{image.name}: {count} functions copy the guard at {guard:#x} into their frames")
    return failures


# Windows grows a thread's stack when its guard page, the one page below
# the lowest address touched, is touched; an access below the guard page
# is an access violation (Thread Stack Size, Win32 documentation). So a
# function whose frame is a page or more touches each page on the way down
# first: compilers call the stack probe for it (___chkstk_ms, __chkstk,
# _alloca), which leaves the size in a register for the move. GCC calls it
# for every frame of CHECK_STACK_LIMIT bytes or more on Windows; below
# that, the rest of the page is for saved registers and pushed arguments.
CHECK_STACK_LIMIT = 4000


def stack_probes(image, path, objdump):
    """A frame made by a move of the stack pointer by a constant (sub
    $N,%esp; add $-N,%esp; lea -N(%esp),%esp) is smaller than
    CHECK_STACK_LIMIT."""
    failures = []
    largest = 0
    for address, mnemonic, operands in instructions(path, objdump):
        move = None
        if mnemonic.startswith("sub") and (m := re.fullmatch(r"\$0x([0-9a-f]+),%esp", operands)):
            move = int(m.group(1), 16)
        elif mnemonic.startswith("add") and (m := re.fullmatch(r"\$0x([0-9a-f]+),%esp", operands)):
            value = int(m.group(1), 16)
            move = 0x100000000 - value if value >= 0x80000000 else None
        elif mnemonic.startswith("lea") and (m := re.fullmatch(r"-0x([0-9a-f]+)\(%esp\),%esp", operands)):
            move = int(m.group(1), 16)
        if move is None:
            continue
        largest = max(largest, move)
        if move >= CHECK_STACK_LIMIT:
            failures.append(f"moves the stack pointer by {move} bytes without the stack probe: "
                            f"{address}: {mnemonic} {operands}")
    if not failures:
        print(f"{image.name}: the largest frame made without the stack probe is {largest} bytes")
    return failures


def main(argv):
    rules_with_objdump = {"no_seh_handlers": no_seh_handlers, "stack_protection": stack_protection,
                          "stack_probes": stack_probes}
    if len(argv) < 3 or argv[1] not in ("known_dlls", "floor", "header_flags", *rules_with_objdump):
        print(__doc__, file=sys.stderr)
        return 2
    rule, path = argv[1], argv[2]
    image = Image(path)
    if rule in rules_with_objdump:
        if len(argv) < 4:
            print(f"{rule} needs OBJDUMP", file=sys.stderr)
            return 2
        failures = rules_with_objdump[rule](image, path, argv[3])
    else:
        failures = {"known_dlls": known_dlls, "floor": floor, "header_flags": header_flags}[rule](image)
    for failure in failures:
        print(f"{image.name} {failure}")
    if not failures:
        print(f"{image.name}: {rule} holds")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
