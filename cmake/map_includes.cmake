# cmake -DSOURCE_DIR=src -DOUTPUT_DIR=build/include/velmora-quorbit -DHEADER_LIST=FILE
#       -DUNITS=util,config,... -P map_includes.cmake
# Copies the public headers named in HEADER_LIST (one "unit/file.h" a line) from SOURCE_DIR to
# OUTPUT_DIR, with every #include "unit/..." of the project turned into
# #include <velmora-quorbit/unit/...>. Fails when a public header includes a header of the
# project that is not public.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," "|" UNITS "${UNITS}")
file(STRINGS ${HEADER_LIST} headers)
foreach(header IN LISTS headers)
  file(READ ${SOURCE_DIR}/${header} text)
  string(REGEX MATCHALL "#[ \t]*include[ \t]*\"(${UNITS})/[^\"]+\"" includes "${text}")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE ".*\"([^\"]+)\"" "\\1" included "${include}")
    if(NOT included IN_LIST headers)
      message(FATAL_ERROR "The public header ${header} includes ${included}, which is not public "
                          "(add it to the HEADERS of its unit, or keep it out of ${header})")
    endif()
  endforeach()
  string(REGEX REPLACE "#([ \t]*)include([ \t]*)\"((${UNITS})/[^\"]+)\"" "#\\1include\\2<velmora-quorbit/\\3>"
         mapped "${text}")
  file(WRITE ${OUTPUT_DIR}/${header} "${mapped}")
endforeach()
