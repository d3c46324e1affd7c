#!/bin/sh
# The RSA, SHA-256 and TLS 1.2 ECDHE-RSA rows beside OpenSSL, each through
# the paired runner (time ratio ours / OpenSSL's; a goal of 1 means at least
# OpenSSL's speed). RSA-3072 and RSA-4096 are reported without a goal.
#
#   ozm-lc/bench/rsa_sha_rows.sh [BUILD_DIR] [CORE]
#
# BUILD_DIR (default: build) needs the targets paired_runner,
# ozm_lc_pk_bench, ozm_lc_pk_bench_openssl, ozm_lc_digest_bench,
# ozm_lc_digest_bench_openssl and tls_provider_bench. Pin to a core the
# machine's other work leaves alone; the load is printed with each row.
set -eu

build=${1:-build}
core=${2:-7}
runner="$build/bench/paired_runner"
lc="$build/ozm-lc"

# tls_provider_bench picks its provider by an argument, which a runner side
# cannot carry: one small wrapper per provider.
wrappers=$(mktemp -d)
trap 'rm -rf "$wrappers"' EXIT
tls=$(cd "$build/bench" && pwd)/tls_provider_bench
for p in ozmlc default; do
  printf '#!/bin/sh\nexec "%s" --provider=%s "$@"\n' "$tls" "$p" >"$wrappers/$p"
  chmod +x "$wrappers/$p"
done

row() {
  name=$1
  goal=$2
  shift 2
  echo "== $name (load: $(cut -d' ' -f1-3 /proc/loadavg))"
  if [ "$goal" = "-" ]; then
    "$runner" --core "$core" --metric cpu_time --min-time 0.3 --rounds 11 -- "$@" | tail -n 2
  else
    "$runner" --core "$core" --metric cpu_time --min-time 0.3 --rounds 11 --goal "$goal" -- "$@" |
      tail -n 2
  fi
}

for op in Sign Verify; do
  row "RSA-2048 $op" 1.0 --bench "$lc/ozm_lc_pk_bench" "Rsa$op/2048\$" \
    -- --bench "$lc/ozm_lc_pk_bench_openssl" "Rsa$op/2048\$"
done
for bits in 3072 4096; do
  for op in Sign Verify; do
    row "RSA-$bits $op" - --bench "$lc/ozm_lc_pk_bench" "Rsa$op/$bits\$" \
      -- --bench "$lc/ozm_lc_pk_bench_openssl" "Rsa$op/$bits\$"
  done
done
row "SHA-256 at 64 B, library alone" 1.0 --bench "$lc/ozm_lc_digest_bench" 'BM_SHA256/64$' \
  -- --bench "$lc/ozm_lc_digest_bench_openssl" 'BM_SHA256/64$'
row "TLS 1.2 ECDHE-RSA handshake, our provider / the default one" 1.0 \
  --bench "$wrappers/ozmlc" 'BM_Handshake/tls12_ecdhe_rsa_aes128_gcm$' \
  -- --bench "$wrappers/default" 'BM_Handshake/tls12_ecdhe_rsa_aes128_gcm$'
