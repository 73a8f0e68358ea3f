# The run a profiled build is counted on: the default instrument as tools/run-default runs
# it (one thread per core, with its output files), its output kept out of the build's log. cmake -DPROGRAM=<counting kolvane> -DOUT=<dir> -P
execute_process(
  COMMAND "${PROGRAM}" --threads=0 -n 1e5 -s 1 -d "${OUT}/run" beam_wavelength_Angs=2
  OUTPUT_FILE "${OUT}/run.log" ERROR_FILE "${OUT}/run.log"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The counted run failed (${rc}); see ${OUT}/run.log")
endif()
