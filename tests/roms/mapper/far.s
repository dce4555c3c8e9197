@ 4 KiB at image offset 0x2000000: each word holds 0xFA000000 plus its offset in the block.
    .section .far, "a", %progbits
    .set    at, 0
    .rept   1024
    .word   0xFA000000 + at
    .set    at, at + 4
    .endr
