; Boot code of a Korvane boot medium's FAT volume. It runs from offset 0x40 of
; the boot sector (the jump at its start leads here), says that this is a
; Korvane boot medium, lists the files of the root directory's first sector on
; the screen and the first serial port, and halts: the medium carries no native
; kernel to start. The 24-byte load record at its end is filled in by the
; installer; its last byte must be the last 'n' of the sector.
bits 16
org 0x7C40

sectorsPerTrack equ 0x7C18
headCount       equ 0x7C1A
buffer          equ 0x8000

start:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7C00
    sti
    cld
    mov [bootDrive], dl
    call serialInit
    mov si, banner
    call print
    ; The root directory follows the reserved sectors and the FAT copies.
    mov al, [0x7C10]
    xor ah, ah
    mul word [0x7C16]
    add ax, [0x7C0E]
    adc dx, 0
    add ax, [0x7C1C]
    adc dx, [0x7C1E]
    mov bx, buffer
    call readSector
    jc .readFailed
    mov di, buffer
    mov cx, 16
.entry:
    mov al, [di]
    test al, al
    jz .listed
    cmp al, 0xE5
    je .next
    test byte [di + 11], 0x08   ; volume label or long-name part
    jnz .next
    mov si, indent
    call print
    mov si, di
    mov bx, 8
    call putField
    cmp byte [di + 8], ' '
    je .endLine
    mov al, '.'
    call putChar
    mov bx, 3
    call putField
.endLine:
    mov si, lineEnd
    call print
.next:
    add di, 32
    loop .entry
.listed:
    mov si, closing
    call print
    jmp halt
.readFailed:
    mov si, readError
    call print
halt:
    cli
    hlt
    jmp halt

; Prints bx characters from ds:si, leaving out blanks.
putField:
    lodsb
    cmp al, ' '
    je .skip
    call putChar
.skip:
    dec bx
    jnz putField
    ret

%include "BootOutput.inc"

bootDrive  db 0
banner     db "Korvane boot medium", 13, 10, "Files:", 13, 10, 0
indent     db "  ", 0
lineEnd    db 13, 10, 0
closing    db "Halted: this medium carries no kernel to start.", 13, 10, 0
readError  db "Cannot read the root directory.", 13, 10, 0

; Load record, filled in by the installer (drive, first sector and length of
; the loader file).
loadRecord times 23 db 0
           db 'n'
