// Functions with hand-written prologues for the hooking tests: Wine's
// stack-aligning prologue, a conditional short branch and a relative call
// among the first bytes, and a JECXZ that cannot be moved. Each takes one
// int and returns a value derived from it.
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

    .section .drectve
    .ascii " -export:WineStyle@4 -export:ShortBranch@4 -export:CallFirst@4 -export:Looping@4"
    .text
)");
