# Refuses includes that break the layering or open a second door to the operating system.
#
#   cmake -DROOT=<source folder> -DLAYER=<layer> -DFILES=<file listing paths> [-DSTAMP=<file>] -P CheckIncludes.cmake
#   cmake -DROOT=<source folder> -DLAYER=tree -P CheckIncludes.cmake
#
# A file of a layer may include its own layer and the layers below it, never tests/,
# bench/ or fuzz/. Outside foundation/platform/, tests/, bench/ and fuzz/ no file
# includes an operating-system header: the platform layer is the one door to the OS.
# "tree" checks every source file under ROOT, tests/<layer>/ as its layer (the OS rule
# does not bind tests), so that a file no target lists is held to the rules as well.
# STAMP, when given, is touched after a clean check, for the build to know it ran.

cmake_minimum_required(VERSION 3.25)

set(layers foundation log config collect transfer update shell gui app)

# POSIX and Linux headers, and the display server's: what foundation/platform/ wraps.
set(os_header_folders "sys|linux|asm|asm-generic|bits|gnu|net|netinet|netpacket|arpa|xcb|X11|security|systemd")
set(os_header_names
  aio cpio dirent dlfcn endian err error execinfo fcntl features fmtmsg fnmatch ftw glob grp
  iconv ifaddrs langinfo proxy libgen link malloc mntent monetary mqueue ndbm netdb nl_types paths
  poll pthread pty pwd regex resolv sched search semaphore shadow signal spawn strings
  stropts syslog sysexits tar termios ucontext ulimit unistd utime utmp utmpx wordexp)
list(JOIN os_header_names "|" os_header_alternatives)
set(os_header_regex "^((${os_header_folders})/.+|(${os_header_alternatives})\\.h)$")

set(problems)

# Checks one file, which may include `layer` and the layers below it.
function(check_file file layer)
  list(FIND layers ${layer} highest)
  cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${ROOT} OUTPUT_VARIABLE shown)
  set(test_code FALSE)
  if(shown MATCHES "^(tests|bench|fuzz)/")
    set(test_code TRUE)
  endif()
  set(os_door FALSE)
  if(test_code OR shown MATCHES "^foundation/platform/")
    set(os_door TRUE)
  endif()
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" header "${line}")
    set(reason)
    if(header MATCHES "^([A-Za-z_]+)/")
      set(folder ${CMAKE_MATCH_1})
      list(FIND layers ${folder} index)
      if(index GREATER highest)
        set(reason "layer ${layer} may not use layer ${folder} above it")
      elseif(NOT test_code AND folder MATCHES "^(tests|bench|fuzz)$")
        set(reason "program code may not use ${folder}/")
      endif()
    endif()
    if(NOT os_door AND header MATCHES "${os_header_regex}")
      set(reason "only foundation/platform/ talks to the operating system")
    endif()
    if(reason)
      list(APPEND problems "${shown}: #include ${header}: ${reason}")
    endif()
  endforeach()
  set(problems ${problems} PARENT_SCOPE)
endfunction()

if(NOT ROOT OR NOT LAYER)
  message(FATAL_ERROR "usage: cmake -DROOT=<folder> -DLAYER=<layer>|tree [-DFILES=<list>] [-DSTAMP=<file>] -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

if(LAYER STREQUAL "tree")
  file(GLOB_RECURSE candidates LIST_DIRECTORIES false RELATIVE ${ROOT} ${ROOT}/*.h ${ROOT}/*.cpp)
  foreach(relative IN LISTS candidates)
    # Build folders hold generated code (moc, resources), not ours.
    if(relative MATCHES "^(build[^/]*|\\.git)/")
      continue()
    endif()
    set(layer app)
    if(relative MATCHES "^(tests/)?([a-z]+)/")
      list(FIND layers ${CMAKE_MATCH_2} index)
      if(index GREATER_EQUAL 0)
        set(layer ${CMAKE_MATCH_2})
      endif()
    endif()
    check_file(${ROOT}/${relative} ${layer})
  endforeach()
else()
  list(FIND layers ${LAYER} index)
  if(index LESS 0)
    message(FATAL_ERROR "unknown layer ${LAYER}; the layers are: ${layers}")
  endif()
  file(READ ${FILES} files)
  foreach(file IN LISTS files)
    check_file(${file} ${LAYER})
  endforeach()
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Includes that break the rules:\n  ${text}\n")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
