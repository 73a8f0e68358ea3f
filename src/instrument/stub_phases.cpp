// Temporary phases until the instrument lands.
#include "runtime/phases.h"
void zqinit() {}
void zqraytrace() {}
void zqsave(std::FILE*) {}
void zqfinally() {}
