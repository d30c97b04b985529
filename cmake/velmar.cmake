# Compiler flags shared by every target, and the helpers that add a daemon
# and build test copies of it with other fixed paths.
include(CheckPIESupported)
check_pie_supported()

add_library(velmar_flags INTERFACE)
target_compile_options(velmar_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Wformat=2
  $<$<BOOL:${VELMAR_WERROR}>:-Werror>
  -fstack-protector-strong
  # Keeps the switches in the binary, where the hardening check reads them.
  -frecord-gcc-switches
  # clang's default DWARF 5 is more than Debian 12's valgrind (baro.memcheck) reads.
  $<$<COMPILE_LANG_AND_ID:CXX,Clang>:-gdwarf-4> $<$<COMPILE_LANG_AND_ID:C,Clang>:-gdwarf-4>)
if(VELMAR_SANITIZE)
  target_compile_options(velmar_flags INTERFACE
    -fsanitize=${VELMAR_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(velmar_flags INTERFACE -fsanitize=${VELMAR_SANITIZE})
else()
  # Fortified calls need optimisation and clash with the sanitizers' interceptors.
  target_compile_definitions(velmar_flags INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()
target_link_options(velmar_flags INTERFACE
  -Wl,-z,relro -Wl,-z,now -Wl,--as-needed)
if(VELMAR_FUZZ)
  # Coverage for libFuzzer in everything a harness links.
  target_compile_options(velmar_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()

# Shared libraries are linked with every symbol resolved, except under
# clang's sanitizers, whose runtime only the executable carries.
if(VELMAR_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(VELMAR_NO_UNDEFINED "")
else()
  set(VELMAR_NO_UNDEFINED -Wl,--no-undefined)
endif()

# The daemons link the C library only: no C++ runtime, exceptions or RTTI.
add_library(velmar_daemon_flags INTERFACE)
target_link_libraries(velmar_daemon_flags INTERFACE velmar_flags)
target_compile_options(velmar_daemon_flags INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)

# velmar_add_program(<name> SOURCES <src>... [LIBRARIES <lib>...]
#                    [SETTINGS NAME=VALUE...] NEEDED "<lib>...")
# Adds a daemon, installs it (install component <name>) and checks its
# hardening, that its NEEDED entries are exactly NEEDED and that it carries
# no large initialised data (a sanitizer's own aside). SETTINGS are its fixed paths with their
# defaults, given to the compiler as string macros; velmar_add_test_copy()
# builds the same sources with some of them replaced.
function(velmar_add_program name)
  cmake_parse_arguments(ARG "" "NEEDED" "SOURCES;LIBRARIES;SETTINGS" ${ARGN})
  list(TRANSFORM ARG_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/"
       REGEX "^[^/]")
  # Each setting is a cache variable, so that an image build can move a path
  # with -D<NAME>=...; the values given here are the defaults.
  set(settings "")
  foreach(setting IN LISTS ARG_SETTINGS)
    string(REGEX REPLACE "=.*" "" key "${setting}")
    string(REGEX REPLACE "^[^=]*=" "" value "${setting}")
    set(${key} "${value}" CACHE STRING "Fixed path of ${name}")
    list(APPEND settings "${key}=${${key}}")
  endforeach()
  _velmar_program_target(${name} "${ARG_SOURCES}" "${ARG_LIBRARIES}" "${settings}")
  set_target_properties(${name} PROPERTIES
    VELMAR_SOURCES "${ARG_SOURCES}"
    VELMAR_LIBRARIES "${ARG_LIBRARIES}"
    VELMAR_SETTINGS "${settings}")
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT ${name})
  set(data "")
  if(NOT VELMAR_SANITIZE)
    set(data --max-data 1024)
  endif()
  velmar_check_elf(${name} --pie --needed "${ARG_NEEDED}" ${data})
endfunction()

# velmar_add_test_copy(<program> <copy> SETTINGS NAME=VALUE...)
# Builds <copy> from <program>'s sources with the given settings in place of
# the program's own; settings not named keep the program's values. Never installed.
function(velmar_add_test_copy program copy)
  cmake_parse_arguments(ARG "" "" "SETTINGS" ${ARGN})
  get_target_property(sources ${program} VELMAR_SOURCES)
  get_target_property(libraries ${program} VELMAR_LIBRARIES)
  get_target_property(settings ${program} VELMAR_SETTINGS)
  set(merged ${ARG_SETTINGS})
  foreach(setting IN LISTS settings)
    string(REGEX REPLACE "=.*" "" key "${setting}")
    if(NOT "${ARG_SETTINGS}" MATCHES "(^|;)${key}=")
      list(APPEND merged "${setting}")
    endif()
  endforeach()
  _velmar_program_target(${copy} "${sources}" "${libraries}" "${merged}")
endfunction()

function(_velmar_program_target name sources libraries settings)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE velmar_daemon_flags ${libraries})
  foreach(setting IN LISTS settings)
    string(REGEX REPLACE "=.*" "" key "${setting}")
    string(REGEX REPLACE "^[^=]*=" "" value "${setting}")
    target_compile_definitions(${name} PRIVATE "${key}=\"${value}\"")
  endforeach()
endfunction()

set(VELMAR_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE PATH
    "Where systemd units are installed, relative to the prefix")

# velmar_add_unit(<unit>.in PROGRAM <target> [COMPONENT <component>]
#                 [VERIFY_AS <unit name>])
# Installs the unit, in install component <component> (default <target>),
# with @SBINDIR@ and @LIBEXECDIR@ replaced by the installed sbin and libexec
# directories,
# and adds a test that runs `systemd-analyze verify` (with no man page
# lookup of the Documentation= lines) on a copy whose
# @SBINDIR@ is the build directory of <target> and whose @LIBEXECDIR@ is the
# caller's build directory, where it configures the scripts that the unit
# runs (verify wants the program to exist). VERIFY_AS names that copy, e.g.
# an instance of a template unit.
function(velmar_add_unit template)
  cmake_parse_arguments(ARG "" "PROGRAM;COMPONENT;VERIFY_AS" "" ${ARGN})
  get_filename_component(unit ${template} NAME_WLE)
  if(NOT ARG_VERIFY_AS)
    set(ARG_VERIFY_AS ${unit})
  endif()
  if(NOT ARG_COMPONENT)
    set(ARG_COMPONENT ${ARG_PROGRAM})
  endif()
  set(SBINDIR ${CMAKE_INSTALL_FULL_SBINDIR})
  set(LIBEXECDIR ${CMAKE_INSTALL_FULL_LIBEXECDIR})
  configure_file(${template} ${CMAKE_CURRENT_BINARY_DIR}/${unit} @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${unit}
          DESTINATION ${VELMAR_SYSTEMD_UNIT_DIR} COMPONENT ${ARG_COMPONENT})
  if(VELMAR_BUILD_TESTS)
    file(READ ${template} content)
    set(SBINDIR "$<TARGET_FILE_DIR:${ARG_PROGRAM}>")
    set(LIBEXECDIR ${CMAKE_CURRENT_BINARY_DIR})
    string(CONFIGURE "${content}" content @ONLY)
    set(copy ${CMAKE_CURRENT_BINARY_DIR}/unit-check/${ARG_VERIFY_AS})
    file(GENERATE OUTPUT ${copy} CONTENT "${content}")
    velmar_add_tool_test(NAME unit.${ARG_VERIFY_AS} TOOL systemd-analyze
                         COMMAND ${VELMAR_SYSTEMD_ANALYZE} verify --man=no ${copy})
    set_tests_properties(unit.${ARG_VERIFY_AS} PROPERTIES
      FAIL_REGULAR_EXPRESSION "[Ww]arning|[Ee]rror|not found|Unknown")
  endif()
endfunction()

# velmar_check_elf(<target> [check-elf.sh options...])
# Adds a test that checks the built file's hardening and linkage; fortified
# calls are checked where the build fortifies them (g++, optimised, no sanitizer).
function(velmar_check_elf target)
  if(NOT VELMAR_BUILD_TESTS)
    return()
  endif()
  set(fortify "")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT VELMAR_SANITIZE
     AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(fortify --fortify)
  endif()
  add_test(NAME elf.${target}
    COMMAND ${PROJECT_SOURCE_DIR}/testsupport/elfcheck/check-elf.sh ${fortify} ${ARGN}
            $<TARGET_FILE:${target}>)
endfunction()

# velmar_add_measure(<name> COMMAND <command>... [DEPENDS <target>...])
# A measurement of speed or memory: a target that builds what it needs and
# runs <command> on the terminal (cmake --build <dir> --target <name>);
# never a test, whose times a loaded machine would spoil.
function(velmar_add_measure name)
  cmake_parse_arguments(ARG "" "" "COMMAND;DEPENDS" ${ARGN})
  add_custom_target(${name} COMMAND ${ARG_COMMAND} DEPENDS ${ARG_DEPENDS} USES_TERMINAL VERBATIM)
endfunction()

# velmar_add_fuzzer(<name> SOURCES <src>... [LIBRARIES <lib>...] CORPUS <dir>)
# A libFuzzer harness, and a test that runs it for VELMAR_FUZZ_SECONDS from
# the seed corpus <dir> (kept in the repository; new inputs go to the build tree).
function(velmar_add_fuzzer name)
  if(NOT VELMAR_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE velmar_flags ${ARG_LIBRARIES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(found ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${found})
  add_test(NAME fuzz.${name}
    COMMAND ${name} -max_total_time=${VELMAR_FUZZ_SECONDS} -timeout=10
            -print_final_stats=1 ${found} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz)
endfunction()

# velmar_add_man(<page> COMPONENT <component>)
# Installs the mdoc page <page> (e.g. tool.1) into its section, and adds a
# test that fails on every finding of `mandoc -T lint` at warning level or above.
function(velmar_add_man page)
  cmake_parse_arguments(ARG "" "COMPONENT" "" ${ARGN})
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\." "" section "${name}")
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT ${ARG_COMPONENT})
  if(VELMAR_BUILD_TESTS)
    velmar_add_tool_test(NAME man.${name} TOOL mandoc
      COMMAND ${VELMAR_MANDOC} -T lint -W warning ${CMAKE_CURRENT_SOURCE_DIR}/${page})
    set_tests_properties(man.${name} PROPERTIES FAIL_REGULAR_EXPRESSION "mandoc: ")
  endif()
endfunction()
