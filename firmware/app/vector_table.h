// The image's interrupt vector table.
#pragma once

#include <cstdint>

using Handler = void (*)();

// One word of the table: a handler address, or (word 0) the initial stack pointer.
union VectorEntry {
    Handler handler;
    const void* address;
};
static_assert(sizeof(VectorEntry) == sizeof(uintptr_t));

inline constexpr int kVectorWords = 48;
inline constexpr int kFirstInterruptLine = 16;

extern "C" const VectorEntry interruptVectors[kVectorWords];

// Loops forever; every processor exception and interrupt line without a handler of its own.
extern "C" void Default_Handler();
