# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Prints the tokens of README.md's token table ("## The tokens") that type text on a US layout,
# one per line: the token, a tab, the text of the "Types (US layout)" column. Rows whose column
# names a key ("Enter key"), a chord ("Ctrl+C", "Shift+Enter") or no input event are left out.
# Fails when the table is not found or a row does not parse.
#
# Usage: awk -f readme-tokens.awk README.md
BEGIN { FS = " [|] " }
/^## The tokens/ { section = 1; next }
section && /^## / { section = 0 }
section && /^\| Token \|/ { table = 1; next }
section && table && /^\|---/ { next }
section && table && /^\|/ {
  line = $0
  sub(/^\| /, "", line); sub(/ \|$/, "", line)
  n = split(line, cell, / \| /)
  if (n != 4) { print "readme-tokens: a row does not have 4 columns: " $0 > "/dev/stderr"; bad = 1; exit 1 }
  token = cell[1]; types = cell[4]; rows++
  if (token ~ /^`␣` \(one space\)$/) token = " "
  else if (token ~ /^`.*`$/) token = substr(token, 2, length(token) - 2)
  else { print "readme-tokens: a token is not in backquotes: " $0 > "/dev/stderr"; bad = 1; exit 1 }
  if (types == "a space") types = " "
  else if (types == "a double quotation mark") types = "\""
  else if (types ~ / key$/ || types ~ /^no input event/ || types ~ /^(Ctrl|Shift)\+/) next
  print token "\t" types
  next
}
section && table && !/^\|/ { table = 0 }
END {
  if (bad) exit 1
  if (rows == 0) { print "readme-tokens: no token table in the README" > "/dev/stderr"; exit 1 }
}
