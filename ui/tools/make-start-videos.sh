#!/usr/bin/env bash
# Renders the two start-animation videos into public/ (needs ffmpeg with
# libx264). The committed files are the output of this script; the build
# does not run it.
set -euo pipefail
cd "$(dirname "$0")/../public"

# A ring that grows to full size over <duration> seconds around a moving
# wave, then fades out in 0.6 s.
render() {
  local dur=$1 out=$2
  local r="(30+70*min(T/$dur,1))"
  local a="min(1,($dur+0.6-T)/0.6)"
  local ring="lt(abs(hypot(X-W/2,Y-H/2)-$r),5)"
  local wave="lt(hypot(X-W/2,Y-H/2),0.45*$r)*lt(abs(Y-H/2-8*sin((X-W/2)/6+T*6)),2.5)"
  ffmpeg -v error -y -f lavfi -i "color=c=black:s=480x270:r=24:d=$(echo "$dur+0.6" | bc)" \
    -vf "format=rgb24,geq=r='($ring*255+$wave*233)*$a':g='($ring*153+$wave*235)*$a':b='($wave*237)*$a',format=yuv420p" \
    -c:v libx264 -profile:v main -preset veryslow -crf 30 -pix_fmt yuv420p \
    -movflags +faststart -an -fflags +bitexact -map_metadata -1 "$out"
}

render 3.4 morvane-cloud-long.mp4
render 1.2 morvane-cloud-short.mp4
