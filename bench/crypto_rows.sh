#!/bin/sh
# The crypto rows beside OpenSSL, each through the paired runner (ours ÷
# OpenSSL's time, CPU time per iteration; the goal is the largest time ratio
# that meets the speed goal): the provider's short calls, 16 KiB TLS records
# through libssl, and ECDSA verification on P-256 and P-384.
#
#   bench/crypto_rows.sh [BUILD_DIR] [CORE]
#
# BUILD_DIR empty or left out: the build a user runs (bench/user_build.sh),
# made here; another folder's bench is timed as it was built.
set -eu
build=${1:-}
[ -n "$build" ] || build=$("$(dirname "$0")/user_build.sh" paired_runner provider_call_bench tls_provider_bench)
core=${2:-6}
run() {
  name=$1 goal=$2
  shift 2
  "$build/bench/paired_runner" --name "$name" --goal "$goal" --metric cpu_time --core "$core" "$@"
}
calls=$build/bench/provider_call_bench
for row in Sha256_64B HmacSha256_64B Aes128Gcm_16B ChaCha20Poly1305_1KiB; do
  run "provider $row" 1.0 -- --bench "$calls" "BM_$row/ozmlc\$" -- --bench "$calls" "BM_$row/default\$"
done
tls=$build/bench/tls_provider_bench
for suite in aes128_gcm aes256_gcm; do
  run "16 KiB TLS records $suite" 1.0 -- --bench "$tls" "BM_Records16K/${suite}_ozmlc\$" \
    -- --bench "$tls" "BM_Records16K/${suite}_default\$"
done
ec=$build/ozm-lc/ozm_lc_ec_bench
# Speed goals 1.05 and 3.0 as time ratios.
run "P-256 verify" 0.952 -- --bench "$ec" 'BM_EcdsaVerify/0$' -- --bench "${ec}_openssl" 'BM_EcdsaVerify/0$'
run "P-384 verify" 0.333 -- --bench "$ec" 'BM_EcdsaVerify/1$' -- --bench "${ec}_openssl" 'BM_EcdsaVerify/1$'
