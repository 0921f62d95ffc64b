#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Writes the seed corpus fuzz/corpus/ in the input format of token_path_fuzzer.cpp.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p corpus

byte() { printf "\\x$(printf %02x "$1")"; }
# A packet of the token and its NUL.
packet() { byte 0; byte $((${#1} + 1)); printf '%s\0' "$1"; }
# A packet of exactly these bytes (no NUL added); printf escapes allowed.
raw() { local bytes; bytes="$(printf "$1" | od -An -v -tx1 | wc -w)"; byte 0; byte "$bytes"; printf "$1"; }
empty() { byte 0; byte 0; }
stall() { byte 5; }
timeout() { byte 6; }
# A failed read: its error code, and bytes left in the buffer that must be ignored.
failure() { byte 7; byte $(($1 & 255)); byte ${#2}; printf '%s' "$2"; }

tokens=(0 1 2 3 4 5 6 7 8 9 . '$exp' + - '*' / '$exe' '$del' '(' ')' , x log ln sin cos tan '^2' '^'
  '$exit' '$optn' '$up' '$down' '$left' '$right' '$f1' '$f2' '$f3' '$f4' '$f5' '$f6' i '$capture' '$clip'
  '$paste' = pi '[' ']' '{' '}' '$return' '$insert' '^(1/3)' '^(-1)' '<' '10^' 'e^' arcsin arccos arctan
  '^(1/2)' '^(1/' '$quit' '$pageup' '$pagedown' A B C D E F G H I K L M N O P Q R S T U V W X Y Z ' '
  '"' r theta)

# Every token in keyboard mode, then the pointer tokens in pointer mode, then a stall.
{
  for token in "${tokens[@]}"; do packet "$token"; done
  for token in '$exe' '$up' '$down' '$left' '$right' 7 '$return' '$optn' '$exe'; do packet "$token"; done
  stall
} > corpus/every-token

# Empty packets, bytes after the NUL, a packet without NUL, the longest packet, a timeout.
{
  empty; empty; empty; packet 7
  raw 'sin\0cos'
  raw 'cos'
  byte $((0x80)); byte 255; head -c 256 /dev/zero | tr '\0' 'a'
  packet '$del'
  timeout
} > corpus/packet-shapes

# Tokens without a row between ones with a row, and failed reads that leave bytes behind.
{
  packet J; packet 'sin '; packet SIN; packet '^(1'; packet ''; packet a; packet 7
  failure -4 arcsin
  packet '$optn'; packet '$up'; empty; packet '$exe'
  failure -8 ''
  failure 5 x
  failure -9 '$exe'
  packet x
  stall
} > corpus/unmatched-and-failures
