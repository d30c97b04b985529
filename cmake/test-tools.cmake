# Programs that only some tests need, looked up once for the whole build.
# None of them is required to configure: a test that needs one names it here
# (velmar_test_tools for a test executable, velmar_add_tool_test for a plain
# command), and where it is missing the test is skipped and says which
# program it lacks. `scripts/install-deps.sh test` installs them all.
# The whole suite (scripts/test.sh) must skip nothing for want of one: it
# sets VELMAR_REQUIRE_TEST_TOOLS=1 in the environment, and a missing program
# then fails the configuration instead.
set(VELMAR_TEST_TOOLS strace systemd-analyze valgrind mandoc stubtest promtool)

# The cache variable that holds <tool>'s path (VELMAR_SYSTEMD_ANALYZE, ...).
function(_velmar_tool_var tool out)
  if(NOT tool IN_LIST VELMAR_TEST_TOOLS)
    message(FATAL_ERROR "${tool} is not in VELMAR_TEST_TOOLS (cmake/test-tools.cmake)")
  endif()
  string(MAKE_C_IDENTIFIER "VELMAR_${tool}" var)
  string(TOUPPER "${var}" var)
  set(${out} ${var} PARENT_SCOPE)
endfunction()

set(required "")
if("$ENV{VELMAR_REQUIRE_TEST_TOOLS}")
  set(required REQUIRED)
endif()
foreach(tool IN LISTS VELMAR_TEST_TOOLS)
  _velmar_tool_var(${tool} var)
  find_program(${var} ${tool} ${required})
endforeach()

# velmar_test_tools(<target> <tool>...)
# Gives the test executable <target> each tool's path as a string macro of
# the same name as its cache variable, "" where the tool is missing; a test
# that runs it starts with VELMAR_NEEDS_TOOL(<macro>, "<tool>")
# from <testsupport/tools.hpp>.
function(velmar_test_tools target)
  target_link_libraries(${target} PRIVATE testsupport::tools)
  foreach(tool IN LISTS ARGN)
    _velmar_tool_var(${tool} var)
    if(${var})
      target_compile_definitions(${target} PRIVATE "${var}=\"${${var}}\"")
    else()
      target_compile_definitions(${target} PRIVATE "${var}=\"\"")
    endif()
  endforeach()
endfunction()

# velmar_add_tool_test(NAME <name> TOOL <tool> COMMAND <command>...)
# add_test() of a command that runs <tool> (as ${VELMAR_<TOOL>}); where the
# tool is missing, a test of that name that is reported as skipped instead.
function(velmar_add_tool_test)
  cmake_parse_arguments(ARG "" "NAME;TOOL" "COMMAND" ${ARGN})
  _velmar_tool_var(${ARG_TOOL} var)
  if(${var})
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND})
  else()
    add_test(NAME ${ARG_NAME}
             COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${ARG_TOOL} is not installed")
    set_tests_properties(${ARG_NAME} PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: ")
  endif()
endfunction()

# velmar_add_test(NAME <name> NEEDS <need>... COMMAND <command>...)
# add_test() of a plain command (a script, a pytest run) that needs what a
# machine may lack: fuse, mount-namespace or root. It runs through
# velmar_needs, which reports the test as skipped with the reason where a
# need is not met, and fails it in the whole suite (VELMAR_REQUIRE_TEST_TOOLS).
# The first word of <command> is a program's path, or a name on PATH.
function(velmar_add_test)
  cmake_parse_arguments(ARG "" "NAME" "NEEDS;COMMAND" ${ARGN})
  if(NOT ARG_NEEDS OR NOT ARG_COMMAND)
    message(FATAL_ERROR "velmar_add_test(${ARG_NAME}): NEEDS and COMMAND are required")
  endif()
  add_test(NAME ${ARG_NAME} COMMAND velmar_needs ${ARG_NEEDS} -- ${ARG_COMMAND})
  set_tests_properties(${ARG_NAME} PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: ")
endfunction()
