# Fails when a test or benchmark writes its own copy of a helper that the
# shared test support holds: the counting operator new (counting_new.cpp),
# the unique profile name (unique_profile.h), the start of a child process
# (run_capture.h) and the scripted HTTP client (scripted_http.h); or when a
# service client writes its own operation error, serializer or JSON reader
# instead of instantiating the template in ozm-sdk-common.
# Run as: cmake -DROOT=<source tree> -P this file.
cmake_policy(SET CMP0057 NEW)
file(GLOB areas LIST_DIRECTORIES true ${ROOT}/ozm-* ${ROOT}/src ${ROOT}/framework
     ${ROOT}/platform ${ROOT}/net ${ROOT}/tests ${ROOT}/bench ${ROOT}/fuzz)
set(sources)
foreach(area IN LISTS areas)
  file(GLOB_RECURSE found ${area}/*.cpp ${area}/*.cc ${area}/*.h)
  list(FILTER found EXCLUDE REGEX "/node_modules/")
  list(APPEND sources ${found})
endforeach()
# Test code: under tests/, bench/ or fuzz/, or in a tests or testing folder.
set(test_sources ${sources})
list(FILTER test_sources INCLUDE REGEX "^${ROOT}/(tests|bench|fuzz)/|/(tests|testing)/")

# <name> <sources or test_sources> <regex> <the files allowed to match,
# relative to ROOT, "|" between them; the first is the helper's home>.
# The single-sign-on wipe test replaces the allocator to scan each freed
# block, which no counter does, and answers from a connector that keeps no
# copy of what it reads; the other connectors are the real ones and the
# benchmark's, which records nothing. Of the children: the benchmark runner and
# the get-credentials bench read the child's CPU time from wait4, the
# lean-start test's child asks to be traced before its exec, and the crypto
# library's tests build on their own, without the program's test support.
set(spawn "(^|[^A-Za-z0-9_:.>]|[^A-Za-z0-9_]::|std::)(v?fork\\(\\)|(posix_spawnp?|execl|execlp|execle|execv|execve|execvp|execvpe|popen|waitpid|wait4|system)\\()")
set(helpers
  "operator new" sources "^void\\* *operator new\\(" "tests/support/counting_new.cpp|ozm-config/tests/sso_wipe_test.cpp"
  "unique_profile" sources "std::string unique_profile\\(" "tests/support/unique_profile.h"
  "scripted HTTP connector" sources "public +([a-z_]+::)?HttpConnector *({|$)"
  "ozm-tolvek-runtime-api/include/ozm_tolvek_runtime_api/testing/scripted_http.h|ozm-config/tests/sso_wipe_test.cpp|ozm-tolvek-http-client/src/client/client.cpp|ozm-config/src/credential_route.cpp|bench/sdk_orchestrator_bench.cpp"
  "child process" test_sources "${spawn}"
  "tests/support/run_capture.h|bench/paired_runner.cpp|bench/get_credentials_bench.cpp|tests/child/lean_start_test.cpp|ozm-lc/tests/console_test.cc|ozm-lc/tests/rand_test.cc|ozm-lc/tests/rsa_test.cc|ozm-lc/tests/self_check_test.cc|ozm-lc/tests/test_util.h")
set(stray)
list(LENGTH helpers n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 4)
  math(EXPR w "${i} + 1")
  math(EXPR r "${i} + 2")
  math(EXPR h "${i} + 3")
  list(GET helpers ${i} name)
  list(GET helpers ${w} where)
  list(GET helpers ${r} regex)
  list(GET helpers ${h} allowed)
  string(REPLACE "|" ";" allowed "${allowed}")
  list(GET allowed 0 home)
  list(TRANSFORM allowed PREPEND "${ROOT}/")
  set(found_home FALSE)
  foreach(file IN LISTS ${where})
    file(STRINGS ${file} lines REGEX "${regex}")
    if(NOT lines)
      continue()
    endif()
    if(file STREQUAL "${ROOT}/${home}")
      set(found_home TRUE)
    elseif(NOT file IN_LIST allowed)
      list(APPEND stray "${name}: ${file}")
    endif()
  endforeach()
  if(NOT found_home)
    list(APPEND stray "${name}: not found in ${home}")
  endif()
endforeach()
# Sets name, regex and third to the entry at index i of the list named var,
# and last to the list's last index.
macro(get_entry var i)
  list(LENGTH ${var} n)
  math(EXPR last "${n} - 1")
  math(EXPR second "${i} + 1")
  math(EXPR after "${i} + 2")
  list(GET ${var} ${i} name)
  list(GET ${var} ${second} regex)
  list(GET ${var} ${after} third)
endmacro()

# The service clients' own parts of the template: <name> <regex> <its home>.
set(template_parts
  "operation error or record" ": +public +(ozm_tolvek_types::)?Error( |,|{|$)"
  "ozm-sdk-common/include/ozm_sdk_common/operation_error.h"
  "serializer or deserializer" "public +([a-z_]+::)?(RequestSerializer|ResponseDeserializer)( |{|$)"
  "ozm-sdk-common/include/ozm_sdk_common/operation.h"
  "JSON member loop" "JsonTokenKind::ObjectKey" "ozm-sdk-common/include/ozm_sdk_common/json_read.h")
file(GLOB clients LIST_DIRECTORIES true ${ROOT}/ozm-sdk-*)
list(FILTER clients EXCLUDE REGEX "/ozm-sdk-common$")
set(client_sources)
foreach(client IN LISTS clients)
  file(GLOB_RECURSE found ${client}/src/*.cpp ${client}/src/*.h ${client}/include/*.h)
  list(APPEND client_sources ${found})
endforeach()
list(LENGTH clients client_count)
if(client_count LESS 3)
  list(APPEND stray "service clients: only ${client_count} found")
endif()
get_entry(template_parts 0)
foreach(i RANGE 0 ${last} 3)
  get_entry(template_parts ${i})
  file(STRINGS ${ROOT}/${third} lines REGEX "${regex}")
  if(NOT lines)
    list(APPEND stray "${name}: not found in ${third}")
  endif()
  foreach(file IN LISTS client_sources)
    file(STRINGS ${file} lines REGEX "${regex}")
    if(lines)
      list(APPEND stray "${name} of its own: ${file}")
    endif()
  endforeach()
endforeach()

if(stray)
  list(JOIN stray "\n  " listed)
  message(FATAL_ERROR "copies of shared test helpers or of the service template:\n  ${listed}")
endif()
list(LENGTH sources count)
if(count LESS 100)
  message(FATAL_ERROR "only ${count} sources found under ${ROOT}")
endif()
message(STATUS "${count} sources, each shared test helper in its one place")
