# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Writes README.txt of the Windows download: the parts of README.md that a Windows user needs, as
# plain text with Windows line ends (CR LF on every line), wrapped at 78 columns.
#
#   LC_ALL=C awk -f windows/readme-txt.awk README.md > README.txt
#
# It takes, in README's order: the title and the text before the first "## " heading (what
# Quorvik is), and the whole of each "## " section named in `wanted` below with its "### "
# subsections, except those whose title starts with "On Linux". The Markdown that README uses
# becomes plain text: headings are underlined, code spans and emphasis lose their marks, a link
# keeps its text (and its address, when that is a web address), code blocks stay as they are, list
# items and paragraphs are wrapped, and each row of a table becomes a block: its first cell, then
# the other cells indented, each after its column's name (tables of two columns: just the text).
# A wanted section that is missing, or a table row of the wrong width, ends it with a message
# naming README's line, and with exit status 2. Runs under the C locale: UTF-8 passes byte by byte.

function fail(message) {
    printf "readme-txt: %s:%s: %s\n", FILENAME, FNR, message > "/dev/stderr"
    failed = 1
    exit 2
}

function trim(s) {
    sub(/^[ \t]+/, "", s)
    sub(/[ \t]+$/, "", s)
    return s
}

function out(line) { printf "%s\r\n", line }

# Markdown inline text as plain text.
function plain(s,    result, url, text, n, parts, i, part) {
    # Links: [text](address), <address>.
    result = ""
    while (match(s, /\[[^]]*\]\([^)]*\)/)) {
        text = substr(s, RSTART + 1, RLENGTH - 1)
        url = text
        sub(/\]\(.*$/, "", text)
        sub(/^[^]]*\]\(/, "", url)
        sub(/\)$/, "", url)
        result = result substr(s, 1, RSTART - 1) text (url ~ /^https?:/ ? " (" url ")" : "")
        s = substr(s, RSTART + RLENGTH)
    }
    s = result s
    result = ""
    while (match(s, /<https?:[^>]*>/)) {
        result = result substr(s, 1, RSTART - 1) substr(s, RSTART + 1, RLENGTH - 2)
        s = substr(s, RSTART + RLENGTH)
    }
    s = result s
    # Code spans lose their backticks; emphasis outside them loses its stars.
    n = split(s, parts, "`")
    result = ""
    for (i = 1; i <= n; i++) {
        part = parts[i]
        if (i % 2 == 1) gsub(/\*/, "", part)
        result = result part
    }
    return result
}

# Prints text wrapped at 78 columns: the first line after `first`, the others after `rest`.
function wrap(text, first, rest,    n, words, i, line, prefix) {
    n = split(text, words, /[ \t]+/)
    line = ""
    prefix = first
    for (i = 1; i <= n; i++) {
        if (words[i] == "") continue
        if (line != "" && length(prefix) + length(line) + 1 + length(words[i]) > 78) {
            out(prefix line)
            prefix = rest
            line = ""
        }
        line = line == "" ? words[i] : line " " words[i]
    }
    if (line != "") out(prefix line)
}

# Splits a table row into cell[1..n] and returns n.
function split_row(line, cell,    n, parts, i) {
    line = trim(line)
    n = split(substr(line, 2, length(line) - 2), parts, "|")
    for (i = 1; i <= n; i++) cell[i] = trim(parts[i])
    return n
}

# Ends the block being gathered (a paragraph or a list item) and prints it.
function end_block() {
    if (block == "") return
    if (printed && !tight) out("")
    wrap(block, block_first, block_rest)
    printed = 1
    block = ""
    tight = 0
}

function heading(title, underline,    rule) {
    end_block()
    if (printed) out("")
    title = plain(title)
    rule = title
    gsub(/./, underline, rule)
    out(title)
    out(rule)
    printed = 1
}

BEGIN {
    wanted["Windows: download and run"] = 1
    wanted["What Quorvik prints"] = 1
    taking = 0    # in a part that is taken
    in_code = 0
    in_table = 0
    block = ""    # the paragraph or list item being gathered
    tight = 0     # the block follows the one before it without a blank line
    printed = 0   # something has been printed: blocks after it need a blank line first
}

{ sub(/\r$/, "") }

# HTML comments (README's licence header) are not shown.
in_comment { if (/-->/) in_comment = 0; next }
/^<!--/ { if (!/-->/) in_comment = 1; next }

/^# / { heading(substr($0, 3), "="); taking = 1; title_seen = 1; next }

/^## / {
    end_block()
    in_table = 0
    title = substr($0, 4)
    taking = (title in wanted)
    if (taking) {
        found[title] = 1
        heading(title, "=")
    }
    section_taken = taking
    next
}

/^### / {
    end_block()
    in_table = 0
    title = substr($0, 5)
    taking = section_taken && title !~ /^On Linux/
    if (taking) heading(title, "-")
    next
}

!taking { next }

/^[ \t]*$/ { end_block(); in_code = 0; in_table = 0; next }

# A table: the header row, the separator row, then one block per row.
/^\|/ {
    end_block()
    if (!in_table) {
        columns = split_row($0, header)
        in_table = 1
        table_rows = 0
        next
    }
    if (table_rows == 0 && $0 ~ /^\|[-:| ]+\|[ \t]*$/) { table_rows = -1; next }
    if (table_rows == 0) fail("a table without a separator row after its header")
    if (split_row($0, cell) != columns) fail("a table row without " columns " cells")
    if (printed) out("")
    wrap(plain(cell[1]), "", "")
    for (i = 2; i <= columns; i++) {
        if (cell[i] == "") continue
        if (columns == 2) wrap(plain(cell[i]), "    ", "    ")
        else wrap(plain(header[i]) ": " plain(cell[i]), "    ", "        ")
    }
    printed = 1
    next
}

# A code block: after a blank line (or another code line), indented past any list item's text.
(in_code || block == "") && /^    / && !(block == "" && last_was_item && match($0, /^ +/) && RLENGTH < 7) {
    end_block()
    if (!in_code && printed) out("")
    out($0)
    in_code = 1
    printed = 1
    next
}

# A list item starts a block with a hanging indent.
/^([0-9]+\.|-) / {
    # Items of one list follow each other without a blank line, as in README.
    item_follows_item = block != "" && last_was_item
    end_block()
    tight = item_follows_item
    match($0, /^([0-9]+\.|-) /)
    block_first = substr($0, 1, RLENGTH)
    block_rest = sprintf("%" RLENGTH "s", "")
    block = plain(substr($0, RLENGTH + 1))
    last_was_item = 1
    next
}

# Text: goes on the block being gathered, or starts a paragraph.
{
    if (block == "") {
        block_first = ""
        block_rest = ""
        last_was_item = 0
    }
    block = block " " plain(trim($0))
}

END {
    if (failed) exit 2
    end_block()
    if (!title_seen) fail("no title line (\"# ...\")")
    for (title in wanted)
        if (!(title in found)) fail("no section \"## " title "\"")
}
