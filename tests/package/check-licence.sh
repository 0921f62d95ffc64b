#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# The licence as the package and the guides name it: the package's copyright file is
# machine-readable (DEP-5) and puts every file under Expat (Debian's name for the MIT licence),
# with LICENSE's copyright line and, in a stand-alone License paragraph, LICENSE's text; the
# manual page's COPYRIGHT section and README's "Licence" section name the MIT licence.
# Usage: check-licence.sh PACKAGE.deb SOURCE_DIR
source "$(dirname "$0")/lib.sh"
deb="$1" src="$2"
unpack_package "$deb"
copyright="$pkg/usr/share/doc/quorvik/copyright"
[ -f "$copyright" ] || fail "no usr/share/doc/quorvik/copyright in the package"

format='Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'
[ "$(head -n 1 "$copyright")" = "$format" ] || fail "the copyright file does not start with '$format'"

# LICENSE: "MIT License", a blank line, "Copyright (c) YEARS HOLDER", a blank line, the text.
[ "$(head -n 1 "$src/LICENSE")" = "MIT License" ] || fail "LICENSE does not start with 'MIT License'"
holder="$(sed -n 's/^Copyright (c) //p' "$src/LICENSE")"
[ -n "$holder" ] || fail "LICENSE has no line 'Copyright (c) ...'"

# A field of the paragraph whose first line is $1 (continuation lines left out).
field() { # FIRST-LINE FIELD
  awk -v first="$1" -v name="$2" 'BEGIN { RS = "" } {
      n = split($0, line, "\n")
      if (line[1] != first) next
      for (i = 1; i <= n; i++) if (index(line[i], name ": ") == 1) { print substr(line[i], length(name) + 3); exit }
    }' "$copyright"
}
[ "$(field 'Files: *' Copyright)" = "$holder" ] ||
  fail "Files: * has 'Copyright: $(field 'Files: *' Copyright)', LICENSE 'Copyright (c) $holder'"
[ "$(field 'Files: *' License)" = Expat ] || fail "Files: * has 'License: $(field 'Files: *' License)', not Expat"
echo "copyright file: DEP-5; Files: *: Copyright: $holder, License: Expat"

# The stand-alone paragraph's text (DEP-5: each line indented by one space, "." for a blank line)
# against LICENSE's text from "Permission is hereby granted", both with their blanks squeezed.
words() { tr -s '[:space:]' ' ' | sed 's/^ //; s/ $//'; }
awk 'BEGIN { RS = "" } { n = split($0, line, "\n") } line[1] == "License: Expat" {
       for (i = 2; i <= n; i++) { t = line[i]; sub(/^ /, "", t); if (t == ".") t = ""; print t }; found = 1 }
     END { exit !found }' "$copyright" | words >"$tmp/dep5-text" ||
  fail "the copyright file has no stand-alone paragraph 'License: Expat' with the licence's text"
sed -n '/^Permission is hereby granted/,$p' "$src/LICENSE" | words >"$tmp/license-text"
[ -s "$tmp/license-text" ] || fail "LICENSE has no paragraph starting with 'Permission is hereby granted'"
if ! cmp -s "$tmp/license-text" "$tmp/dep5-text"; then
  diff <(tr ' ' '\n' <"$tmp/license-text") <(tr ' ' '\n' <"$tmp/dep5-text") | head -n 20
  fail "the text of 'License: Expat' is not LICENSE's (words above: < LICENSE, > copyright file)"
fi
echo "License: Expat paragraph: LICENSE's text ($(wc -w <"$tmp/license-text") words)"

# The manual page's COPYRIGHT section, rendered.
zcat "$pkg/usr/share/man/man1/quorvik.1.gz" >"$tmp/quorvik.1"
LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$tmp/quorvik.1" 2>/dev/null |
  awk '/^COPYRIGHT$/ {s = 1; next} s && /^[A-Z][A-Z ]*$/ {exit} s' | words >"$tmp/man-copyright"
grep -qF "Copyright © ${holder}." "$tmp/man-copyright" && grep -qF "under the MIT licence" "$tmp/man-copyright" ||
  fail "the manual page's COPYRIGHT section does not say 'Copyright © $holder.' and 'under the MIT licence': '$(cat "$tmp/man-copyright")'"
echo "manual page: COPYRIGHT: $(cat "$tmp/man-copyright")"

awk '/^## Licence$/ {s = 1; next} s && /^## / {exit} s' "$src/README.md" | words >"$tmp/readme-licence"
grep -qF "under the MIT licence: see [LICENSE](LICENSE)" "$tmp/readme-licence" ||
  fail "README.md has no section '## Licence' that names the MIT licence and links LICENSE"
echo "README.md: ## Licence names the MIT licence and links LICENSE"
