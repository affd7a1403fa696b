# Run by cpack once it has built the packages (CPACK_POST_BUILD_SCRIPTS). cpack 3.25 writes the
# -dbgsym package's md5sums with the absolute paths of its staging folder, so that dpkg --verify
# cannot find a single file, and gives the package no /usr/share/doc entry. This rebuilds it as
# debhelper makes one: md5sums of the package's own paths, debug files not executable, and
# /usr/share/doc/<package>-dbgsym a link to the folder of the package it depends on.
foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package_file MATCHES "\\.ddeb$")
    continue()
  endif()
  set(tree ${package_file}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${package_file} ${tree}
                  RESULT_VARIABLE failed ERROR_VARIABLE error)
  if(failed)
    message(FATAL_ERROR "Unable to unpack ${package_file}: ${error}")
  endif()
  execute_process(COMMAND dpkg-deb --field ${package_file} Package
                  OUTPUT_VARIABLE package OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT package MATCHES "^(.+)-dbgsym$")
    message(FATAL_ERROR "${package_file} is not a -dbgsym package")
  endif()
  set(main_package ${CMAKE_MATCH_1})

  file(GLOB_RECURSE debug_files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/usr/*)
  list(SORT debug_files)
  set(md5sums)
  foreach(file IN LISTS debug_files)
    file(CHMOD ${tree}/${file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 ${tree}/${file} sum)
    string(APPEND md5sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE ${tree}/DEBIAN/md5sums "${md5sums}")
  file(MAKE_DIRECTORY ${tree}/usr/share/doc)
  file(CREATE_LINK ${main_package} ${tree}/usr/share/doc/${package} SYMBOLIC)

  # Built beside the package and renamed over it, so that a failure leaves no half-written file.
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build ${tree} ${package_file}.new
                  RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE error)
  if(failed)
    file(REMOVE ${package_file}.new)
    message(FATAL_ERROR "Unable to rebuild ${package_file}: ${error}")
  endif()
  file(RENAME ${package_file}.new ${package_file})
  file(REMOVE_RECURSE ${tree})
endforeach()
