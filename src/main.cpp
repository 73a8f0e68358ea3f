// main.cpp: process entry: the run frame with the Kolvane instrument.
#include "instrument/instrument.h"
#include "runtime/phases.h"
#include "runtime/run.h"

int main(int argc, char* argv[]) {
  return ondrix_main(argc, argv, ondrix::instrument::phases());
}
