// main.cpp: the program, a client of the simulator library: the processes of an MPI
// launch, then the run of its command line (prompts, signal handlers, files).
#include "instrument/simulation.h"
#include "runtime/messages.h"
#include "runtime/ranks.h"

int main(int argc, char* argv[]) {
  ondrix::runtime::ranks_init(&argc, &argv);
  ondrix::instrument::Simulation simulation =
      ondrix::instrument::Simulation::command_line(argc, argv);
  try {
    return simulation.run().status;
  } catch (const ondrix::Exit& e) {
    ondrix::zq_exit(e.status());
  }
}
