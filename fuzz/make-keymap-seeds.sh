#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Writes the seed corpus of keymap_fuzzer.cpp into <directory>: the committed seeds of
# fuzz/keymap-corpus/ (inputs that found faults), keymaps as a compositor sends them (the text that
# libxkbcommon writes, and its NUL) compiled from the system's xkb data, and one small keymap of
# two layouts. The build makes it (fuzz/CMakeLists.txt): the keymaps are xkeyboard-config's data,
# under its own licences, and are not kept in the tree. Needs a C compiler and libxkbcommon-dev.
#   make-keymap-seeds.sh <directory>
set -euo pipefail
seeds="$1"
mkdir -p "$seeds"
cp "$(dirname "$0")"/keymap-corpus/* "$seeds"/
cd "$seeds"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat > "$work/keymap.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xkbcommon/xkbcommon.h>

/* keymap <layouts> <variants> <options>: the keymap's text and its NUL on standard output. */
int main(int argc, char** argv) {
    if (argc != 4) return 2;
    struct xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const struct xkb_rule_names names = {"evdev", "pc105", argv[1], argv[2], argv[3]};
    struct xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : NULL;
    if (!text) return 1;
    fwrite(text, 1, strlen(text) + 1, stdout);
    return 0;
}
C
${CC:-cc} -o "$work/keymap" "$work/keymap.c" $(pkg-config --cflags --libs xkbcommon)

"$work/keymap" us "" "" > us
"$work/keymap" fr "" "" > fr
"$work/keymap" us,de,fr "" "" > us-de-fr
"$work/keymap" us,de,fr,ru dvorak-intl,neo,bepo,phonetic grp:alt_shift_toggle,compose:ralt > variants-and-options

# Two layouts of a few keys: small, so that the fuzzer's mutations of it run fast.
printf '%s\0' 'xkb_keymap {
xkb_keycodes "small" { minimum = 8; maximum = 255; <AE01> = 10; <AD01> = 24; <AC01> = 38; <AB08> = 59; <KP1> = 87; <LFSH> = 50; };
xkb_types "small" { virtual_modifiers NumLock; type "ONE_LEVEL" { modifiers = none; map[none] = Level1; };
  type "TWO_LEVEL" { modifiers = Shift; map[Shift] = Level2; level_name[Level1] = "Base"; level_name[Level2] = "Shift"; }; };
xkb_compat "small" { interpret Shift_L { action = SetMods(modifiers = Shift); }; };
xkb_symbols "small" { name[Group1] = "English (US)"; name[Group2] = "French";
  key <AE01> { [ 1, exclam ], [ ampersand, 1 ] }; key <AD01> { [ q, Q ], [ a, A ] }; key <AC01> { [ a, A ], [ q, Q ] };
  key <AB08> { [ comma, less ], [ semicolon, period ] }; key <KP1> { [ KP_End, KP_1 ] };
  key <LFSH> { [ Shift_L ] }; modifier_map Shift { <LFSH> }; };
};' > small-two-layouts
