// main.cpp: process entry; the run lives in ondrix_main.
#include "runtime/run.h"

int main(int argc, char* argv[]) {
  return ondrix_main(argc, argv);
}
