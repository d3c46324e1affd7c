# morvane_unity_build(<target>...)
# Compiles each target's sources in batches of MORVANE_UNITY_BATCH_SIZE, one
# compiler run per batch: the coroutine, async and JSON headers and their
# templates are then parsed and instantiated once per batch instead of once
# per file. Sources with flags of their own stay apart (CMake's rule); with
# MORVANE_UNITY_BUILD off, every file still compiles alone.
function(morvane_unity_build)
  if(NOT MORVANE_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${ARGN} PROPERTIES
    UNITY_BUILD ON
    UNITY_BUILD_MODE BATCH
    UNITY_BUILD_BATCH_SIZE ${MORVANE_UNITY_BATCH_SIZE})
  # In a batch, GCC takes every source but the batch file for a header, and
  # warns of each coroutine frame there that holds a lambda or a file-local
  # type: harmless, as each source stays in exactly one batch.
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE
      $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-subobject-linkage>)
  endforeach()
endfunction()

# morvane_small_batches(<target>...): batches of eight for targets whose
# sources share file-local names (test fixtures, tables, constants), which
# the default batch would put side by side in one file.
function(morvane_small_batches)
  if(MORVANE_UNITY_BUILD)
    set_target_properties(${ARGN} PROPERTIES UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# morvane_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [PROCESS_PER_TEST])
# One GoogleTest executable, registered with CTest test by test; in the
# sanitizer build in MORVANE_SANITIZE_SHARDS shards instead, unless
# PROCESS_PER_TEST says its tests each set what a process reads once (the
# HTTPS client's trust roots: each test makes a CA of its own). Labels:
#   unit  - in-process tests (default)
#   child - tests that start real child processes
#   e2e   - the real program under Xvfb (not run in the sanitizer build)
function(morvane_add_test name)
  cmake_parse_arguments(T "PROCESS_PER_TEST" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT MORVANE_BUILD_TESTS)
    return()
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  set(sharded OFF)
  if(MORVANE_SANITIZE AND NOT T_PROCESS_PER_TEST)
    set(sharded ON)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/shard_children.cpp)
  endif()
  # The test files of a program share most of their headers and templates:
  # compiled in batches, they cost less than half as much.
  morvane_unity_build(${name})
  # The code under test keeps the build's optimisation. The test code's own
  # coroutines and matchers take half as long to compile at -O1 as at -O2,
  # and 0.7 of that again at -O0 without line tables. The address-checked
  # build keeps its line tables for its reports, and a long sweep, whose
  # loops are its own code, keeps -O1. A release build's tests are built so
  # too (GCC 12 at -O3 also takes the inlined string and vector copies of
  # tables for overlapping or uninitialized).
  if(MORVANE_SANITIZE)
    target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0>)
  elseif("long" IN_LIST T_LABELS)
    target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  else()
    target_compile_options(${name} PRIVATE "$<$<CONFIG:RelWithDebInfo,Release>:-O0;-g0>")
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  # The sanitizer build runs no long sweep: such a program is built there
  # only when named.
  if(MORVANE_SANITIZE AND "long" IN_LIST T_LABELS)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  if(sharded)
    # A sanitized process costs about 0.4 s to start and to check for leaks at
    # exit, more than most tests take: the program runs in a few shards, each
    # one process over its share of the tests, instead of a process a test.
    math(EXPR last "${MORVANE_SANITIZE_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}.shard${shard} COMMAND ${name})
      set_tests_properties(${name}.shard${shard} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 900
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${MORVANE_SANITIZE_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300)
  endif()
  if(NOT "e2e" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY MORVANE_UNIT_AND_CHILD_TESTS ${name})
  endif()
endfunction()

# morvane_unit_and_child_tests_target(): the target `unit_and_child_tests`,
# which builds what `ctest -LE e2e` runs and nothing more (no benchmarks, no
# fuzzers, no constant-time harnesses), for the sanitizer build.
function(morvane_unit_and_child_tests_target)
  get_property(tests GLOBAL PROPERTY MORVANE_UNIT_AND_CHILD_TESTS)
  if(tests)
    add_custom_target(unit_and_child_tests)
    add_dependencies(unit_and_child_tests ${tests})
  endif()
endfunction()

# morvane_static_import(<target> <archive> [DEPS ...])
# A Debian -dev package's static archive as an imported target, for libraries
# linked into the executable statically (see the top-level CMakeLists.txt).
function(morvane_static_import target archive)
  cmake_parse_arguments(S "" "" "DEPS" ${ARGN})
  if(TARGET ${target})
    return()
  endif()
  string(MAKE_C_IDENTIFIER "${archive}" var)
  find_library(MORVANE_ARCHIVE_${var} NAMES ${archive} REQUIRED)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${MORVANE_ARCHIVE_${var}}
    INTERFACE_LINK_LIBRARIES "${S_DEPS}")
endfunction()

# morvane_shared_import(<target> <library> [DEPS ...])
# The same for a Debian -dev package's shared library.
function(morvane_shared_import target library)
  cmake_parse_arguments(S "" "" "DEPS" ${ARGN})
  if(TARGET ${target})
    return()
  endif()
  string(MAKE_C_IDENTIFIER "${library}" var)
  find_library(MORVANE_LIBRARY_${var} NAMES ${library} REQUIRED)
  add_library(${target} SHARED IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${MORVANE_LIBRARY_${var}}
    INTERFACE_LINK_LIBRARIES "${S_DEPS}")
endfunction()

# morvane_clang_fuzzer(<target> <binary> COMPILER <clang++> OBJECTS <dir>
#   SOURCES ... [FLAGS ...] [INCLUDES ...] [DEPENDS ...] [LIBS ...] [COMMENT <text>])
# The libFuzzer program <binary> over SOURCES, the first of them its entry
# point: each source is compiled once into <dir>, after DEPENDS, and the
# program links the objects with LIBS. Fuzzers of one folder that give one
# <dir> (and so the same FLAGS and INCLUDES) share the objects.
function(morvane_clang_fuzzer target binary)
  cmake_parse_arguments(F "" "COMPILER;OBJECTS;COMMENT"
                        "SOURCES;FLAGS;INCLUDES;DEPENDS;LIBS" ${ARGN})
  if(MORVANE_WERROR)
    list(APPEND F_FLAGS -Werror)
  endif()
  set(includes)
  foreach(dir IN LISTS F_INCLUDES)
    list(APPEND includes -I${dir})
  endforeach()
  get_property(compiled GLOBAL PROPERTY MORVANE_FUZZ_OBJECTS)
  set(objects)
  foreach(source IN LISTS F_SOURCES)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${source})
    set(object ${F_OBJECTS}/${rel}.o)
    if(NOT object IN_LIST compiled)
      add_custom_command(OUTPUT ${object}
        COMMAND ${F_COMPILER} ${F_FLAGS} ${includes} -MD -MF ${object}.d -c ${source} -o ${object}
        DEPENDS ${source} ${F_DEPENDS}
        DEPFILE ${object}.d
        COMMENT "Compiling ${rel} for the fuzzers")
      list(APPEND compiled ${object})
    endif()
    list(APPEND objects ${object})
  endforeach()
  set_property(GLOBAL PROPERTY MORVANE_FUZZ_OBJECTS ${compiled})
  add_custom_command(OUTPUT ${binary}
    COMMAND ${F_COMPILER} ${F_FLAGS} ${objects} ${F_LIBS} -o ${binary}
    DEPENDS ${objects} ${F_DEPENDS}
    COMMENT "${F_COMMENT}")
  add_custom_target(${target} ALL DEPENDS ${binary})
