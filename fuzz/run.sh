#!/usr/bin/env bash
# Runs a fuzz target for a bounded time: usage run.sh FUZZER SECONDS [WORKDIR].
# The working corpus starts from the seeds and the golden inputs and keeps what the run
# finds; an input that breaks a property is written to WORKDIR as crash-*, timeout-*,
# oom-* or leak-*, and the run fails. Reproduce one with: FUZZER WORKDIR/crash-...
# FUZZ_WORKERS=N (N > 1) runs N processes in libFuzzer's fork mode over the one corpus,
# for long runs; a broken property still ends the run, with its input kept.
set -euo pipefail
fuzzer=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
work=${3:-$(dirname "$fuzzer")/fuzz-work}
workers=${FUZZ_WORKERS:-1}
mkdir -p "$work/corpus"
if [ "$(basename "$fuzzer")" = fuzz_lsp ]; then
  # The language server: its own seeds (sessions, raw streams, texts) and tokens.
  cp -n "$here"/lsp_corpus/* "$work/corpus/" 2>/dev/null || true
  dict=$here/lsp.dict
  max_len=8192
else
  cp -n "$here"/corpus/* "$work/corpus/" 2>/dev/null || true
  cp -n "$here"/regress/* "$work/corpus/" 2>/dev/null || true
  for input in "$here"/../tests/golden/*/input; do
    [ -f "$input" ] && cp "$input" "$work/corpus/golden-$(basename "$(dirname "$input")")"
  done
  for input in "$here"/../tests/keep/*/input; do
    [ -f "$input" ] && cp "$input" "$work/corpus/keep-$(basename "$(dirname "$input")")"
  done
  dict=$here/dict
  max_len=4096
fi
mode=()
if [ "$workers" -gt 1 ]; then
  # Fork mode stops at the first broken property as the single process does, and keeps
  # the memory limit per worker.
  mode=(-fork="$workers" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0)
fi
# One second per input is far beyond any honest run of a few kilobytes.
status=0
"$fuzzer" "${mode[@]}" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -max_len="$max_len" \
  -dict="$dict" -artifact_prefix="$work/" -print_final_stats=1 \
  "$work/corpus" >"$work/log" 2>&1 || status=$?
grep -E '^(#[0-9]+ +(INITED|DONE)|stat::number_of_executed_units|property broken|==[0-9]+==ERROR|SUMMARY)' "$work/log" || true
# Fork mode reports the executions of all workers on its progress lines.
if [ "$workers" -gt 1 ]; then
  grep -E '^#[0-9]+: cov:' "$work/log" | tail -n 1 || true
fi
if [ "$status" -ne 0 ]; then
  echo "fuzz: failed, see $work/log; the input is kept in $work/ (crash-*, timeout-*, oom-*, leak-*)"
  exit 1
fi
