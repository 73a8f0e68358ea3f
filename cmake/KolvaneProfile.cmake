# Profile-guided optimisation of the optimised build. A first build of the program, with
# counters, runs the default instrument; the libraries and the program are then compiled
# with what it counted, so that the per-ray path is laid out and inlined for the rays it
# carries. The results stay those of the ordinary build: a profile moves and copies code,
# it changes no arithmetic.
#
#   KOLVANE_PROFILE_DIR     set in the first (counting) build: where its runs write counts
#   kolvane_profiled(tgt)   the flags of either stage for a target of src/
include_guard(GLOBAL)

set(KOLVANE_PROFILE_DIR "" CACHE PATH
    "Internal: the counting build of the profiled build writes its counts here")
mark_as_advanced(KOLVANE_PROFILE_DIR)

set(KOLVANE_PROFILE_MODE none)
if(KOLVANE_PROFILE_DIR)
  set(KOLVANE_PROFILE_MODE generate)
elseif(KOLVANE_PGO AND KOLVANE_USE_LTO)
  set(KOLVANE_PROFILE_MODE use)
endif()
message(STATUS "Kolvane profile-guided optimisation: ${KOLVANE_PROFILE_MODE}")

# Both stages name each object's counts by its path below its own build directory, so the
# counting build's files are found by the objects of this one.
if(KOLVANE_PROFILE_MODE STREQUAL "generate")
  # The counted run traces on several threads: their counts must not tear.
  set(KOLVANE_PROFILE_FLAGS "-fprofile-generate=${KOLVANE_PROFILE_DIR}"
      "-fprofile-prefix-path=${CMAKE_BINARY_DIR}" -fprofile-update=prefer-atomic)
  set(KOLVANE_PROFILE_LINK_FLAGS "-fprofile-generate=${KOLVANE_PROFILE_DIR}"
      -fprofile-update=prefer-atomic)
elseif(KOLVANE_PROFILE_MODE STREQUAL "use")
  include(ExternalProject)
  set(counting_build "${CMAKE_BINARY_DIR}/profile/build")
  set(counts "${CMAKE_BINARY_DIR}/profile/counts")
  set(KOLVANE_PROFILE_STAMP "${CMAKE_BINARY_DIR}/profile/counted.stamp")
  ExternalProject_Add(kolvane_counting
    SOURCE_DIR "${PROJECT_SOURCE_DIR}"
    BINARY_DIR "${counting_build}"
    CMAKE_ARGS
      "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
      "-DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}"
      "-DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}"
      "-DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}"
      "-DKOLVANE_PROFILE_DIR=${counts}"
      -DKOLVANE_PGO=OFF -DKOLVANE_TESTS=OFF -DKOLVANE_BENCH=OFF
      "-DKOLVANE_LTO=${KOLVANE_LTO}" "-DKOLVANE_MPI=${KOLVANE_MPI}"
    BUILD_COMMAND "${CMAKE_COMMAND}" --build "${counting_build}" --target kolvane
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS "${counting_build}/src/kolvane"
    INSTALL_COMMAND "")
  # Counts accumulate over runs: each profile starts afresh.
  add_custom_command(OUTPUT "${KOLVANE_PROFILE_STAMP}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${counts}" "${CMAKE_BINARY_DIR}/profile/run"
    COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=${counting_build}/src/kolvane"
            "-DOUT=${CMAKE_BINARY_DIR}/profile" -P "${PROJECT_SOURCE_DIR}/cmake/profile_run.cmake"
    COMMAND "${CMAKE_COMMAND}" -E touch "${KOLVANE_PROFILE_STAMP}"
    DEPENDS "${counting_build}/src/kolvane" "${PROJECT_SOURCE_DIR}/cmake/profile_run.cmake"
    COMMENT "Counting a run of the default instrument for the optimised build"
    VERBATIM)
  add_custom_target(kolvane_profile DEPENDS "${KOLVANE_PROFILE_STAMP}")
  add_dependencies(kolvane_profile kolvane_counting)
  # Code the run never reached keeps the ordinary optimisation. The flow analysis behind
  # -Wmaybe-uninitialized changes with the inlining a profile brings and reports paths
  # the ordinary build proves impossible; the ordinary build keeps the warning.
  set(KOLVANE_PROFILE_FLAGS "-fprofile-use=${counts}" "-fprofile-prefix-path=${CMAKE_BINARY_DIR}"
      -fprofile-partial-training -Wno-missing-profile -Wno-maybe-uninitialized)
  set(KOLVANE_PROFILE_LINK_FLAGS "-fprofile-use=${counts}" -fprofile-partial-training)
endif()

function(kolvane_profiled target)
  if(KOLVANE_PROFILE_MODE STREQUAL "none")
    return()
  endif()
  target_compile_options(${target} PRIVATE ${KOLVANE_PROFILE_FLAGS})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE ${KOLVANE_PROFILE_LINK_FLAGS})
  endif()
  if(KOLVANE_PROFILE_MODE STREQUAL "use")
    # A new profile recompiles every object that reads it.
    get_target_property(srcs ${target} SOURCES)
    set_property(SOURCE ${srcs} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS
                 "${KOLVANE_PROFILE_STAMP}")
    add_dependencies(${target} kolvane_profile)
    # A compiler cache keys on the counts' usual place, not on this one.
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER "")
  endif()
endfunction()
