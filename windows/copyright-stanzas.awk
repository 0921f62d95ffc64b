# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Prints the stanzas of a Debian copyright file (machine-readable format) that cover files whose
# path starts with one of the prefixes given, each stanza as it is, followed by the stand-alone
# License stanzas that those stanzas name without giving the text. The stanza "Files: *" is
# taken too: it is the default for every file. A prefix may be excluded with a leading "!".
#
#   awk -v prefixes='mingw-w64-crt/ mingw-w64-libraries/winpthreads/ !mingw-w64-libraries/winpthreads/tests_pthread/' \
#       -f windows/copyright-stanzas.awk /usr/share/doc/mingw-w64-x86-64-dev/copyright
#
# Ends with exit status 2 and a message when no stanza matched, or when a named licence has no
# text anywhere in the file.

function covered(files,    n, list, i, j) {
    n = split(files, list, /[ \t\n]+/)
    for (i = 1; i <= n; i++) {
        if (list[i] == "*") return 1
        for (j = 1; j <= nexcluded; j++)
            if (index(list[i], excluded[j]) == 1) break
        if (j <= nexcluded) continue
        for (j = 1; j <= nincluded; j++)
            if (index(list[i], included[j]) == 1) return 1
    }
    return 0
}

# The stanza in text[] with its fields: files (the Files field), license (the first line of the
# License field) and whether the License field has text lines after its first.
function end_stanza() {
    if (lines == 0) return
    stanzas++
    stanza_text[stanzas] = text
    stanza_files[stanzas] = files
    stanza_license[stanzas] = license
    stanza_has_text[stanzas] = license_lines > 1
    lines = 0
    text = files = license = field = ""
    license_lines = 0
}

BEGIN {
    n = split(prefixes, parts, /[ \t]+/)
    for (i = 1; i <= n; i++) {
        if (parts[i] == "") continue
        if (substr(parts[i], 1, 1) == "!") excluded[++nexcluded] = substr(parts[i], 2)
        else included[++nincluded] = parts[i]
    }
}

/^[ \t]*$/ { end_stanza(); next }

{
    text = lines++ ? text "\n" $0 : $0
    if ($0 ~ /^[A-Za-z-]+:/) {
        field = $0
        sub(/:.*/, "", field)
        value = $0
        sub(/^[A-Za-z-]+:[ \t]*/, "", value)
        if (field == "Files") files = value
        if (field == "License") { license = value; license_lines = 1 }
    } else if (field == "Files") {
        files = files " " $0
    } else if (field == "License") {
        license_lines++
    }
}

END {
    end_stanza()
    # The stand-alone licence texts: stanzas with License (and its text) but no Files.
    for (i = 1; i <= stanzas; i++)
        if (stanza_files[i] == "" && stanza_has_text[i]) standalone[stanza_license[i]] = i

    matched = 0
    for (i = 1; i <= stanzas; i++) {
        if (stanza_files[i] == "" || !covered(stanza_files[i])) continue
        if (matched++) printf "\n"
        print stanza_text[i]
        if (stanza_has_text[i]) continue
        # "A and B", "A or B": each licence named needs its text.
        n = split(stanza_license[i], names, /[ \t]+(and|or)[ \t]+/)
        for (j = 1; j <= n; j++) needed[names[j]] = 1
    }
    if (!matched) {
        print "copyright-stanzas: no stanza covers " prefixes > "/dev/stderr"
        exit 2
    }
    for (name in needed) {
        if (!(name in standalone)) {
            print "copyright-stanzas: no text for the licence " name > "/dev/stderr"
            exit 2
        }
    }
    # In the file's order.
    for (i = 1; i <= stanzas; i++) {
        if (stanza_files[i] != "" || !stanza_has_text[i] || !(stanza_license[i] in needed)) continue
        printf "\n"
        print stanza_text[i]
    }
}
