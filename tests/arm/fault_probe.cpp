// A program that ends in a fault, for the runner's report of a firmware that faulted: main loads
// a word from an odd address, the processor takes HardFault, and the handler loops as an image's
// Default_Handler does.
#include <cstdint>

extern "C" char __stack_top[];
extern "C" void Reset_Handler();
extern "C" __attribute__((noinline, used)) void Default_Handler() {
    for (;;) {
    }
}

using Entry = void (*)();
extern "C" __attribute__((used, section(".rodata.interruptVectors"))) const Entry interruptVectors[48] = {
    reinterpret_cast<Entry>(__stack_top), &Reset_Handler, &Default_Handler, &Default_Handler};

// Outside the program's own variables, so that the compiler cannot see through the access.
extern "C" {
volatile uint32_t* volatile faultAddress;
}

int main() {
    faultAddress = reinterpret_cast<volatile uint32_t*>(0x20000101u);
    return static_cast<int>(*faultAddress);
}
