// main: the image's start-up steps, then its loop body, forever (app/main_steps.h).
#include "app/main_steps.h"
#include "driver/korvanq1.h"
#include "platform/platform.h"

int main() {
    app::startUp(KORVANQ1);
    platform::mainLoopReached();

    for (;;) {
        app::loopBody(KORVANQ1);
        platform::loopPass();
    }
}
