#!/usr/bin/env bash
# Makes Resources/warmup.wav, the short English recording the on-device engine transcribes once after
# loading a model: synthesized speech (espeak-ng), converted to 16 kHz mono 16-bit.
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
espeak-ng -v en-us -s 150 -w "$tmp/speech.wav" "Hello, this is a short warm up sample for speech recognition."
ffmpeg -loglevel error -y -i "$tmp/speech.wav" -ac 1 -ar 16000 -c:a pcm_s16le -map_metadata -1 -fflags +bitexact Resources/warmup.wav
