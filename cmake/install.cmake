# Installation and packaging.
#
# Components of an ordinary installation (cmake --install build --prefix DIR):
#   runtime  the programs, in DIR/bin
#   man      their man pages, in DIR/share/man/man1
#   dev      the static libraries (without debug information), the public headers in
#            DIR/include/velmora-quorbit, the CMake package and velmora-quorbit.pc
# The Debian packages (cpack -G DEB in the build folder) are installed below
# CPACK_PACKAGING_INSTALL_PREFIX, the installation root; two more components, left out of an
# ordinary installation, put the system's entry points beside it:
#   deb_runtime  /usr/bin links to the programs, the man pages in /usr/share/man/man1, vmqadmin's
#                bash completion in /usr/share/bash-completion/completions
#   deb_dev      find_package and pkg-config files on the system's search paths
include(CMakePackageConfigHelpers)

set(VMQ_PACKAGE_ROOT /opt/velmora-quorbit)

get_property(vmq_installed_libraries GLOBAL PROPERTY VMQ_INSTALLED_LIBRARIES)
get_property(vmq_public_headers GLOBAL PROPERTY VMQ_PUBLIC_HEADERS)
get_property(vmq_programs GLOBAL PROPERTY VMQ_PROGRAMS)

# --- Public headers -------------------------------------------------------------------------
# The sources include each other as "unit/file.h". The installed copies include each other as
# <velmora-quorbit/unit/file.h>, so that a consumer's own util/error.h can never stand in for
# ours; consumers write #include <velmora-quorbit/config/runtime/run.h>. The copies are made at build
# time into build/include, and the build fails when a public header includes one that is not.
file(GLOB vmq_unit_dirs LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/*)
set(vmq_unit_roots)
foreach(dir IN LISTS vmq_unit_dirs)
  if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${dir})
    list(APPEND vmq_unit_roots ${dir})
  endif()
endforeach()
set(vmq_header_list ${CMAKE_BINARY_DIR}/public_headers.txt)
list(JOIN vmq_public_headers "\n" vmq_header_lines)
file(CONFIGURE OUTPUT ${vmq_header_list} CONTENT "${vmq_header_lines}\n")
set(vmq_mapped_headers)
set(vmq_source_headers)
foreach(header IN LISTS vmq_public_headers)
  list(APPEND vmq_mapped_headers ${CMAKE_BINARY_DIR}/include/velmora-quorbit/${header})
  list(APPEND vmq_source_headers ${CMAKE_SOURCE_DIR}/src/${header})
endforeach()
list(JOIN vmq_unit_roots "," vmq_unit_pattern)
add_custom_command(
  OUTPUT ${vmq_mapped_headers}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}/src
          -DOUTPUT_DIR=${CMAKE_BINARY_DIR}/include/velmora-quorbit -DHEADER_LIST=${vmq_header_list}
          "-DUNITS=${vmq_unit_pattern}" -P ${CMAKE_SOURCE_DIR}/cmake/map_includes.cmake
  DEPENDS ${vmq_source_headers} ${vmq_header_list} ${CMAKE_SOURCE_DIR}/cmake/map_includes.cmake
  COMMENT "Mapping the includes of the public headers"
  VERBATIM)
add_custom_target(vmq_public_headers ALL DEPENDS ${vmq_mapped_headers})
foreach(header IN LISTS vmq_public_headers)
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${CMAKE_BINARY_DIR}/include/velmora-quorbit/${header}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmora-quorbit/${dir} COMPONENT dev)
endforeach()

# --- Libraries ------------------------------------------------------------------------------
install(TARGETS ${vmq_installed_libraries} EXPORT VelmoraQuorbitTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The archives keep their symbols but not their debug information, which is most of their size
# in a RelWithDebInfo or Debug build, nor the compiler's version strings (.comment), as Debian
# strips its own.
set(vmq_archives)
foreach(lib IN LISTS vmq_installed_libraries)
  get_target_property(kind ${lib} TYPE)
  if(kind STREQUAL "STATIC_LIBRARY")
    list(APPEND vmq_archives lib${lib}.a)
  endif()
endforeach()
install(CODE "
  foreach(archive IN ITEMS ${vmq_archives})
    set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/\${archive}\")
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment --enable-deterministic-archives
                            \"\${path}\"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"Unable to strip the debug information of \${path}\")
    endif()
  endforeach()" COMPONENT dev)

# What the installed libraries link, for the CMake package and the pkg-config file: every vmq
# library in link order (users before what they use), the pkg-config modules, and the plain
# system libraries. The modules are looked up again on the consumer's machine: the package holds
# no path of this one. Public modules are those whose headers ours include (their compile flags
# are needed too); private ones are only linked.
function(vmq_visit target)
  get_property(seen GLOBAL PROPERTY VMQ_VISITED_${target})
  if(seen)
    return()
  endif()
  set_property(GLOBAL PROPERTY VMQ_VISITED_${target} TRUE)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    get_target_property(deps ${target} INTERFACE_LINK_LIBRARIES)
    set(public_deps ${deps})
  else()
    get_target_property(deps ${target} LINK_LIBRARIES)
    get_target_property(public_deps ${target} INTERFACE_LINK_LIBRARIES)
  endif()
  foreach(dep IN LISTS deps)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
    if(dep MATCHES "^vmq_" AND TARGET ${dep})
      vmq_visit(${dep})
    elseif(dep MATCHES "^PkgConfig::(.*)$")
      get_property(module GLOBAL PROPERTY VMQ_SYSTEM_MODULE_${CMAKE_MATCH_1})
      if(dep IN_LIST public_deps)
        set_property(GLOBAL APPEND PROPERTY VMQ_PUBLIC_MODULES ${module})
      else()
        set_property(GLOBAL APPEND PROPERTY VMQ_PRIVATE_MODULES ${module})
      endif()
    elseif(dep STREQUAL "nlohmann_json::nlohmann_json")
      set_property(GLOBAL APPEND PROPERTY VMQ_PUBLIC_MODULES nlohmann_json)
    elseif(dep STREQUAL "Threads::Threads")
      set_property(GLOBAL APPEND PROPERTY VMQ_PLAIN_LIBRARIES -pthread)
    elseif(dep)
      set_property(GLOBAL APPEND PROPERTY VMQ_PLAIN_LIBRARIES -l${dep})
    endif()
  endforeach()
  if(NOT kind STREQUAL "INTERFACE_LIBRARY")
    set_property(GLOBAL APPEND PROPERTY VMQ_LINK_ORDER ${target})
  endif()
endfunction()
foreach(lib IN LISTS vmq_installed_libraries)
  vmq_visit(${lib})
endforeach()
foreach(name LINK_ORDER PUBLIC_MODULES PRIVATE_MODULES PLAIN_LIBRARIES)
  get_property(value GLOBAL PROPERTY VMQ_${name})
  list(REMOVE_DUPLICATES value)
  string(TOLOWER ${name} var)
  set(vmq_${var} ${value})
endforeach()
list(REVERSE vmq_link_order)  # visited after what they use; users come first on a link line
list(REMOVE_ITEM vmq_private_modules ${vmq_public_modules})

# --- CMake package --------------------------------------------------------------------------
set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/VelmoraQuorbit)
set(VMQ_PKG_MODULES ${vmq_public_modules} ${vmq_private_modules})
list(REMOVE_ITEM VMQ_PKG_MODULES nlohmann_json)  # a CMake package of its own
install(EXPORT VelmoraQuorbitTargets NAMESPACE VelmoraQuorbit:: DESTINATION ${cmake_dir} COMPONENT dev)
configure_package_config_file(cmake/VelmoraQuorbitConfig.cmake.in
  ${CMAKE_BINARY_DIR}/VelmoraQuorbitConfig.cmake INSTALL_DESTINATION ${cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VelmoraQuorbitConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VelmoraQuorbitConfig.cmake
              ${CMAKE_BINARY_DIR}/VelmoraQuorbitConfigVersion.cmake DESTINATION ${cmake_dir} COMPONENT dev)

# --- pkg-config -----------------------------------------------------------------------------
# The libraries are static, so the link line is the static one:
#   pkg-config --cflags --static --libs velmora-quorbit
# Modules whose headers ours include are Requires.private (for their compile flags); the others
# are plain -l flags in Libs.private, so that a static query does not ask for the -dev packages
# of their own dependencies, which are linked shared.
set(vmq_pc_libs)
foreach(lib IN LISTS vmq_link_order)
  string(APPEND vmq_pc_libs " -l${lib}")
endforeach()
set(vmq_pc_private_libs)
foreach(module IN LISTS vmq_private_modules)
  string(MAKE_C_IDENTIFIER "vmq_${module}" prefix)
  foreach(dir IN LISTS ${prefix}_LIBRARY_DIRS)
    if(NOT dir IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
      string(APPEND vmq_pc_private_libs " -L${dir}")
    endif()
  endforeach()
  foreach(lib IN LISTS ${prefix}_LIBRARIES)
    string(APPEND vmq_pc_private_libs " -l${lib}")
  endforeach()
endforeach()
foreach(flag IN LISTS vmq_plain_libraries)
  string(APPEND vmq_pc_private_libs " ${flag}")
endforeach()
list(JOIN vmq_public_modules " " vmq_pc_requires)
file(RELATIVE_PATH vmq_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" vmq_pc_to_prefix "${vmq_pc_to_prefix}")
function(vmq_pc_file out prefix)
  file(WRITE ${out}.in "\
prefix=${prefix}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: velmora-quorbit
Description: Velmora Quorbit server libraries: configuration, job launcher support and their foundation (static; C++23)
Version: ${PROJECT_VERSION}
Requires.private: ${vmq_pc_requires}
Cflags: -I\${includedir}
Libs: -L\${libdir}${vmq_pc_libs}
Libs.private:${vmq_pc_private_libs}
")
  configure_file(${out}.in ${out} COPYONLY)
endfunction()
vmq_pc_file(${CMAKE_BINARY_DIR}/pkgconfig/velmora-quorbit.pc "\${pcfiledir}/${vmq_pc_to_prefix}")
install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/velmora-quorbit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)

# --- Man pages ------------------------------------------------------------------------------
file(GLOB man_pages ${CMAKE_SOURCE_DIR}/man/*.1)
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT man)

# --- Debian packages ------------------------------------------------------------------------
# The programs stay in the installation root (they find it from their own path); /usr/bin
# links put them on PATH, and the man pages go where man looks, compressed as Debian keeps them.
# Both packages come from one source, velmora-quorbit, whose changelog (packaging/changelog)
# gives the version: its latest entry must be this one.
set(deb_dir ${CMAKE_BINARY_DIR}/deb)
set(deb_source velmora-quorbit)
set(deb_tools velmora-quorbit-tools)
set(deb_dev libvelmora-quorbit-dev)
set(deb_changelog ${CMAKE_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${deb_changelog})
file(STRINGS ${deb_changelog} deb_changelog_head LIMIT_COUNT 1)
string(REPLACE "." "\\." deb_version_pattern "${PROJECT_VERSION}")
if(NOT deb_changelog_head MATCHES "^${deb_source} \\(${deb_version_pattern}\\) ")
  message(FATAL_ERROR "packaging/changelog: the latest entry is not ${deb_source} (${PROJECT_VERSION}); "
                      "add an entry for this version at its top")
endif()

# vmq_deb_gzip(<source> <output>): <output> in the build folder is <source> compressed as Debian
# keeps documentation (gzip -9, no name or time stamp, so that the packages are reproducible).
set(deb_gzipped)
function(vmq_deb_gzip source output)
  get_filename_component(dir ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND gzip -9 -n -c ${source} > ${output}
    DEPENDS ${source})
  set(deb_gzipped ${deb_gzipped} ${output} PARENT_SCOPE)
endfunction()

set(deb_man_pages)
foreach(page IN LISTS man_pages)
  get_filename_component(name ${page} NAME)
  vmq_deb_gzip(${page} ${deb_dir}/man/${name}.gz)
  list(APPEND deb_man_pages ${deb_dir}/man/${name}.gz)
endforeach()
vmq_deb_gzip(${deb_changelog} ${deb_dir}/doc/changelog.gz)
add_custom_target(vmq_deb_gzipped ALL DEPENDS ${deb_gzipped})
install(FILES ${deb_man_pages} DESTINATION /usr/share/man/man1 COMPONENT deb_runtime EXCLUDE_FROM_ALL)
foreach(program IN LISTS vmq_programs)
  file(MAKE_DIRECTORY ${deb_dir}/bin)
  file(CREATE_LINK ${VMQ_PACKAGE_ROOT}/${CMAKE_INSTALL_BINDIR}/${program} ${deb_dir}/bin/${program} SYMBOLIC)
  install(FILES ${deb_dir}/bin/${program} DESTINATION /usr/bin COMPONENT deb_runtime EXCLUDE_FROM_ALL)
endforeach()
# vmqadmin's bash completion, which the build made from its tables (src/vmqadmin), where
# bash-completion looks for it.
get_property(vmq_bash_completion GLOBAL PROPERTY VMQ_BASH_COMPLETION)
install(FILES ${vmq_bash_completion} DESTINATION /usr/share/bash-completion/completions COMPONENT deb_runtime
        EXCLUDE_FROM_ALL)
# The packaged programs lose the compiler's version strings (.comment), as Debian strips its own;
# cpack then moves their debug information into the -dbgsym package.
install(CODE "
  foreach(program IN ITEMS ${vmq_programs})
    set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment \"\${path}\" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"Unable to remove the .comment section of \${path}\")
    endif()
  endforeach()" COMPONENT deb_runtime EXCLUDE_FROM_ALL)
# Each package's /usr/share/doc/<package> holds the copyright and the changelog; the tools
# package also carries lintian's overrides, each with its reason.
set(deb_docs ${CMAKE_SOURCE_DIR}/packaging/copyright ${deb_dir}/doc/changelog.gz)
install(FILES ${deb_docs} DESTINATION /usr/share/doc/${deb_tools} COMPONENT deb_runtime EXCLUDE_FROM_ALL)
install(FILES ${deb_docs} DESTINATION /usr/share/doc/${deb_dev} COMPONENT deb_dev EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${deb_tools}.lintian-overrides DESTINATION /usr/share/lintian/overrides
        RENAME ${deb_tools} COMPONENT deb_runtime EXCLUDE_FROM_ALL)
# find_package and pkg-config look in /usr/lib/<triplet>: the files there lead to the package
# in the installation root.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(deb_libdir /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(deb_libdir /usr/lib)
endif()
foreach(file VelmoraQuorbitConfig VelmoraQuorbitConfigVersion)
  file(WRITE ${deb_dir}/cmake/${file}.cmake
       "# The package lives in the installation root.\ninclude(\"${VMQ_PACKAGE_ROOT}/${cmake_dir}/${file}.cmake\")\n")
  install(FILES ${deb_dir}/cmake/${file}.cmake DESTINATION ${deb_libdir}/cmake/VelmoraQuorbit
          COMPONENT deb_dev EXCLUDE_FROM_ALL)
endforeach()
vmq_pc_file(${deb_dir}/pkgconfig/velmora-quorbit.pc ${VMQ_PACKAGE_ROOT})
install(FILES ${deb_dir}/pkgconfig/velmora-quorbit.pc DESTINATION ${deb_libdir}/pkgconfig
        COMPONENT deb_dev EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora-quorbit)
set(CPACK_PACKAGE_VENDOR "Velmora Quorbit")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${VMQ_PACKAGE_ROOT})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime deb_runtime dev deb_dev)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmora Quorbit developers <dev@velmora-quorbit.invalid>")
set(CPACK_DEBIAN_PACKAGE_SOURCE ${deb_source})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${deb_tools})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded by name (libcurl.so.4, which brings its OpenSSL) when the first request is
# due, so no program links it and dpkg-shlibdeps cannot find it: it is named here, at the first
# version that knows CURLOPT_PROTOCOLS_STR, which both clients set. The generated dependencies
# are added to it.
set(VMQ_DEBIAN_LIBCURL "libcurl4 (>= 7.85.0)")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${VMQ_DEBIAN_LIBCURL}")
# cpack indents each line of an extended description by one blank and turns an empty line into
# " .", as Debian writes them: the texts are written without the indent, in lines of at most 78
# characters.
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Velmora Quorbit job tools
The programs with which a Velmora Quorbit content-hosting server runs user
jobs: jobgauge, the job metrics agent; envshim, the environment shim; and
runstamp and streamstamp, which stamp every line of a job's output with the
time.

vmqadmin, the administrator's command, checks the server's configuration,
prepares an installation before its first start and generates sample files.

The programs are installed in /opt/velmora-quorbit, with links in /usr/bin.")
# The programs are stripped; their debug information goes into a -dbgsym package of its own,
# which cpack_dbgsym.cmake completes once cpack has built it.
set(CPACK_DEBIAN_TOOLS_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/cpack_dbgsym.cmake)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${deb_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# What find_package(VelmoraQuorbit) and the headers need on the consumer's machine, and the
# libcurl that the launcher client loads in the consumer's program (no header of ours includes
# libcurl's, and nothing links it).
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "pkgconf | pkg-config, nlohmann-json3-dev, libre2-dev, libssl-dev, libsodium-dev, liburiparser-dev, libcrypt-dev, ${VMQ_DEBIAN_LIBCURL}")
set(CPACK_DEBIAN_DEV_DESCRIPTION "Velmora Quorbit server libraries (development files)
The Velmora Quorbit server's configuration library, its job launcher support
and their shared foundation, as static C++23 libraries with their headers.

They are installed in /opt/velmora-quorbit; find_package(VelmoraQuorbit) and
pkg-config --static velmora-quorbit find them without extra paths.")
include(CPack)
cpack_add_component_group(tools)
cpack_add_component_group(dev)
cpack_add_component(runtime GROUP tools)
cpack_add_component(deb_runtime GROUP tools)
cpack_add_component(dev GROUP dev)
cpack_add_component(deb_dev GROUP dev)
