# One static library per subsystem folder; sources are the folder's .cpp files.
function(kolvane_library name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT srcs)
    # A subsystem still without code: keep the target so that others can link it.
    set(srcs "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${srcs}" "")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC kolvane_warnings ${ARGN})
endfunction()

# All subsystem libraries in one rescanning link group: the run frame (runtime)
# calls the instrument's phases and the description-file writers above it.
set(KOLVANE_ALL_LIBS
    "$<LINK_GROUP:RESCAN,instrument,sqw,monitors,geometry,tables,output,runtime>"
    m)
