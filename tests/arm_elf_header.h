// The ELF header of a little-endian 32-bit ARM executable, for the tests that build small ELF
// files by hand; each places its program and section headers itself.
#pragma once

#include <elf.h>

#include <cstring>

inline Elf32_Ehdr armExecutableHeader(Elf32_Addr entry, Elf32_Off programHeaders, Elf32_Half programHeaderCount,
                                      Elf32_Off sectionHeaders, Elf32_Half sectionHeaderCount) {
    Elf32_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS32;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_ARM;
    eh.e_version = EV_CURRENT;
    eh.e_entry = entry;
    eh.e_phoff = programHeaders;
    eh.e_shoff = sectionHeaders;
    eh.e_ehsize = sizeof(Elf32_Ehdr);
    eh.e_phentsize = sizeof(Elf32_Phdr);
    eh.e_phnum = programHeaderCount;
    eh.e_shentsize = sizeof(Elf32_Shdr);
    eh.e_shnum = sectionHeaderCount;
    return eh;
}
