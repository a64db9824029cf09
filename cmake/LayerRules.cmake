# The layering and the one door to the operating system, enforced by the build.
#
# zelko_layer_rules(<target> <layer>) runs cmake/CheckIncludes.cmake over the target's
# sources, the header beside each and the headers it lists, before any of them
# compiles, and again whenever one of them changes. The build stops when a file
# includes a layer above <layer>, or, outside foundation/platform/, an operating-system
# header. One include root serves every layer, so without this check a header of a
# higher layer would still compile.

set(ZELKO_CHECK_INCLUDES ${CMAKE_CURRENT_LIST_DIR}/CheckIncludes.cmake)

function(zelko_layer_rules target layer)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(files)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.(h|cpp)$")
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE file)
      list(APPEND files ${file})
      # A module's header, also where only its .cpp is listed.
      cmake_path(REPLACE_EXTENSION file LAST_ONLY .h OUTPUT_VARIABLE header)
      if(EXISTS ${header})
        list(APPEND files ${header})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES files)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.includes.txt)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.includes.checked)
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${files}")
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DLAYER=${layer} -DFILES=${list_file} -DSTAMP=${stamp}
            -P ${ZELKO_CHECK_INCLUDES}
    DEPENDS ${files} ${list_file} ${ZELKO_CHECK_INCLUDES}
    COMMENT "Checking the includes of ${target}"
    VERBATIM)
  add_custom_target(${target}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}_includes)
endfunction()
