// main: the image's start-up steps, then its loop body, forever.
#include "catalogue/image.h"
#include "platform/platform.h"

int main() {
    for (;;) {
        platform::loopPass();
    }
}
