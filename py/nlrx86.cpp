// Register save and restore for the non-local exit on x86 (the virtual
// board is 32-bit; host tools built on x86-64 use the second variant).
//
// nlr_push is a bare assembly stub: it stores the return address, the
// callee-preserved registers and the stack pointer into buf->regs, then
// tail-jumps to nlr_push_tail, which links the buffer and returns 0 to the
// caller. nlr_jump_restore reloads them, puts the saved return address back
// in the return slot (the caller may have reused it since) and returns 1.
#include <cstddef>

#include "py/nlr.h"

extern "C" [[noreturn]] void nlr_jump_restore(nlr_buf_t *buf);

#if defined(__i386__)

static_assert(offsetof(nlr_buf_t, regs) == 8, "the stub stores regs at offset 8");

// regs: [0] return address, [1] ebp, [2] esp, [3] ebx, [4] edi, [5] esi.
__asm__(".text\n"
        ".globl nlr_push\n"
        ".type nlr_push, @function\n"
        "nlr_push:\n"
        "    movl 4(%esp), %edx\n"
        "    movl (%esp), %ecx\n"
        "    movl %ecx, 8(%edx)\n"
        "    movl %ebp, 12(%edx)\n"
        "    movl %esp, 16(%edx)\n"
        "    movl %ebx, 20(%edx)\n"
        "    movl %edi, 24(%edx)\n"
        "    movl %esi, 28(%edx)\n"
        "    jmp nlr_push_tail\n"
        ".size nlr_push, .-nlr_push\n");

void nlr_jump_restore(nlr_buf_t *buf) {
    __asm__ volatile("movl %0, %%edx\n\t"
                     "movl 28(%%edx), %%esi\n\t"
                     "movl 24(%%edx), %%edi\n\t"
                     "movl 20(%%edx), %%ebx\n\t"
                     "movl 16(%%edx), %%esp\n\t"
                     "movl 12(%%edx), %%ebp\n\t"
                     "movl 8(%%edx), %%ecx\n\t"
                     "movl %%ecx, (%%esp)\n\t"
                     "movl $1, %%eax\n\t"
                     "ret\n"
                     :
                     : "r"(buf)
                     : "memory");
    __builtin_unreachable();
}

#elif defined(__x86_64__)

static_assert(offsetof(nlr_buf_t, regs) == 16, "the stub stores regs at offset 16");

// regs: [0] return address, [1] rbp, [2] rsp, [3] rbx, [4..7] r12..r15.
__asm__(".text\n"
        ".globl nlr_push\n"
        ".type nlr_push, @function\n"
        "nlr_push:\n"
        "    movq (%rsp), %rax\n"
        "    movq %rax, 16(%rdi)\n"
        "    movq %rbp, 24(%rdi)\n"
        "    movq %rsp, 32(%rdi)\n"
        "    movq %rbx, 40(%rdi)\n"
        "    movq %r12, 48(%rdi)\n"
        "    movq %r13, 56(%rdi)\n"
        "    movq %r14, 64(%rdi)\n"
        "    movq %r15, 72(%rdi)\n"
        "    jmp nlr_push_tail\n"
        ".size nlr_push, .-nlr_push\n");

void nlr_jump_restore(nlr_buf_t *buf) {
    __asm__ volatile("movq %0, %%rdx\n\t"
                     "movq 72(%%rdx), %%r15\n\t"
                     "movq 64(%%rdx), %%r14\n\t"
                     "movq 56(%%rdx), %%r13\n\t"
                     "movq 48(%%rdx), %%r12\n\t"
                     "movq 40(%%rdx), %%rbx\n\t"
                     "movq 32(%%rdx), %%rsp\n\t"
                     "movq 24(%%rdx), %%rbp\n\t"
                     "movq 16(%%rdx), %%rcx\n\t"
                     "movq %%rcx, (%%rsp)\n\t"
                     "movl $1, %%eax\n\t"
                     "ret\n"
                     :
                     : "r"(buf)
                     : "memory");
    __builtin_unreachable();
}

#else
#error "nlr: no register save and restore for this processor"
#endif
