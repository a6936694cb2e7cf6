// The stack protector's guard word and the check that fails, in place of
// the compiler's libssp: the guard is filled by RtlGenRandom, which needs
// no cryptographic provider loaded, before WinMain runs, and a failed check
// ends the process at once, running nothing of the program's.
#include <windows.h>
#include <ntsecapi.h>

extern "C" {

// Used: the compiler's own code reads it, which link-time optimisation
// does not see.
__attribute__((used)) void* __stack_chk_guard = reinterpret_cast<void*>(0x2f8a6c35);

__attribute__((used, noreturn)) void __stack_chk_fail()
{
    // Where the system has the fail-fast interrupt (Windows 8 and later) it
    // ends the process without unwinding or asking anyone; elsewhere the
    // process ends itself with the same status.
    if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE))
        __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE));
    TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    __builtin_trap();
}

} // extern "C"

namespace {

// Not protected itself: it returns with the guard it has just changed.
__attribute__((constructor, no_stack_protector)) void FillStackGuard()
{
    // Should the system give no randomness, the guard keeps its value.
    RtlGenRandom(&__stack_chk_guard, sizeof(__stack_chk_guard));
}

} // namespace
