# Whether this kernel runs 32-bit x86 code as 32-bit Wine needs it: a
# static i386 program, with no library, that makes its system calls by
# int 0x80 and loads segments of its own, as Wine's 32-bit loader does
# (a thread area for the C library's thread data, a segment of the local
# descriptor table for the thread's Windows data).
#   as --32 -o kernel32.o kernel32.s && ld -m elf_i386 -static -o kernel32 kernel32.o
# Exits with 0 if all of it worked, else with the number of the step that
# did not: 1 int 0x80 (getpid), 2 set_thread_area, 3 modify_ldt. Where
# even exit is refused, it stops on a privileged instruction (SIGSEGV).

        .set SYS_exit, 1
        .set SYS_getpid, 20
        .set SYS_modify_ldt, 123
        .set SYS_set_thread_area, 243
        .set MAGIC_TLS, 0x54565433
        .set MAGIC_LDT, 0x54564c44

        .data
        .balign 16
tls:    .long MAGIC_TLS
ldt:    .long MAGIC_LDT
# struct user_desc: entry_number, base_addr, limit, and the flags:
# seg_32bit (1), contents 0 (data), writable, limit in bytes, present,
# useable (1 << 6).
tls_desc:
        .long -1, tls, 0xfff, 0x41
ldt_desc:
        .long 0, ldt, 0xfff, 0x41

        .text
        .globl _start
_start:
        mov $1, %edi                    # the step under way
        mov $SYS_getpid, %eax
        int $0x80
        test %eax, %eax
        jle failed

        mov $2, %edi
        mov $SYS_set_thread_area, %eax
        mov $tls_desc, %ebx
        int $0x80
        test %eax, %eax
        jne failed
        mov tls_desc, %eax              # the entry the kernel chose
        shl $3, %eax
        or $3, %eax                     # in the global table, ring 3
        mov %eax, %gs
        cmpl $MAGIC_TLS, %gs:0
        jne failed

        mov $3, %edi
        mov $SYS_modify_ldt, %eax
        mov $0x11, %ebx                 # write an entry
        mov $ldt_desc, %ecx
        mov $16, %edx                   # sizeof(struct user_desc)
        int $0x80
        test %eax, %eax
        jne failed
        mov $7, %eax                    # entry 0, local table, ring 3
        mov %eax, %fs
        cmpl $MAGIC_LDT, %fs:0
        jne failed

        xor %edi, %edi
failed:
        mov $SYS_exit, %eax
        mov %edi, %ebx
        int $0x80
        hlt
