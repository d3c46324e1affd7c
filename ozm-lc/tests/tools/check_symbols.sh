#!/bin/sh
# Fails when the library defines an external symbol without the version
# prefix (weak C++ template instances of the standard library and the
# sanitizer's own ODR markers aside).
lib="$1"
bad=$(nm -g --defined-only "$lib" 2>/dev/null | awk 'NF == 3 && $2 ~ /[TDBRVW]/ {print $3}' |
  grep -v '^ozm_lc_0_31_0_' | grep -v '^_ZNSt\|^_ZSt\|^_ZNKSt\|^__cxx\|^_ZN9__gnu_cxx\|^__odr_asan\.' || true)
if [ -n "$bad" ]; then
  echo "symbols without the ozm_lc_0_31_0_ prefix:"
  echo "$bad"
  exit 1
fi
echo "all external symbols carry the prefix"
