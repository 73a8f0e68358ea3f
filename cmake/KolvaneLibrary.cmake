# One static library per subsystem folder; sources are the folder's .cpp files. Each
# links only the libraries below it, so plain static libraries link in dependency order:
# runtime < output < tables < geometry < monitors, sqw < instrument < the program.
function(kolvane_library name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC kolvane_warnings ${ARGN})
  if(KOLVANE_USE_LTO)
    target_compile_options(${name} PRIVATE ${KOLVANE_LTO_FLAGS})
  endif()
  kolvane_profiled(${name})
  if(NOT name IN_LIST KOLVANE_LAX_LIBS)
    target_link_libraries(${name} PRIVATE kolvane_strict_warnings)
  endif()
endfunction()
