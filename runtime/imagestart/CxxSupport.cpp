// C++ language support for freestanding images.

extern "C" {

// A pure virtual call is a programming error; stop at once.
void __cxa_pure_virtual()
{
    __builtin_trap();
}

// Routines registered to run at process exit are not run; registering succeeds.
int atexit(void (*)())
{
    return 0;
}

// Thread stacks are committed in full by the kernel, so no probing is needed.
// Large frames call this with the frame size in eax; it must preserve every register.
__asm__(".globl ___chkstk_ms\n"
        "___chkstk_ms:\n"
        "    ret\n");
}
