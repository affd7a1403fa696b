# Helpers that keep every unit's CMakeLists.txt to a few lines.

# clang before 19 announces the C++20 concepts level as 201907, and libstdc++ 12 then hides
# <expected>; clang 16 implements everything that header needs (conditionally trivial special
# members included), so the level is announced as the standard gives it. Carried by every
# library, so that a consumer built with clang gets it too.
set(VMQ_CLANG_CONCEPTS_FIX
    "$<$<AND:$<COMPILE_LANG_AND_ID:CXX,Clang>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,19>>:-Wno-builtin-macro-redefined;-U__cpp_concepts;-D__cpp_concepts=202002L>")

# What ships (the libraries and the programs) is hardened as Debian builds its packages: libc
# calls checked where the optimiser knows the buffer's size, except under the sanitizers, which
# check in their place; and every symbol bound at start, so that the relocations can be made
# read-only (PIE is GCC's default).
if(NOT VMQ_SANITIZE AND NOT VMQ_TSAN AND NOT VMQ_FUZZ)
  set(VMQ_FORTIFY "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>")
endif()
set(VMQ_LINK_HARDENING LINKER:-z,relro LINKER:-z,now)

# vmq_system_library(<module>): the system library of a pkg-config module, linked shared as
# Debian ships it, as the imported target PkgConfig::vmq_<module> (characters other than
# letters, digits and "_" become "_"). The installed CMake package and velmora-quorbit.pc name
# the same modules again, so that the consumer's machine supplies them.
function(vmq_system_library module)
  string(MAKE_C_IDENTIFIER "vmq_${module}" prefix)
  if(NOT TARGET PkgConfig::${prefix})
    pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET GLOBAL ${module})
    set_property(GLOBAL PROPERTY VMQ_SYSTEM_MODULE_${prefix} ${module})
  endif()
endfunction()

# vmq_library(NAME <target> SOURCES ... [HEADERS ...] [DEPS ...] [PRIVATE_DEPS ...] [INTERNAL])
# Headers are included as "unit/file.h" relative to src/. HEADERS (relative to the unit's
# folder) are the public ones: installed, with their includes of each other mapped below the
# project's folder (velmora-quorbit/unit/file.h). An INTERNAL library serves a program of its
# unit and is not installed.
function(vmq_library)
  cmake_parse_arguments(A "INTERNAL" "NAME" "SOURCES;HEADERS;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${A_NAME} STATIC ${A_SOURCES})
  vmq_library_interface(${A_NAME} PUBLIC)
  # One section per function and object, so that a program linked with --gc-sections (jobgauge)
  # carries only the code it can reach, not every object a call pulls in.
  target_compile_options(${A_NAME} PRIVATE ${VMQ_WARNINGS} -ffunction-sections -fdata-sections)
  target_compile_definitions(${A_NAME} PRIVATE ${VMQ_FORTIFY})
  target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  if(A_HEADERS AND A_INTERNAL)
    message(FATAL_ERROR "vmq_library(${A_NAME}): an INTERNAL library has no public headers")
  endif()
  if(NOT A_INTERNAL)
    vmq_public_headers(${A_NAME} ${A_HEADERS})
  endif()
endfunction()

# vmq_library_interface(<target> PUBLIC|INTERFACE): what every library hands its users: the
# include folder, C++23 and clang's concepts level.
function(vmq_library_interface target scope)
  target_include_directories(${target} ${scope}
    $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/src>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${target} ${scope} cxx_std_23)
  target_compile_options(${target} ${scope} "${VMQ_CLANG_CONCEPTS_FIX}")
endfunction()

# vmq_public_headers(<target> headers...): installs the library with these public headers.
function(vmq_public_headers target)
  file(RELATIVE_PATH unit ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(header IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "${target}: public header ${unit}/${header} does not exist")
    endif()
    set_property(GLOBAL APPEND PROPERTY VMQ_PUBLIC_HEADERS ${unit}/${header})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VMQ_INSTALLED_LIBRARIES ${target})
endfunction()

# vmq_program(NAME <program> SOURCES ... [DEPS ...]): built into build/bin, installed into <prefix>/bin.
function(vmq_program)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE ${VMQ_WARNINGS})
  target_compile_definitions(${A_NAME} PRIVATE ${VMQ_FORTIFY})
  target_link_options(${A_NAME} PRIVATE ${VMQ_LINK_HARDENING})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS})
  # Benchmark programs are built the same way but are not part of the installation.
  if(NOT CMAKE_CURRENT_SOURCE_DIR MATCHES "/bench(/|$)")
    install(TARGETS ${A_NAME} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
    set_property(GLOBAL APPEND PROPERTY VMQ_PROGRAMS ${A_NAME})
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
