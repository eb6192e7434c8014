// The launcher takes no options: its own arguments are ignored.
#include "launcher/launcher.h"

int main() { return korvan::launcher::runLauncher(); }
