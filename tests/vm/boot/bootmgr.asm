; A stand-in for a PE image's /bootmgr, for the boot scenario: 16-bit real
; mode code that a BIOS loader starts at 2000:0000 with DL = the boot drive
; and the volume's boot sector at 0000:7C00 (as GRUB's ntldr and Windows'
; own boot sector hand over). It prints one line to COM1,
;   BOOTMGR-STAND-IN marker=<MARKER> dl=<DL in hex> vbr=fat32|missing
; (vbr=fat32 when 0000:7C00 holds a FAT32 boot sector) and leaves qemu
; through -device isa-debug-exit,iobase=0xf4, whose exit status is then
; EXIT_CODE * 2 + 1. Assembled with nasm -f bin -DMARKER='...' -DEXIT_CODE=n.
bits 16
org 0
%ifndef MARKER
%define MARKER 'STICK'
%endif
%ifndef EXIT_CODE
%define EXIT_CODE 0x10
%endif
COM1 equ 0x3f8
DEBUG_EXIT equ 0xf4

start:
    cli
    mov ax, cs
    mov ds, ax
    mov ss, ax
    mov sp, 0xfff0
    sti
    mov [drive], dl
    mov si, text_marker
    call puts
    mov al, [drive]
    call puthex
    ; The boot sector at 0000:7C00: the 0x55AA mark and "FAT32   " at 0x52.
    xor ax, ax
    mov es, ax
    mov si, text_vbr_missing
    cmp word [es:0x7dfe], 0xaa55
    jne .report
    mov di, 0x7c52
    mov bx, fat32_type
    mov cx, 8
.compare:
    mov al, [es:di]
    cmp al, [bx]
    jne .report
    inc di
    inc bx
    loop .compare
    mov si, text_vbr_fat32
.report:
    call puts
    mov si, text_end
    call puts
    mov dx, DEBUG_EXIT
    mov al, EXIT_CODE
    out dx, al
.halt:
    cli
    hlt
    jmp .halt

; Prints the zero-ended text at DS:SI.
puts:
    lodsb
    test al, al
    jz .done
    call putc
    jmp puts
.done:
    ret

; Prints AL as two hex digits.
puthex:
    push ax
    shr al, 4
    call .digit
    pop ax
    and al, 0x0f
.digit:
    add al, '0'
    cmp al, '9'
    jbe putc
    add al, 'a' - '9' - 1
    ; falls through
; Writes AL to COM1 once its transmitter is free.
putc:
    push dx
    push ax
    mov dx, COM1 + 5
.wait:
    in al, dx
    test al, 0x20
    jz .wait
    pop ax
    mov dx, COM1
    out dx, al
    pop dx
    ret

text_marker: db 13, 10, 'BOOTMGR-STAND-IN marker=', MARKER, ' dl=', 0
text_vbr_fat32: db ' vbr=fat32', 0
text_vbr_missing: db ' vbr=missing', 0
text_end: db 13, 10, 0
fat32_type: db 'FAT32   '
drive: db 0
