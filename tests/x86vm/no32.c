/* Runs a command as on a machine whose kernel refuses 32-bit code: under a
 * seccomp filter that fails 32-bit x86 system calls with ENOSYS, all of
 * them, or only those that load segments (as a container's filter may),
 * or only the one that writes the local descriptor table.
 *   no32 all|segments|ldt COMMAND [ARGS...]
 * The filter holds for the command and everything it starts.
 *   cc -O2 -Wall -Wextra -Werror -o no32 no32.c
 */
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

/* The i386 numbers of the calls that give a thread its segments. */
#define I386_MODIFY_LDT 123
#define I386_SET_THREAD_AREA 243
#define I386_GET_THREAD_AREA 244

#define LOAD(field) BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, field))
#define IF_EQUAL(value, skip_if_true, skip_if_false) \
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (value), (skip_if_true), (skip_if_false))
#define ALLOW BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)
#define REFUSE BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS)

static struct sock_filter all_calls[] = {
    LOAD(arch),
    IF_EQUAL(AUDIT_ARCH_I386, 0, 1),
    REFUSE,
    ALLOW,
};

static struct sock_filter segment_calls[] = {
    LOAD(arch),
    IF_EQUAL(AUDIT_ARCH_I386, 0, 5),
    LOAD(nr),
    IF_EQUAL(I386_MODIFY_LDT, 2, 0),
    IF_EQUAL(I386_SET_THREAD_AREA, 1, 0),
    IF_EQUAL(I386_GET_THREAD_AREA, 0, 1),
    REFUSE,
    ALLOW,
};

static struct sock_filter ldt_calls[] = {
    LOAD(arch),
    IF_EQUAL(AUDIT_ARCH_I386, 0, 3),
    LOAD(nr),
    IF_EQUAL(I386_MODIFY_LDT, 0, 1),
    REFUSE,
    ALLOW,
};

int main(int argc, char **argv)
{
    struct sock_fprog program;

    if (argc < 3)
        goto usage;
    if (strcmp(argv[1], "all") == 0) {
        program.filter = all_calls;
        program.len = sizeof(all_calls) / sizeof(all_calls[0]);
    } else if (strcmp(argv[1], "segments") == 0) {
        program.filter = segment_calls;
        program.len = sizeof(segment_calls) / sizeof(segment_calls[0]);
    } else if (strcmp(argv[1], "ldt") == 0) {
        program.filter = ldt_calls;
        program.len = sizeof(ldt_calls) / sizeof(ldt_calls[0]);
    } else {
        goto usage;
    }

    /* A filter may be installed without privilege only by a process that
     * can gain none by exec; as root it would not need this, but neither
     * does anything under it. */
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        fprintf(stderr, "no32: cannot install the filter: %s\n", strerror(errno));
        return 2;
    }
    execvp(argv[2], argv + 2);
    fprintf(stderr, "no32: cannot run %s: %s\n", argv[2], strerror(errno));
    return 127;

usage:
    fprintf(stderr, "usage: no32 all|segments|ldt COMMAND [ARGS...]\n");
    return 2;
}
