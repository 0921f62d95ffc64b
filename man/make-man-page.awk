# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Writes the manual page quorvik(1): the template (second file) with its @NAME@ placeholders
# replaced, and the line @TOKEN_TABLE@ replaced by the token table of README.md (first file),
# section "## The tokens", as tbl rows. README.md's table is the only hand-kept copy: anything in it
# that this script cannot read exactly ends the build with a message naming the line.
#
#   LC_ALL=C awk -v version=0.1 -v bindir=/usr/bin -v rulesdir=/usr/lib/udev/rules.d \
#       -v unitdir=/usr/lib/systemd/user -v modulesloaddir=/usr/lib/modules-load.d \
#       -f make-man-page.awk README.md quorvik.1.in > quorvik.1
#
# The table must be: the header row below, a separator row, then one row per token, each with
# exactly four cells, the first one the token as a code span (`...`), optionally followed by a
# note in parentheses. Run under the C locale: multi-byte characters are read byte by byte.

function fail_at(file, line, message) {
    printf "make-man-page: %s:%s: %s\n", file, line, message > "/dev/stderr"
    failed = 1
    exit 2
}

function fail(message) { fail_at(FILENAME, FNR, message) }

function trim(s) {
    sub(/^[ \t]+/, "", s)
    sub(/[ \t]+$/, "", s)
    return s
}

# Splits a table row into cell[1..n] and returns n; the row must start and end with "|".
function split_row(line, cell,    n, parts, i) {
    if (line !~ /^\|.*\|[ \t]*$/) return -1
    line = trim(line)
    n = split(substr(line, 2, length(line) - 2), parts, "|")
    for (i = 1; i <= n; i++) cell[i] = trim(parts[i])
    return n
}

# Text for roff: backslashes and hyphens escaped, every UTF-8 character as \[uXXXX], and \& first so
# that a leading "." or "'" is never taken for a request.
function roff(s,    out, i, c, b, cp, need, j) {
    out = ""
    for (i = 1; i <= length(s); i++) {
        c = substr(s, i, 1)
        b = byte[c]
        if (b < 128) {
            if (c == "\\") out = out "\\e"
            else if (c == "-") out = out "\\-"
            else if (c == "\t") fail("a tab in a cell")
            else out = out c
            continue
        }
        if (b >= 240) { cp = b - 240; need = 3 }
        else if (b >= 224) { cp = b - 224; need = 2 }
        else if (b >= 192) { cp = b - 192; need = 1 }
        else fail("invalid UTF-8 in a cell")
        for (j = 1; j <= need; j++) {
            b = byte[substr(s, i + j, 1)]
            if (b < 128 || b >= 192) fail("invalid UTF-8 in a cell")
            cp = cp * 64 + (b - 128)
        }
        i += need
        out = out sprintf("\\[u%04X]", cp)
    }
    return "\\&" out
}

# Called when README.md has been read: was a whole table found?
function check_readme() {
    if (state == "before") fail_at(ARGV[1], "end", "no section \"## The tokens\"")
    if (state == "section") fail_at(ARGV[1], "end", "the section \"The tokens\" has no table")
    if (state == "separator") fail_at(ARGV[1], "end", "the token table ends after its header")
    if (state == "rows" && rows == 0) fail_at(ARGV[1], "end", "the token table has no rows")
}

BEGIN {
    for (i = 1; i < 256; i++) byte[sprintf("%c", i)] = i
    header = "Token|Keyboard mode|Pointer mode|Types (US layout)"
    state = "before"    # before, section, separator, rows, done
    rows = 0
}

# --- README.md ---
FILENAME == ARGV[1] {
    if (state == "before") {
        if ($0 == "## The tokens") state = "section"
        next
    }
    if (state == "section") {
        if ($0 ~ /^## /) fail("the section \"The tokens\" has no table")
        if ($0 !~ /^\|/) next
        n = split_row($0, cell)
        got = cell[1]
        for (i = 2; i <= n; i++) got = got "|" cell[i]
        if (got != header) {
            gsub(/\|/, " | ", header)
            fail("the token table's header is not \"| " header " |\"")
        }
        state = "separator"
        next
    }
    if (state == "separator") {
        n = split_row($0, cell)
        if (n != 4) fail("the token table's header is not followed by a separator row of four cells")
        for (i = 1; i <= 4; i++) if (cell[i] !~ /^:?-+:?$/) fail("the token table's separator row is not made of dashes")
        state = "rows"
        next
    }
    if (state == "rows") {
        if ($0 !~ /^\|/) {
            if (rows == 0) fail("the token table has no rows")
            state = "done"
            next
        }
        n = split_row($0, cell)
        if (n != 4) fail("a token row must have four cells, this one has " (n < 0 ? "no closing bar" : n))
        if (cell[1] !~ /^`[^`]+`( \([^()]+\))?$/) fail("the token cell is not a code span (`...`) with an optional note in parentheses")
        token = cell[1]
        sub(/^`/, "", token)
        note = token
        sub(/`.*$/, "", token)
        sub(/^[^`]*`/, "", note)
        if (cell[2] == "") fail("the token " cell[1] " has no keyboard-mode action")
        if (cell[4] == "") fail("the token " cell[1] " has no \"Types\" entry")
        table[++rows] = "\\fB" roff(token) "\\fR" (note == "" ? "" : "\\ " roff(trim(note))) \
            "\tT{\n" roff(cell[2]) "\nT}\t" (cell[3] == "" ? "" : roff(cell[3])) "\tT{\n" roff(cell[4]) "\nT}"
        next
    }
    next
}

# --- the template ---
FNR == 1 { check_readme() }

$0 == "@TOKEN_TABLE@" {
    for (i = 1; i <= rows; i++) print table[i]
    used = 1
    next
}

{
    gsub(/@VERSION@/, version)
    gsub(/@BINDIR@/, bindir)
    gsub(/@RULESDIR@/, rulesdir)
    gsub(/@UNITDIR@/, unitdir)
    gsub(/@MODULESLOADDIR@/, modulesloaddir)
    if ($0 ~ /@[A-Z_]+@/) fail("unknown placeholder")
    print
}

END {
    if (failed) exit 2
    check_readme()
    if (ARGC != 3) fail_at("make-man-page.awk", 0, "usage: awk -f make-man-page.awk README.md quorvik.1.in")
    if (!used) fail_at(ARGV[2], "end", "no line @TOKEN_TABLE@")
}
