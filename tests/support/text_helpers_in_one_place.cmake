# Fails when our code calls a character function of the C library, whose
# answer follows the locale the window toolkit sets at start, or writes its
# own copy of a text helper that has one home: ASCII case and classes, the
# case-insensitive compare and the HTTP token characters in
# platform/text/include/platform/ascii.h, UTF-8 reading and writing in
# platform/text/include/platform/utf8.h, the curve-number switch of the
# crypto library's safe interface and the page's location-replace script.
# Run as: cmake -DROOT=<source tree> -P this file.
# With -DSELF_TEST=<file>, checks the rules against that file instead: a
# line that ends with "// finds: <rule>" must be found by that rule and by no
# other, every other line by none; "// in a test" reads a line as a test
# source's.
cmake_policy(SET CMP0057 NEW)
cmake_policy(SET CMP0007 NEW)

# <rule> <regex> <what it reads> <the files or folders (ending in "/")
# allowed to match, relative to ROOT, "|" between them, "-" for none>.
# What it reads: "code" (string and character literals and comments
# blanked), "letters" (code with its character literals kept, since a
# quoted letter is what marks a hand-made case change), "text" (the whole
# line: the helper may be a string); "app:" before it leaves test sources
# out. The crypto library (ozm-lc) stands below every other layer and keeps
# its own locale-free helpers (mem_tolower and the like); the provider's
# parameter reader keeps a compare of its own, as its fuzzer builds it
# without the crypto library.
set(rules
  "locale-dependent character function"
  "(^|[^A-Za-z0-9_:.>])(std::|::)?(tolower|toupper|isalpha|isdigit|isalnum|isspace|isxdigit|isupper|islower|isprint|ispunct|iscntrl|isgraph|isblank|isascii|toascii)[ \t]*\\("
  "code" "-"
  "locale-dependent header"
  "^[ \t]*#[ \t]*include[ \t]*<(cctype|ctype\\.h|cwctype|wctype\\.h|clocale|locale\\.h|locale)>"
  "code" "-"
  "locale-dependent case-insensitive compare"
  "(^|[^A-Za-z0-9_])(strcasecmp|strncasecmp|strcasecmp_l|strncasecmp_l)[ \t]*\\(|std::(use_facet|has_facet|ctype)[ \t]*<"
  "code" "-"
  "ASCII case by hand"
  "<= '[Zz]'.*[^A-Za-z0-9_](\\+ 32|- 32|\\+ 0x20|- 0x20|\\| 0x20|& ~0x20|& 0xDF)([^0-9A-Za-z]|$)|- 'A' \\+ 'a'|- 'a' \\+ 'A'|\\+ \\('a' - 'A'\\)|- \\('a' - 'A'\\)|\\| 0x20\\) == '[a-z]'"
  "letters" "platform/text/include/platform/ascii.h|ozm-lc/|ozm-lc-rs/provider/params.cc"
  "case-insensitive compare"
  "bool[ \t]+[A-Za-z0-9_]*(iequal|ignoring_case|ignore_case|icase|nocase|case_insensitive)[A-Za-z0-9_]*[ \t]*\\("
  "code" "platform/text/include/platform/ascii.h|ozm-lc/"
  "HTTP token characters"
  "!#\\$%&'\\*\\+-\\.\\^_"
  "app:text" "platform/text/include/platform/ascii.h"
  "UTF-8 sequence reading"
  "0x[Cc]2.*0x[Dd][Ff]|& 0x[Ee]0\\) == 0x[Cc]0|& 0x[Ff]0\\) == 0x[Ee]0|0x7[Ff] >> "
  "code" "platform/text/include/platform/utf8.h|ozm-lc/"
  "UTF-8 writing"
  "0x[Cc]0 \\| \\(?[A-Za-z_]+ >> 6"
  "code" "platform/text/include/platform/utf8.h|ozm-lc/"
  "curve-number switch"
  "case 415:"
  "code" "ozm-lc-rs/src/agreement/agreement.cc|ozm-lc/"
  "location-replace script"
  "location\\.replace\\("
  "app:text" "src/utils/url_utilities.h|src/utils/url_utilities.cpp")

