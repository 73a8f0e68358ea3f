// Temporary run frame until the command line lands.
#include "runtime/run.h"
#include "runtime/phases.h"
int ondrix_main(int, char*[]) { return 0; }
