/* Memory map of the evaluation board's Cortex-M0+.
 *
 * Flash: 128 KB at 0 (the images use a small part of it; the vector table sits at 0).
 * RAM:   32 KB at 0x20000000. The 512-byte stack fills its top; every variable lies below it.
 *
 * The firmware has no initialised variables, no heap, no constructors and no exception support,
 * and the link fails if any of them appears: a non-empty .data, a constructor or destructor
 * table, or an input section this script does not place (--orphan-handling=error). The symbol
 * `end` is left undefined on purpose, so that a pulled-in sbrk cannot link either.
 */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 128K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 32K
}

ENTRY(Reset_Handler)

__stack_size = 512;
__stack_top = ORIGIN(RAM) + LENGTH(RAM);
__stack_bottom = __stack_top - __stack_size;

SECTIONS
{
  .text ORIGIN(FLASH) :
  {
    __vectors_start = .;
    KEEP(*(.rodata.interruptVectors))
    __vectors_end = .;
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx .iplt)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  /* Unwind index entries of library routines (never used: nothing unwinds). */
  .ARM.exidx :
  {
    *(.ARM.exidx .ARM.exidx.* .gnu.linkonce.armexidx.*)
  } > FLASH
  .ARM.extab :
  {
    *(.ARM.extab .ARM.extab.* .gnu.linkonce.armextab.*)
  } > FLASH

  /* Must stay empty: collected only so that the assertions below can see them. */
  .ctors_dtors :
  {
    KEEP(*(.preinit_array .preinit_array.*))
    KEEP(*(.init_array .init_array.*))
    KEEP(*(.fini_array .fini_array.*))
    KEEP(*(.ctors .ctors.*))
    KEEP(*(.dtors .dtors.*))
    KEEP(*(.init .fini))
  } > FLASH

  /* Relocations of indirect functions (there are none). */
  .rel.dyn : { *(.rel.iplt) } > FLASH

  .data :
  {
    __data_start = .;
    *(.data .data.* .sdata .sdata.* .tdata .tdata.* .igot.plt)
    __data_end = .;
  } > RAM AT > FLASH

  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.* .sbss .sbss.* .tbss .tbss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > RAM

  .stack __stack_bottom (NOLOAD) :
  {
    . += __stack_size;
  } > RAM

  /* Reset_Handler zeroes everything from the start of RAM up to the stack. */
  __zero_start = ORIGIN(RAM);
  __zero_end = __stack_bottom;

  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
  .comment 0 : { *(.comment) }
  .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_str 0 : { *(.debug_str) }
  .debug_str_offsets 0 : { *(.debug_str_offsets) }
  .debug_frame 0 : { *(.debug_frame) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_ranges 0 : { *(.debug_ranges) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_loc 0 : { *(.debug_loc) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_macro 0 : { *(.debug_macro) }
  .debug_macinfo 0 : { *(.debug_macinfo) }
  .debug_addr 0 : { *(.debug_addr) }
  .debug_pubnames 0 : { *(.debug_pubnames) }
  .debug_pubtypes 0 : { *(.debug_pubtypes) }
  .debug_types 0 : { *(.debug_types) }
  /DISCARD/ : { *(.note.GNU-stack) *(.gnu_debuglink) *(.note.gnu.build-id) }
}

ASSERT(__vectors_end - __vectors_start == 48 * 4, "the vector table must be 48 words at the start of flash")
ASSERT(__data_end == __data_start, "initialised variables (.data): every firmware variable must start at zero")
ASSERT(SIZEOF(.ctors_dtors) == 0, "global constructors or destructors are not allowed in the firmware")
ASSERT(__bss_end <= __stack_bottom, "the variables overlap the 512-byte stack at the top of RAM")