endfunction()

# morvane_missing_tool(<what> [BUILD]): a tool that some tests need is
# missing, and they drop out of this build. Only scripts/setup --tests
# installs such tools, and only a configure for the tests (test hooks on, as
# scripts/test's) says so: one without them, such as scripts/run's, needs
# none. Under CI (.ci/run sets CI), where every tool was installed, it is an
# error instead. BUILD: a tool the build itself needs, which scripts/setup
# alone installs; every configure says so.
function(morvane_missing_tool what)
  if("BUILD" IN_LIST ARGN)
    set(text "${what} is missing (run scripts/setup)")
  elseif(MORVANE_BUILD_TESTS AND MORVANE_TEST_HOOKS)
    set(text "${what} is missing: the tests that need it are left out (run scripts/setup --tests)")
  else()
    return()
  endif()
  if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "")
    message(FATAL_ERROR "${text}")
  endif()
  message(WARNING "${text}")
endfunction()

# The pattern engine's library (libmorvane-regex.so) for every target but
# the two marked MORVANE_WITHOUT_REGEX, the executable and the program
# module: they open it on first use (platform/regex.h) and name neither it
# nor the engine and the shared C++ runtime it brings along. Test programs
# link it, and so find it loaded under its bare name.
set(morvane_regex_unless_program $<$<NOT:$<BOOL:$<TARGET_PROPERTY:MORVANE_WITHOUT_REGEX>>>:morvane-regex>)
