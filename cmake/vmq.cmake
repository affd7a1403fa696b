# Helpers that keep every unit's CMakeLists.txt to a few lines.

# vmq_library(NAME <target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Headers are included as "unit/file.h" relative to src/.
function(vmq_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${A_NAME} STATIC ${A_SOURCES})
  target_include_directories(${A_NAME} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/src>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/velmora-quorbit>)
  # One section per function and object, so that a program linked with --gc-sections (jobgauge)
  # carries only the code it can reach, not every object a call pulls in.
  target_compile_options(${A_NAME} PRIVATE ${VMQ_WARNINGS} -ffunction-sections -fdata-sections)
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# vmq_program(NAME <program> SOURCES ... [DEPS ...]): built into build/bin, installed into <prefix>/bin.
function(vmq_program)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE ${VMQ_WARNINGS})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS})
  # Benchmark programs are built the same way but are not part of the installation.
  if(NOT CMAKE_CURRENT_SOURCE_DIR MATCHES "/bench(/|$)")
    install(TARGETS ${A_NAME} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()

# vmq_unit_subdirectories(): adds every folder of the current one that has a CMakeLists.txt,
# so that a unit's benchmarks or fuzz targets need no line in the parent.
function(vmq_unit_subdirectories)
  file(GLOB unit_dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir IN LISTS unit_dirs)
    if(EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# vmq_bench(NAME <program> SOURCES ... [DEPS ...]): a benchmark program in build/bench.
function(vmq_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE ${VMQ_WARNINGS})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS})
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# vmq_test(NAME <test> SOURCES ... [DEPS ...]): a GoogleTest binary registered with ctest.
function(vmq_test)
  if(NOT VMQ_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE ${VMQ_WARNINGS})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${A_NAME} PRIVATE
    VMQ_BIN_DIR="${CMAKE_BINARY_DIR}/bin" VMQ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${A_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
