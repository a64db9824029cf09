# Debian's hardening flags, as dpkg-buildflags gives them with every hardening feature on
# (fortified functions, the strong stack protector, format checks, full RELRO, bind now),
# for every target of every build (position-independent executables are Debian's
# compiler's default already): the tests and the benchmarks run the very code the
# package ships. Optimisation and debugging stay the build type's; the sanitizer builds
# go without (fortification gets in the sanitizers' way).
option(ZELKO_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)
if(NOT ZELKO_HARDENING OR ZELKO_TSAN OR ZELKO_FUZZ)
  return()
endif()

find_program(ZELKO_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
set(zelko_hardening_compile)
set(zelko_hardening_link)
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${ZELKO_DPKG_BUILDFLAGS} --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  foreach(flag ${flags})
    # Only what hardens: not -g, -O2 or the file prefix map, which the build type and the
    # build folder decide.
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
      # Fortification needs an optimising build.
      list(APPEND zelko_hardening_compile "$<$<NOT:$<CONFIG:Debug>>:${flag}>")
    elseif(flag MATCHES "^-(fstack-protector|fstack-clash-protection|fcf-protection|Wformat|Werror=format-security)")
      list(APPEND zelko_hardening_compile ${flag})
    elseif(flag MATCHES "^-Wl,-z,")
      list(APPEND zelko_hardening_link ${flag})
    endif()
  endforeach()
endforeach()
add_compile_options(${zelko_hardening_compile})
add_link_options(${zelko_hardening_link})
message(STATUS "Hardening: ${zelko_hardening_compile} ${zelko_hardening_link}")