# The line as a rule reads it.
function(as_read line reads out)
  if(NOT reads STREQUAL "text")
    string(REGEX REPLACE "\"([^\"\\\\]|\\\\.)*\"" "\"\"" line "${line}")
    if(reads STREQUAL "code")
      string(REGEX REPLACE "'([^'\\\\]|\\\\.)+'" "'c'" line "${line}")
    endif()
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " line "${line}")
    string(REGEX REPLACE "//.*$" "" line "${line}")
    if(line MATCHES "^[ \t]*\\*")
      set(line "")
    endif()
  endif()
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# The rules that find `line`; for a test source, not those marked "app:".
function(rules_finding line is_test out)
  set(found)
  list(LENGTH rules n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 4)
    math(EXPR r "${i} + 1")
    math(EXPR f "${i} + 2")
    list(GET rules ${i} name)
    list(GET rules ${r} regex)
    list(GET rules ${f} reads)
    if(reads MATCHES "^app:")
      if(is_test)
        continue()
      endif()
      string(SUBSTRING "${reads}" 4 -1 reads)
    endif()
    as_read("${line}" ${reads} subject)
    if(subject MATCHES "${regex}")
      list(APPEND found "${name}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(allowed_for rule out)
  list(FIND rules "${rule}" at)
  math(EXPR a "${at} + 3")
  list(GET rules ${a} allowed)
  string(REPLACE "|" ";" allowed "${allowed}")
  set(${out} "${allowed}" PARENT_SCOPE)
endfunction()

# Words that every line a rule finds holds, to pick the lines worth a
# closer look (CMake's expressions take ten groups, too few to join the
# rules themselves). A line that holds a semicolon comes in pieces, each
# read on its own.
set(any "lower|upper|isalpha|isdigit|isalnum|isspace|isxdigit|isprint|ispunct|iscntrl|isgraph|isblank|isascii|toascii|include|casecmp|facet|ctype|'[AZaz]'|0x20|bool|!#|0x[CcEeFf7]|case 415|location")
list(LENGTH rules n)
math(EXPR last "${n} - 1")

if(SELF_TEST)
  file(STRINGS "${SELF_TEST}" lines)
  set(wrong)
  set(seen)
  foreach(line IN LISTS lines)
    set(want "")
    if(line MATCHES "// finds: (.*)$")
      set(want "${CMAKE_MATCH_1}")
      list(APPEND seen "${want}")
    endif()
    set(is_test FALSE)
    if(line MATCHES "// in a test")
      set(is_test TRUE)
    endif()
    rules_finding("${line}" ${is_test} found)
    if(found AND NOT line MATCHES "${any}")
      list(APPEND wrong "the first pass misses: ${line}")
    endif()
    string(REPLACE ";" ", " found_text "${found}")
    if(NOT "${found}" STREQUAL "${want}")
      list(APPEND wrong "wants [${want}], found [${found_text}]: ${line}")
    endif()
  endforeach()
  foreach(i RANGE 0 ${last} 4)
    list(GET rules ${i} name)
    if(NOT name IN_LIST seen)
      list(APPEND wrong "no line of ${SELF_TEST} is found by \"${name}\"")
    endif()
  endforeach()
  if(wrong)
    list(JOIN wrong "\n  " listed)
    message(FATAL_ERROR "the text-helper rules misread:\n  ${listed}")
  endif()
  message(STATUS "every text-helper rule finds its lines and no others")
  return()
endif()

file(GLOB areas LIST_DIRECTORIES true ${ROOT}/ozm-* ${ROOT}/src ${ROOT}/framework
     ${ROOT}/platform ${ROOT}/net ${ROOT}/tests ${ROOT}/bench ${ROOT}/fuzz ${ROOT}/tools)
set(sources)
foreach(area IN LISTS areas)
  file(GLOB_RECURSE found ${area}/*.cpp ${area}/*.cc ${area}/*.c ${area}/*.h ${area}/*.hpp
       ${area}/*.inc)
  list(FILTER found EXCLUDE REGEX "/(node_modules|third_party|vendor|external)/")
  list(APPEND sources ${found})
endforeach()

set(stray "")
foreach(file IN LISTS sources)
  file(STRINGS ${file} lines REGEX "${any}")
  if(NOT lines)
    continue()
  endif()
  file(RELATIVE_PATH rel ${ROOT} ${file})
  set(is_test FALSE)
  if(rel MATCHES "(^|/)tests?/|_test\\.(cpp|cc)$|^(bench|fuzz)/")
    set(is_test TRUE)
  endif()
  foreach(line IN LISTS lines)
    rules_finding("${line}" ${is_test} found)
    foreach(rule IN LISTS found)
      allowed_for("${rule}" allowed)
      set(ok FALSE)
      foreach(place IN LISTS allowed)
        if(rel STREQUAL place OR (place MATCHES "/$" AND rel MATCHES "^${place}"))
          set(ok TRUE)
        endif()
      endforeach()
      if(NOT ok)
        string(STRIP "${line}" shown)
        string(APPEND stray "\n  ${rule}: ${rel}: ${shown}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(stray)
  message(FATAL_ERROR "text helpers written outside their home:${stray}")
endif()
list(LENGTH sources count)
if(count LESS 100)
  message(FATAL_ERROR "only ${count} sources found under ${ROOT}")
endif()
message(STATUS "${count} sources, no locale-dependent character function, each text helper in its one place")
