; Master boot code of a Korvane USB boot medium: moves itself out of the way,
; loads the boot sector of the active partition (or, when no entry is marked
; active, of the first one with a type) to 0x7C00 and starts it with the boot
; drive in dl. Only a failure is reported, on the screen and the first serial port.
bits 16
org 0x0600

partitionTable equ 0x0600 + 446
loadAddress    equ 0x7C00

start:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, loadAddress
    sti
    cld
    mov si, loadAddress
    mov di, 0x0600
    mov cx, 256
    rep movsw
    jmp 0:moved
moved:
    mov [bootDrive], dl
    call serialInit
    mov si, partitionTable
    mov cx, 4
.active:
    cmp byte [si], 0x80
    je found
    add si, 16
    loop .active
    mov si, partitionTable
    mov cx, 4
.typed:
    cmp byte [si + 4], 0
    jne found
    add si, 16
    loop .typed
    mov si, noPartition
    jmp fail
found:
    mov ax, [si + 8]
    mov dx, [si + 10]
    mov bx, loadAddress
    call readSector
    jc .readFailed
    cmp word [loadAddress + 510], 0xAA55
    jne .notBootable
    mov dl, [bootDrive]
    jmp 0:loadAddress
.readFailed:
    mov si, readError
    jmp fail
.notBootable:
    mov si, noBootSector
fail:
    call print
.halt:
    cli
    hlt
    jmp .halt

%include "BootOutput.inc"

; Geometry for the fallback read; most BIOSes translate disks to 63 sectors, 255 heads.
sectorsPerTrack dw 63
headCount       dw 255
bootDrive       db 0
noPartition     db "Korvane: no partition to boot", 13, 10, 0
readError       db "Korvane: cannot read the partition's boot sector", 13, 10, 0
noBootSector    db "Korvane: the partition's boot sector is not bootable", 13, 10, 0
