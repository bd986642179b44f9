// Functions with hand-written prologues for the hooking tests. Each takes
// one int and returns a value derived from it. The 32-bit ones: Wine's
// stack-aligning prologue, a conditional short branch and a relative call
// among the first bytes, and a JECXZ that cannot be moved. The 64-bit ones:
// typical compiler prologues (48 89 5C 24 08, 40 53, 48 83 EC 28,
// 4C 8B DC; PushRbx with its unwind data), a RIP-relative load, a short branch, a relative call, and a
// JRCXZ that cannot be moved. In both: Shared, which starts with a 5-byte
// NOP, hooked by us and by another hooker at once; Gate, a jump through a
// slot to Shared, as another hooker leaves an entry.
#ifdef _WIN64
asm(R"(
    .text
    .globl Frame
    .p2align 4
Frame:
    movq %rbx, 8(%rsp)
    subq $0x28, %rsp
    leal (%rcx,%rcx), %eax
    addq $0x28, %rsp
    movq 8(%rsp), %rbx
    ret

    .globl PushRbx
    .p2align 4
PushRbx:
    .seh_proc PushRbx
    .byte 0x40, 0x53
    .seh_pushreg %rbx
    subq $0x20, %rsp
    .seh_stackalloc 0x20
    .seh_endprologue
    movl %ecx, %eax
    addl %eax, %eax
    addq $0x20, %rsp
    popq %rbx
    ret
    .seh_endproc

    .globl R11Frame
    .p2align 4
R11Frame:
    movq %rsp, %r11
    subq $0x28, %rsp
    movq %rbx, 8(%r11)
    leal (%rcx,%rcx), %eax
    addq $0x28, %rsp
    ret

    .globl RipFirst
    .p2align 4
RipFirst:
    movq Hundred(%rip), %rax
    addl %ecx, %eax
    ret

    .globl ShortBranch
    .p2align 4
ShortBranch:
    xorl %eax, %eax
    jz 1f
    incl %eax
    incl %eax
    incl %eax
    ret
1:  leal 7(%rcx), %eax
    ret

    .globl CallFirst
    .p2align 4
CallFirst:
    call 2f
    addl %ecx, %eax
    ret
2:  movl $100, %eax
    ret

    .globl Looping
    .p2align 4
Looping:
    jrcxz 3f
    nop
3:  movl %ecx, %eax
    ret

    .globl Shared
    .p2align 4
Shared:
    .byte 0x0F, 0x1F, 0x44, 0x00, 0x00   # 5-byte NOP
    leal (%rcx,%rcx), %eax
    ret

    .globl Gate
    .p2align 4
Gate:
    jmp *GateSlot(%rip)

    .data
    .p2align 3
Hundred:
    .quad 100
GateSlot:
    .quad Shared

    .section .drectve
    .ascii " -export:Frame -export:PushRbx -export:R11Frame -export:RipFirst"
    .ascii " -export:ShortBranch -export:CallFirst -export:Looping -export:Shared -export:Gate"
    .text
)");
#else
asm(R"(
    .text
    .globl _WineStyle@4
_WineStyle@4:
    lea 4(%esp), %ecx
    and $-16, %esp
    pushl -4(%ecx)
    push %ebp
    mov %esp, %ebp
    push %ecx
    sub $20, %esp
    mov (%ecx), %eax
    add %eax, %eax
    mov -4(%ebp), %ecx
    leave
    lea -4(%ecx), %esp
    ret $4

    .globl _ShortBranch@4
_ShortBranch@4:
    xor %eax, %eax
    jz 1f
    inc %eax
    inc %eax
    inc %eax
    ret $4
1:  mov 4(%esp), %eax
    add $7, %eax
    ret $4

    .globl _CallFirst@4
_CallFirst@4:
    call 2f
    add 4(%esp), %eax
    ret $4
2:  mov $100, %eax
    ret

    .globl _Looping@4
_Looping@4:
    xor %eax, %eax
    jecxz 3f
    nop
3:  mov 4(%esp), %eax
    ret $4

    .globl _Shared@4
    .p2align 4
_Shared@4:
    .byte 0x0F, 0x1F, 0x44, 0x00, 0x00   # 5-byte NOP
    mov 4(%esp), %eax
    add %eax, %eax
    ret $4

    .globl _Gate@4
    .p2align 4
_Gate@4:
    jmp *_GateSlot

    .data
    .p2align 2
_GateSlot:
    .long _Shared@4

    .section .drectve
    .ascii " -export:WineStyle@4 -export:ShortBranch@4 -export:CallFirst@4 -export:Looping@4 -export:Shared@4 -export:Gate@4"
    .text
)");
#endif
