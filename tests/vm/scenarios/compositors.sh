# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Helpers of the scenarios that type into Wayland compositors (wayland, gnome, kde; sourced by
# their /test/run), besides those of /test/common.sh: the program's runs, the compositors with
# wev as the focused client (each compositor's own part in /test/desktops/), and the groups of
# checks that each compositor gets. Work files live in $W.
. /test/common.sh

# ---- the emulated calculator ----------------------------------------------------------------
printable_gadget() { # NAME TOKEN...: the tokens one packet each, then a stall
  local name=$1 token
  shift
  { for token in "$@"; do packet_line "$token"; done; echo "wait-output $W/$name.out #Receive: $token"; echo stall; } > "$W/$name.gadget"
}

# ---- the program ----------------------------------------------------------------------------
# The start of a run as the device's early reader saw it (evdev-trace, started with the run), in
# ms from the program's start: its marker on the device (the device made), the desktop's LED
# write that puts the marker out (its word), the first key that is neither Ctrl nor NumLock, and
# every LED change and key before that key ("led CODE VALUE", "key CODE VALUE").
start_timeline() { # NAME
  local t0
  t0=$(cat "$W/$1.t0" 2>/dev/null)
  [ -n "$t0" ] && [ -f "$W/$1.trace" ] || { echo "no timeline"; return; }
  awk -v t0="$t0" '
    function at(t) { return t == "" ? "-" : t - t0 }
    $2 == "opened" { next }
    key == "" { seen = seen sprintf(" +%d %s %s %s,", $1 - t0, $2, $3, $4) }
    $2 == "led" && $3 == 2 && $4 == 1 && marker == "" { marker = $1 }
    $2 == "led" && $3 == 2 && $4 == 0 && marker != "" && word == "" { word = $1 }
    $2 == "key" && $4 == 1 && $3 != 29 && $3 != 69 && key == "" { key = $1 }
    END { printf "marker +%s, word +%s, first key +%s ms from the start;%s", at(marker), at(word), at(key), seen }' \
    "$W/$1.trace"
}

run_quorvik() { # NAME tty|wayland: runs the installed quorvik (the opener, then build/quorvik) as u;
  # a wayland run also watches its device
  # (WAYLAND_DISPLAY is the compositor's socket when it has one of its own; sway and cage take
  # wayland-0, which the program finds without it, as a user service does.)
  local name=$1 session_type=$2 pid watcher= i display=()
  [ "$session_type" != wayland ] || [ -z "$compositor_socket" ] || display=(WAYLAND_DISPLAY="$compositor_socket")
  mono_ms > "$W/$name.t0"
  as_u env XDG_SESSION_TYPE="$session_type" "${display[@]}" timeout 60 "$QUORVIK" > "$W/$name.out" 2> "$W/$name.err" &
  pid=$!
  if [ "$session_type" = wayland ]; then
    # Once the program has connected, the watcher follows its device until it goes away.
    for i in $(seq 300); do
      grep -q '^Connect' "$W/$name.out" 2>/dev/null && break
      kill -0 $pid 2>/dev/null || break
      sleep 0.02
    done
    "$TOOL" evdev-watch "Quorvik virtual keyboard" "$W/$name.watch" 3000 > "$W/$name.watching" 2>&1 &
    watcher=$!
  fi
  wait $pid
  echo $? > "$W/$name.status"
  [ -z "$watcher" ] || wait $watcher
}

# CLOCK_MONOTONIC in ms, the clock of the compositors' key times.
mono_ms() { awk '/^now at/ { printf "%d", $3 / 1000000; exit }' /proc/timer_list; }

expected_output() { cat "$W/banner"; printf '%s\n' "$@"; }

output_is() { # NAME LINE...: the whole standard output is the banner and these lines, status 1
  local name=$1
  shift
  expected_output "$@" | diff -u - "$W/$name.out" || return 1
  [ "$(cat "$W/$name.status")" = 1 ] || { echo "exit status $(cat "$W/$name.status")"; return 1; }
}

ends_with() { # NAME LINE: the last line of standard output, status 1
  [ "$(tail -n 1 "$W/$1.out")" = "$2" ] || { echo "standard output:"; cat "$W/$1.out"; return 1; }
  [ "$(cat "$W/$1.status")" = 1 ] || { echo "exit status $(cat "$W/$1.status")"; return 1; }
}

stderr_is() { # NAME LINE: standard error is exactly this one line
  [ "$(cat "$W/$1.err")" = "$2" ] || { echo "standard error:"; cat "$W/$1.err"; return 1; }
}

no_stderr() { [ ! -s "$W/$1.err" ] || { echo "standard error:"; cat "$W/$1.err"; return 1; }; }

ended_cleanly() { ends_with "$1" "Device disconnect!" && no_stderr "$1"; }

nothing_held() { # NAME: the device's watcher saw no key left down when it went away
  [ -f "$W/$1.watch" ] || { echo "the device was not watched"; return 1; }
  grep -qx "keys down at end: none" "$W/$1.watch" && grep -qx "kernel released held keys: no" "$W/$1.watch" ||
    { cat "$W/$1.watch"; return 1; }
}

# ---- compositors ----------------------------------------------------------------------------
# Each compositor's own part is in /test/desktops/DESKTOP.sh, one file per desktop, sourced
# here. For a compositor KIND (its name, with "_" for "-"), it defines:
#   KIND_start GROUP NUMLOCK(on|off) SCOPE   starts it in the background in u's login session
#                                            (SCOPE), with compositor_layout as its layout and
#                                            NUMLOCK at its start; sets compositor_socket where
#                                            wev is to be started on that socket (else it starts
#                                            wev itself)
#   KIND_processes                           the names of its processes, for stop_compositor
# and, where the compositor has them:
#   KIND_ready GROUP                         what to wait for once its socket is there
#   KIND_set_layout LAYOUT, KIND_two_layouts FIRST SECOND, KIND_switch_layout INDEX
#                                            its layouts, set and switched as its own settings
#                                            and a user do
#   KIND_after_two_layouts GROUP             a note after the second layout was made active
#   KIND_accelerates_pointer                 true where it keeps libinput's adaptive profile
#   KIND_numlock_per_keyboard                true where it keeps NumLock per keyboard
#   KIND_tells_no_layout                     true where the program's device keeps its own layout
#                                            and nothing tells the program which it is
for desktop_file in /test/desktops/*.sh; do . "$desktop_file"; done
unset desktop_file

compositor_pid=
compositor_group=
compositor_socket=
compositor_started=
compositor_layout=us # the keyboard layout the next compositor is set up with

kind_of() { echo "${1//-/_}"; } # KIND: the name of its functions
has() { declare -F "$(kind_of "$1")_$2" > /dev/null; } # KIND PART: its file defines KIND_PART
does() { local kind=$1 part=$2; shift 2; "$(kind_of "$kind")_$part" "$@"; } # KIND PART ARG...

start_compositor() { # GROUP KIND: started in u's login session, with wev focused
  local g=$1 kind=$2 scope numlock=off i wev_pid=
  compositor_group=$g
  compositor_socket=
  compositor_started=$(now_ms)
  : > "$W/$g.wev"
  chmod 666 "$W/$g.wev"
  scope=$(awk -F: '$1 == "0" { print $3 }' "/proc/$(loginctl show-session "$SESSION" -p Leader --value)/cgroup")
  case "$g" in *numlock-on*) numlock=on ;; esac
  has "$kind" start || { echo "no compositor $kind (tests/vm/scenarios/desktops/)"; return 1; }
  does "$kind" start "$g" "$numlock" "$scope"
  compositor_pid=$!
  if [ -n "$compositor_socket" ]; then
    for i in $(seq 600); do [ -S "/run/user/1000/$compositor_socket" ] && break; sleep 0.1; done
    ! has "$kind" ready || does "$kind" ready "$g"
    as_u env WAYLAND_DISPLAY="$compositor_socket" stdbuf -oL wev >> "$W/$g.wev" 2>&1 &
    wev_pid=$!
  fi
  # Ready when wev has the keyboard focus. (A compositor may take connections before it offers
  # what wev needs; wev then ends, and is started again.)
  for i in $(seq 1200); do
    grep -q 'wl_keyboard.*enter' "$W/$g.wev" &&
      { echo "NOTE $g: wev focused $((i / 10)).$((i % 10)) s after wev's start, $(( $(now_ms) - compositor_started )) ms after the compositor's"; return 0; }
    kill -0 "$compositor_pid" 2>/dev/null || break
    if [ -n "$wev_pid" ] && ! kill -0 "$wev_pid" 2>/dev/null; then
      sleep 1
      as_u env WAYLAND_DISPLAY="$compositor_socket" stdbuf -oL wev >> "$W/$g.wev" 2>&1 &
      wev_pid=$!
    fi
    sleep 0.1
  done
  echo "    the compositor's log:"; tail -n 30 "$W/$g.log" "$W/$g.out" 2>/dev/null | sed 's/^/    /'
  echo "    wev:"; tail -n 10 "$W/$g.wev" | sed 's/^/    /'
  return 1
}

SESSION_BUS=DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus # u's session bus (dbus-user-session)

set_layout() { # KIND LAYOUT: the running compositor's layout, set as its own settings set it
  has "$1" set_layout || { echo "no way to switch the layout of $1"; return 1; }
  does "$1" set_layout "$2"
}

two_layouts() { # KIND FIRST SECOND WEV-GROUP KEYMAPS: two layouts in force, the second made active as a user makes it
  has "$1" two_layouts || { echo "no way to set two layouts in $1"; return 1; }
  does "$1" two_layouts "$2" "$3" && wait_keymap "$4" "$5" && switch_layout "$1" 1 "$4"
}

switch_layout() { # KIND INDEX WEV-GROUP: the active layout of two switched as a user switches it
  has "$1" switch_layout || { echo "no way to switch layouts in $1"; return 1; }
  does "$1" switch_layout "$2"
}

in_session() { # SCOPE COMMAND...: as u, inside u's login session (its cgroup), as if started from its shell
  local scope=$1
  shift
  ( echo $BASHPID > "/sys/fs/cgroup$scope/cgroup.procs"; as_u "$@" )
}

stop_compositor() {
  local name i names=wev var
  [ -n "$compositor_pid" ] || return 0
  for var in $(compgen -v | grep '_processes$'); do names="$names ${!var}"; done
  names="$names Xwayland"
  for name in $names; do pkill -TERM -u u -x "$name"; done
  for i in $(seq 100); do kill -0 "$compositor_pid" 2>/dev/null || break; sleep 0.1; done
  for name in $names; do pkill -KILL -u u -x "$name"; done
  kill -KILL "$compositor_pid" 2>/dev/null
  compositor_pid=
}

wev_mark() { echo "MARK $2" >> "$W/$1.wev"; } # GROUP MARK: the lines after it belong to MARK
settle_wev() { # GROUP [MARK LAST]: wev has all the keys of a run, which the compositor may hand on late when busy
  # With MARK and LAST: until the last line typed since MARK is LAST (at most 30 s). Then until
  # wev has written nothing for 0.7 s (at most 15 s).
  local size last=-1 quiet=0 i
  if [ $# -ge 3 ]; then
    for i in $(seq 300); do [ "$(typed_lines "$1" "$2" | tail -n 1)" = "$3" ] && break; sleep 0.1; done
  fi
  for i in $(seq 150); do
    size=$(stat -c %s "$W/$1.wev")
    if [ "$size" = "$last" ]; then quiet=$((quiet + 1)); [ "$quiet" -ge 7 ] && return 0; else quiet=0; fi
    last=$size
    sleep 0.1
  done
}
keymaps_seen() { grep -a -c 'wl_keyboard\] keymap' "$W/$1.wev"; } # GROUP: the keymaps wev was sent
wait_keymap() { # GROUP COUNT: until wev was sent more than COUNT keymaps (a new layout is in force), at most 30 s
  local i
  for i in $(seq 300); do [ "$(keymaps_seen "$1")" -gt "$2" ] && return 0; sleep 0.1; done
  echo "no new keymap reached wev"
  return 1
}

# Until wev has received COUNT lines since MARK (at most 30 s). The program has sent them when it
# reads the next token, but a compositor may handle them seconds later (gnome-shell while it
# starts IBus): a layout switched before that would apply to them.
wait_typed() { # GROUP MARK COUNT
  local i
  for i in $(seq 300); do [ "$(typed_lines "$1" "$2" | wc -l)" -ge "$3" ] && return 0; sleep 0.1; done
}

wev_section() { # GROUP MARK: wev's lines after "MARK <mark>", up to the next mark
  awk -v m="MARK $2" '$0 == m { on = 1; next } /^MARK / { on = 0 } on' "$W/$1.wev"
}

# What the keys that wev saw pressed typed: text, "<BS>" for BackSpace, a new line for Return.
# (wev prints a key once per keyboard object it has; the copies have the same serial.)
typed_lines() { # GROUP MARK
  wev_section "$1" "$2" | awk '
    /wl_keyboard\] key:/ {
      serial = $0; sub(/.*serial: /, "", serial); sub(/;.*/, "", serial)
      pressed = ($0 ~ /\(pressed\)/) && serial != last
      last = serial
      next
    }
    pressed && /sym:/ {
      pressed = 0
      sym = $0; sub(/.*sym: */, "", sym); sub(/ .*/, "", sym)
      utf8 = $0; sub(/.*utf8: \047/, "", utf8); sub(/\047$/, "", utf8)
      if (sym == "Return") { print line; line = ""; next }
      if (sym == "BackSpace") { line = line "<BS>"; next }
      if (length(utf8) == 1 && utf8 >= " ") line = line utf8
      else if (length(utf8) > 1) line = line utf8
    }
    END { if (line != "") print line }'
}

typed_is() { # GROUP MARK TEXT
  local got
  got=$(typed_lines "$1" "$2" | paste -sd '|')
  [ "$got" = "$3" ] || { echo "typed \"$got\", expected \"$3\""; return 1; }
}

line_is() { # FILE N TEXT
  local got
  got=$(sed -n "$2p" "$1")
  [ "$got" = "$3" ] || { echo "line $2 of what was typed is \"$got\", expected \"$3\"; all:"; head -n 30 "$1"; return 1; }
}

printable_typed() { # FILE START: lines START... are the texts of printable.txt, in order
  awk -F'\t' -v start="$2" '
    NR == FNR { token[FNR] = $1; text[FNR] = $2; n = FNR; next }
    { got[FNR] = $0 }
    END {
      bad = 0
      for (i = 1; i <= n; i++)
        if (got[start + i - 1] != text[i]) { printf "token \"%s\" typed \"%s\", expected \"%s\"\n", token[i], got[start + i - 1], text[i]; bad++ }
      if (bad) { printf "%d of %d tokens typed something else\n", bad, n; exit 1 }
    }' "$F/printable.txt" "$1"
}

wev_locked() { grep -a 'locked:' "$W/$1.wev" | tail -n 1 | sed 's/^ *//'; } # GROUP: the locked modifiers wev was told last

# NumLock is on at the end where it is one state for every keyboard; where the compositor keeps a
# state per keyboard, the program's tap reaches its own device alone (its digits typed digits),
# and what the focused client was told last is written down.
numlock_check() { # GROUP WEV-GROUP KIND NUMLOCK
  if has "$3" numlock_per_keyboard && does "$3" numlock_per_keyboard; then
    echo "NOTE $1: NumLock $4 at the start, a state per keyboard: the focused client's locked modifiers at the end: $(wev_locked "$2")"
  else
    check "NumLock $4 at the start: NumLock is on at the end" wev_numlock_on "$2"
  fi
}

wev_numlock_on() { # GROUP: the last locked modifiers wev was told include NumLock (Mod2)
  local last
  last=$(grep -a 'locked:' "$W/$1.wev" | tail -n 1)
  [[ "$last" == *Mod2* ]] || { echo "last locked modifiers: $last"; return 1; }
}

no_numlock_key() { # GROUP MARK
  ! wev_section "$1" "$2" | grep -a -A1 'wl_keyboard\] key:' | grep -a -q 'sym: Num_Lock' ||
    { echo "wev saw a NumLock key"; return 1; }
}

pointer_positions() { # GROUP MARK: "x,y" of every pointer enter and motion, in order
  wev_section "$1" "$2" | awk '
    /wl_pointer\] (enter|motion):/ {
      s = $0; sub(/.*x, y: /, "", s); split(s, xy, /, */)
      printf "%d,%d\n", xy[1], xy[2]
    }'
}

pointer_moves() { # GROUP MARK "DX,DY ...": the moves between the positions wev saw end with these
  # (a DX or DY of "+" or "-" asks only for the direction)
  local got signs=0
  [[ "$3" == *[+]* ]] && signs=1
  got=$(pointer_positions "$1" "$2" | awk -F, -v signs=$signs '
    function shown(d) { return signs ? (d > 0 ? "+" : d < 0 ? "-" : "0") : d }
    NR > 1 { printf "%s%s,%s", (NR > 2 ? " " : ""), shown($1 - x), shown($2 - y) }
    { x = $1; y = $2 }')
  [[ " $got" == *" $3" ]] || { echo "moves seen: \"$got\", expected them to end with \"$3\""; pointer_positions "$1" "$2" | head -n 20; return 1; }
}

device_moves() { # NAME "DX,DY ...": the run's device sent exactly these moves, one frame each
  grep -qx "pointer moves: $2" "$W/$1.watch" || { echo "expected \"pointer moves: $2\"; the device's watch:"; cat "$W/$1.watch"; return 1; }
}

# The moves wev saw are the device's moves (its watch's "pointer moves:") from the first or the
# second on to the last, where consecutive ones may have come as one: kwin adds up the motions
# that wait in its queue together into one. (The first move can be the one that brings the
# pointer into wev's view, seen as the first position only. mutter 48 sends that position twice,
# as the enter and as a motion: a position like the one before it is no move.)
pointer_path() { # GROUP MARK NAME
  local sent seen
  sent=$(sed -n 's/^pointer moves: //p' "$W/$3.watch")
  seen=$(pointer_positions "$1" "$2" | awk -F, '
    NR > 1 && ($1 != x || $2 != y) { printf "%s%d,%d", (n++ ? " " : ""), $1 - x, $2 - y }
    { x = $1; y = $2 }')
  awk -v sent="$sent" -v seen="$seen" '
    # Whether seen moves i.. are sent moves j.. to the last, in runs added up.
    function covers(i, j,   k, sx, sy) {
      if (i > ns) return j > nd
      sx = 0; sy = 0
      for (k = j; k <= nd; k++) {
        sx += dx[k]; sy += dy[k]
        if (sx == mx[i] && sy == my[i] && covers(i + 1, k + 1)) return 1
      }
      return 0
    }
    BEGIN {
      nd = split(sent, d, " "); ns = split(seen, m, " ")
      for (k = 1; k <= nd; k++) { split(d[k], xy, ","); dx[k] = xy[1] + 0; dy[k] = xy[2] + 0 }
      for (k = 1; k <= ns; k++) { split(m[k], xy, ","); mx[k] = xy[1] + 0; my[k] = xy[2] + 0 }
      exit !(ns > 0 && (covers(1, 1) || covers(1, 2)))
    }' || { echo "moves seen: \"$seen\"; the device sent \"$sent\""; pointer_positions "$1" "$2" | head -n 20; return 1; }
}

left_clicks() { # GROUP MARK N: N presses and N releases of the left button
  local presses releases
  presses=$(wev_section "$1" "$2" | grep -a 'wl_pointer\] button:' | grep -a -c '272.*(pressed)')
  releases=$(wev_section "$1" "$2" | grep -a 'wl_pointer\] button:' | grep -a -c '272.*(released)')
  [ "$presses" = "$3" ] && [ "$releases" = "$3" ] || { echo "left button: $presses presses, $releases releases"; return 1; }
}

# ---------------------------------------------------------------------------------------------
compositor_checks() { # GROUP NUMLOCK(on|off) VT-NUMLOCK(on|off) COMPOSITOR...
  local g=$1 numlock=$2 vt=$3
  shift 3
  group "$g"
  "$TOOL" vt-numlock /dev/tty1 "$vt"
  if ! start_compositor "$g" "$@"; then
    check "the compositor and wev started" false
    stop_compositor
    group_done
    return
  fi
  # Every printable token, each followed by $exe, after a first token sent the moment the
  # program reads and a second one sent when the compositor's side opens the device; then
  # $del, an unmatched token and $exe; the run ends with a stall.
  {
    echo 'packet "sin\0"'
    echo 'wait-open Quorvik virtual keyboard 2 4000'
    echo 'packet "$exe\0"'
    echo 'packet "cos\0"'
    echo 'packet "$exe\0"'
    while IFS=$'\t' read -r token text; do
      packet_line "$token"
      echo 'packet "$exe\0"'
    done < "$F/printable.txt"
    echo 'packet "7\0"'
    echo 'packet "$del\0"'
    echo 'packet "J\0"'
    echo 'packet "$exe\0"'
    echo "wait-output $W/$g-keys.out #Receive: \$exe"
    echo 'stall'
  } > "$W/$g-keys.gadget"
  start_gadget "$g-keys" dummy_udc.0 5
  wev_mark "$g" keys
  "$TOOL" evdev-trace "Quorvik virtual keyboard" "$W/$g-keys.trace" 20000 > /dev/null 2>&1 &
  run_quorvik "$g-keys" wayland
  stop_gadget
  settle_wev "$g" keys "7<BS>"
  typed_lines "$g" keys > "$W/$g-keys.typed"
  echo "NOTE $g: the first run: $(start_timeline "$g-keys")"
  check "the program ended with the stall, status 1, nothing on standard error" ended_cleanly "$g-keys"
  check "the first token, waiting when the program starts reading, arrives" line_is "$W/$g-keys.typed" 1 "sin"
  check "a token sent when the compositor's side opens the device arrives" line_is "$W/$g-keys.typed" 2 "cos"
  check "every printable token types its US-layout text (README), digits included" \
    printable_typed "$W/$g-keys.typed" 3
  check "\$del is BackSpace, an unmatched token types nothing, \$exe is Return" \
    line_is "$W/$g-keys.typed" $(( 3 + $(wc -l < "$F/printable.txt") )) "7<BS>"
  numlock_check "$g" "$g" "$1" "$numlock"
  if [ "$numlock" = on ]; then
    check "NumLock on at the start: never switched off (no NumLock key reached the client)" no_numlock_key "$g" keys
  fi
  check "after the stall no key or button is held" nothing_held "$g-keys"
  check "the device declares exactly the keys of the key table and the left button" \
    grep -qx "keys declared: $(cat "$F/device-keys.txt")" "$W/$g-keys.watch"

  # Short runs more (three under sway with NumLock on, where keys were lost before): a token
  # waiting when the program starts reading, and one sent when the compositor's side opens the
  # device.
  local run runs=1
  [ "$g" = sway-numlock-on ] && runs=3
  for run in $(seq $runs); do
    {
      echo 'packet "x\0"'
      echo 'wait-open Quorvik virtual keyboard 2 4000'
      echo 'packet "i\0"'
      echo "wait-output $W/$g-first$run.out #Receive: i"
      echo 'stall'
    } > "$W/$g-first$run.gadget"
    start_gadget "$g-first$run"
    wev_mark "$g" "first$run"
    run_quorvik "$g-first$run" wayland
    stop_gadget
    settle_wev "$g" "first$run" xi
  done
  check "$runs short run(s) more: both tokens arrive each time" \
    eval 'for run in $(seq $runs); do typed_is "$g" first$run xi || exit 1; done'

  load_runs "$g" 3

  # Pointer mode: moves by 5 (the first brings the pointer into wev's view, and the compositor
  # gets time to show it before the next) and a click, then back to keyboard mode; the run ends
  # by unplug. The moves wait until the watcher has the device open, so that it sees them all.
  gadget_script "$g-pointer" <<EOF
packet "\$optn\0"
wait-text $W/$g-pointer.watching watching
packet "\$up\0"
sleep 300
packet "\$right\0"
packet "\$down\0"
packet "\$right\0"
packet "\$down\0"
packet "\$left\0"
packet "\$up\0"
packet "\$exe\0"
packet "\$optn\0"
packet "x\0"
wait-output $W/$g-pointer.out #Receive: x
sleep 300
unplug
EOF
  start_gadget "$g-pointer" dummy_udc.0 60
  wev_mark "$g" pointer
  run_quorvik "$g-pointer" wayland
  stop_gadget
  settle_wev "$g" pointer x
  check "the program ended with 'Other error in transmit process!' after the unplug" \
    ends_with "$g-pointer" "Other error in transmit process!"
  if has "$1" accelerates_pointer && does "$1" accelerates_pointer; then
    check "pointer mode: \$right \$down \$right \$down \$left \$up move the pointer that way (accelerated)" \
      pointer_moves "$g" pointer "+,0 0,+ +,0 0,+ -,0 0,-"
  else
    check "pointer mode: \$right \$down \$right \$down \$left \$up move the pointer by 5 each (moves that waited together may come as one)" \
      pointer_path "$g" pointer "$g-pointer"
  fi
  check "pointer mode: the device sent \$up \$right \$down \$right \$down \$left \$up as one move of 5 each" \
    device_moves "$g-pointer" "0,-5 5,0 0,5 5,0 0,5 -5,0 0,-5"
  check "pointer mode: \$exe clicks the left button once" left_clicks "$g" pointer 1
  check "keyboard mode again after \$optn: x types x" typed_is "$g" pointer "x"
  check "after the unplug no key or button is held" nothing_held "$g-pointer"
  [ -n "${KEEP_COMPOSITOR:-}" ] || stop_compositor
  group_done
}

# ---- under load ------------------------------------------------------------------------------
# The guest's CPUs kept busy from the plug on, so that the program, udev and the compositor are
# all slow: the start must still end on the compositor's word and take its NumLock. Each run
# types a first token that waits when the program starts reading, then every digit.
hog_pids=()
hog_start() { local i; for i in $(seq "$(nproc)"); do sh -c 'while :; do :; done' & hog_pids+=($!); done; }
hog_stop() { kill "${hog_pids[@]}" 2>/dev/null; wait "${hog_pids[@]}" 2>/dev/null; hog_pids=(); }
load_digits=sin7894561230
load_runs() { # GROUP RUNS: RUNS runs of the program with the CPUs busy from the plug on
  local g=$1 runs=$2 run
  for run in $(seq "$runs"); do
    printable_gadget "$g-load$run" sin 7 8 9 4 5 6 1 2 3 0 '$exe'
    hog_start
    # (The calculator is a machine of its own, which the PC's load does not slow: its emulation
    # runs before the hog. Without that, a starved gadget fell silent for over 2 s, which ends
    # a run as the add-in's silence does.)
    GADGET_NICE=-15 start_gadget "$g-load$run"
    wev_mark "$g" "load$run"
    "$TOOL" evdev-trace "Quorvik virtual keyboard" "$W/$g-load$run.trace" 20000 > /dev/null 2>&1 &
    run_quorvik "$g-load$run" wayland
    stop_gadget
    hog_stop
    settle_wev "$g" "load$run" "$load_digits"
    echo "NOTE $g: under load, run $run typed \"$(typed_lines "$g" "load$run" | paste -sd '|')\"; $(start_timeline "$g-load$run")"
  done
  check "$runs runs with the CPUs busy from the plug on: the first token arrives and the digits type digits" \
    eval 'for run in $(seq $runs); do
            typed_is "$g" load$run "$load_digits" ||
              { echo "run $run: standard output:"; cat "$W/$g-load$run.out"; echo "standard error:"; cat "$W/$g-load$run.err"
                echo "the gadget:"; cat "$W/$g-load$run.glog"; exit 1; }
          done'
}

# Once the tokens before it are typed (the program has read the unmatched J after them), the
# layout is switched as the desktop's settings switch it; the file GROUP.switched says it is done.
switch_after_j() { # GROUP WEV-GROUP KIND LAYOUT LINES: once the run's LINES lines before J have reached wev
  local g=$1 w=$2 i keymaps
  for i in $(seq 600); do grep -qx '#Receive: J' "$W/$g-keys.out" 2>/dev/null && break; sleep 0.05; done
  wait_typed "$w" "$g-keys" "$5"
  keymaps=$(keymaps_seen "$w")
  set_layout "$3" "$4" > "$W/$g.switch" 2>&1
  # The compositor sends its clients the new keymap once the layout is in force; the program
  # gets it at the same time as wev.
  wait_keymap "$w" "$keymaps" >> "$W/$g.switch" 2>&1
  sleep 0.3
  touch "$W/$g.switched"
}

# ---------------------------------------------------------------------------------------------
# Two layouts ("fr,de"), the second made active as a user makes it, then the program started: it
# types on the active layout what Windows types there. Then, while it runs, the user switches back
# to the first: the program follows. A program that keeps the first layout's keys types "qwö"
# for A Z M on the second; one that does not follow the switch back types "qy,w" for A Z M Y.
active_layout_checks() { # GROUP WEV-GROUP KIND FIRST SECOND
  local g=$1 w=$2 kind=$3 first=$4 second=$5 keymaps switcher token
  keymaps=$(keymaps_seen "$w")
  two_layouts "$kind" "$first" "$second" "$w" "$keymaps" > "$W/$g.two-layouts" 2>&1 ||
    { check "the layouts $first,$second were set and the second made active" false; cat "$W/$g.two-layouts"; return; }
  ! has "$kind" after_two_layouts || does "$kind" after_two_layouts "$g"
  {
    for token in A Z M '$exe' J; do packet_line "$token"; done # (J types nothing: the switch's cue)
    echo "empty-until $W/$g-active.switched"
    for token in A Z M Y '$exe'; do packet_line "$token"; done
    echo "wait-output $W/$g-active.out #Receive: Y"
    echo 'stall'
  } > "$W/$g-active.gadget"
  rm -f "$W/$g-active.switched"
  start_gadget "$g-active"
  wev_mark "$w" "$g-active"
  (
    for i in $(seq 600); do grep -qx '#Receive: J' "$W/$g-active.out" 2>/dev/null && break; sleep 0.05; done
    wait_typed "$w" "$g-active" 1
    switch_layout "$kind" 0 "$w" > "$W/$g.switch-back" 2>&1
    sleep 1 # as a user, who types after the switch
    touch "$W/$g-active.switched"
  ) &
  switcher=$!
  run_quorvik "$g-active" wayland
  wait "$switcher"
  stop_gadget
  settle_wev "$w" "$g-active" azmy
  typed_lines "$w" "$g-active" > "$W/$g-active.typed"
  check "with \"$first,$second\" and $second made active before the start, A Z M typed \"azm\"; switched back to $first while it runs, A Z M Y typed \"azmy\"" \
    eval '[ "$(paste -sd "|" "$W/$g-active.typed")" = "azm|azmy" ] ||
          { echo "typed: $(paste -sd "|" "$W/$g-active.typed") (expected azm|azmy)"; cat "$W/$g.switch-back"; false; }'
  if has "$kind" tells_no_layout && does "$kind" tells_no_layout; then
    check "the program ended with the stall, status 1; on standard error one line, that the desktop does not tell the layout in use" \
      eval 'ends_with "$g-active" "Device disconnect!" &&
            stderr_is "$g-active" "quorvik: this desktop does not tell which of its 2 keyboard layouts is in use; the keys are found on the first one."'
  else
    check "the program ended with the stall, status 1, nothing on standard error" ended_cleanly "$g-active"
  fi
}

# ---------------------------------------------------------------------------------------------
# NumLock on, and the layout changed while the compositor runs: just before the program starts,
# and again while it runs. A client resets its locked modifiers with each new keymap; kwin does
# not send them again while they stay the same. The keypad digits that come next, before any
# Shift chord, must type digits.
keymap_numlock_checks() { # GROUP KIND LAYOUT SWITCH-TO
  local g=$1 kind=$2 layout=$3 switch=$4 w keymaps switcher token
  group "$g"
  if [ -z "$compositor_pid" ]; then
    "$TOOL" vt-numlock /dev/tty1 off
    start_compositor "$g" "$kind" || { check "the compositor and wev started" false; stop_compositor; group_done; return; }
  fi
  w=$compositor_group
  keymaps=$(keymaps_seen "$w")
  { set_layout "$kind" "$layout" && wait_keymap "$w" "$keymaps"; } > "$W/$g.set-layout" 2>&1 ||
    { check "the layout $layout was set" false; cat "$W/$g.set-layout"; group_done; return; }
  {
    for token in 7 sin 8 '$exe' J; do packet_line "$token"; done
    echo "empty-until $W/$g.switched"
    for token in 9 4 tan '$exe'; do packet_line "$token"; done
    echo "wait-output $W/$g-keys.out #Receive: \$exe"
    echo 'stall'
  } > "$W/$g-keys.gadget"
  rm -f "$W/$g.switched"
  start_gadget "$g-keys"
  wev_mark "$w" "$g-keys"
  switch_after_j "$g" "$w" "$kind" "$switch" 1 &
  switcher=$!
  run_quorvik "$g-keys" wayland
  wait "$switcher"
  stop_gadget
  settle_wev "$w" "$g-keys" "94tan"
  check "the program ended with the stall, status 1, nothing on standard error" ended_cleanly "$g-keys"
  check "the layout $layout set before the start, $switch while it runs: the keypad digits type digits" \
    typed_is "$w" "$g-keys" "7sin8|94tan"
  check "NumLock is on at the end, and no NumLock key reached the client" \
    eval 'wev_numlock_on "$w" && no_numlock_key "$w" "$g-keys"'
  [ -n "${KEEP_COMPOSITOR:-}" ] || stop_compositor
  group_done
}

# ---------------------------------------------------------------------------------------------
# Keyboard layouts other than US, set the way each compositor's own settings set them: the
# letters, the main-row digits, "=" (the + key) and "<" (Shift on the , key) type what Windows
# types with that layout, the keypad's digits type digits, the first token arrives, and a layout
# switched while the program runs is followed by the tokens after the switch.
layout_tokens=("tan" "A" "Q" "Z" "W" "Y" "M" "^(1/3)" "10^" "=" "<" ",")
typed_on_fr=$'tan|a|q|z|w|y|m|69&/"0|&\xc3\xa06|=|?|,' # \xc3\xa0: the UTF-8 of à
typed_on_de='tan|a|q|z|w|y|m|&)1/3=|10&|+|;|,'
layout_packets() { local token; for token in "${layout_tokens[@]}" "$@"; do packet_line "$token"; echo 'packet "$exe\0"'; done; }

layout_checks() { # GROUP NUMLOCK(on|off) VT-NUMLOCK LAYOUT COMPOSITOR [SWITCH-TO]
  local g=$1 w=$1 numlock=$2 vt=$3 layout=$4 kind=$5 switch=${6:-} expected i switcher= keymaps typed_before=typed_on_$4 typed_after=typed_on_${6:-}
  group "$g"
  if [ -n "$compositor_pid" ]; then
    # The compositor of the group before goes on: its layout is set as its settings set it.
    w=$compositor_group # wev's lines go on in its file
    keymaps=$(keymaps_seen "$w")
    { set_layout "$kind" "$layout" && wait_keymap "$w" "$keymaps"; } > "$W/$g.set-layout" 2>&1 ||
      { check "the layout $layout was set" false; cat "$W/$g.set-layout"; stop_compositor; group_done; return; }
  else
    "$TOOL" vt-numlock /dev/tty1 "$vt"
    compositor_layout=$layout
    if ! start_compositor "$g" "$kind"; then
      compositor_layout=us
      check "the compositor and wev started" false
      stop_compositor
      group_done
      return
    fi
    compositor_layout=us
  fi
  {
    echo 'packet "sin\0"'
    echo 'wait-open Quorvik virtual keyboard 2 4000'
    echo 'packet "$exe\0"'
    layout_packets 7 8
    if [ -n "$switch" ]; then
      # (A compositor may set NumLock up again with a new keymap, as sway does after its
      # xkb_numlock: the keypad is left out after the switch.)
      echo 'packet "J\0"'
      echo "empty-until $W/$g.switched"
      layout_packets
    fi
    echo "wait-output $W/$g-keys.out #Receive: \$exe"
    echo 'stall'
  } > "$W/$g-keys.gadget"
  rm -f "$W/$g.switched"
  start_gadget "$g-keys" dummy_udc.0 5
  wev_mark "$w" "$g-keys"
  if [ -n "$switch" ]; then
    switch_after_j "$g" "$w" "$kind" "$switch" $(( ${#layout_tokens[@]} + 3 )) & # sin, the tokens, 7, 8
    switcher=$!
  fi
  run_quorvik "$g-keys" wayland
  [ -z "$switcher" ] || wait "$switcher"
  stop_gadget
  expected="sin|${!typed_before}|7|8"
  [ -z "$switch" ] || expected="$expected|${!typed_after}"
  settle_wev "$w" "$g-keys" "${expected##*|}" # the run's last line
  typed_lines "$w" "$g-keys" > "$W/$g-keys.typed"
  check "the program ended with the stall, status 1, nothing on standard error" ended_cleanly "$g-keys"
  check "the first token, waiting when the program starts reading, arrives" line_is "$W/$g-keys.typed" 1 "sin"
  check "with the $layout layout${switch:+, then $switch}: the tokens type what Windows types there" \
    eval '[ "$(paste -sd "|" "$W/$g-keys.typed")" = "$expected" ] ||
          { echo "typed:    $(paste -sd "|" "$W/$g-keys.typed")"; echo "expected: $expected"; false; }'
  [ -n "$switch" ] || numlock_check "$g" "$w" "$kind" "$numlock"
  check "after the stall no key or button is held" nothing_held "$g-keys"
  [ -z "$switch" ] || active_layout_checks "$g" "$w" "$kind" "$layout" "$switch"
  [ -n "${KEEP_COMPOSITOR:-}" ] || stop_compositor
  group_done
}

# The system of a desktop scenario: the modules, the program installed, the rules for the
# calculator and /dev/uinput, the terminal's keyboard muted (the desktop's session has it).
desktop_setup() {
  install_program
  modprobe uinput
  modprobe dummy_hcd
  modprobe libcomposite
  modprobe usb_f_fs
  cp "$F"/70-quorvik-*.rules /etc/udev/rules.d/
  udevadm control --reload
  udevadm trigger --sysname-match=uinput --settle
  "$TOOL" kbmode /dev/tty1 off
  # polkit answers the compositor's request for the session; started now, it is not late then.
  systemctl start polkit.service 2>/dev/null
  echo "NOTE u's session: $(loginctl show-session "$SESSION" -p Type -p Class -p Active | paste -sd ' ')"
}

# ---- the user service in a desktop session --------------------------------------------------
as_u_systemctl() { as_u env "$SESSION_BUS" systemctl --user "$@"; }

# The program's lines in the journal, "SECONDS MESSAGE" (SECONDS on the monotonic clock), since
# the monotonic time SINCE (ms).
journal_lines() { # IDENTIFIER SINCE
  journalctl -q --no-pager -o short-monotonic SYSLOG_IDENTIFIER="$1" |
    awk -v since="$2" '{ t = $0; sub(/^\[ */, "", t); sub(/\].*/, "", t)
                         if (t * 1000 >= since) { sub(/^\[[^]]*\] [^ ]* [^:]*: /, ""); printf "%d %s\n", t * 1000, $0 } }'
}

# Plugs the calculator in while u's manager has the environment of a desktop login (ENV: a file
# of NAME=VALUE lines, or "none") and checks that the service types into the focused client;
# writes down the plug-to-first-key figure and what the time went to.
service_run() { # GROUP VARIANT ENV-FILE WHAT
  local g=$1 variant=$2 env=$3 what=$4 w=$compositor_group name bind first started banner connect i assignments
  name=$g-$variant
  # Only what the desktop puts there: the variables that decide the way to type are cleared first.
  as_u_systemctl unset-environment DISPLAY WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP \
    XDG_SESSION_DESKTOP XDG_SESSION_CLASS XAUTHORITY
  if [ "$env" != none ]; then
    mapfile -t assignments < <(grep -v '^#' "$env" | sed '/^$/d')
    as_u_systemctl set-environment "${assignments[@]}"
  fi
  as_u_systemctl show-environment > "$W/$name.env"
  gadget_script "$name" <<GADGET
packet "sin\0"
packet "\$exe\0"
empty-until $W/$name.done
GADGET
  wev_mark "$w" "$name"
  start_gadget "$name"
  for i in $(seq 300); do [ -n "$(typed_lines "$w" "$name")" ] && break; sleep 0.1; done
  settle_wev "$w"
  touch "$W/$name.done"
  stop_gadget "$name"
  # Plug to first key: the gadget's plug (binding, on the monotonic clock) to the first key
  # press that wev saw (the compositor's time stamp, on the same clock).
  bind=$(awk '/ binding, monotonic clock / { print $5; exit }' "$W/$name.glog")
  check "$what: the service types into the Wayland client" typed_is "$w" "$name" "sin"
  check "$what: the program wrote nothing to standard error (no other way to type, no unread layout)" \
    eval '! journal_lines quorvik "${bind:-0}" | grep -a -q "^[0-9]* quorvik: " || { journal_lines quorvik "${bind:-0}"; false; }'
  first=$(wev_section "$w" "$name" | awk '/wl_keyboard\] key:.*\(pressed\)/ { t = $0; sub(/.*time: /, "", t); sub(/;.*/, "", t); print t; exit }')
  banner=$(journal_lines quorvik "$bind" | awk '$2 == "Quorvik" { print $1; exit }')
  connect=$(journal_lines quorvik "$bind" | awk '$2 == "Connect" { print $1; exit }')
  started=$(journalctl -q --no-pager -o short-monotonic _UID=1000 --grep 'Started quorvik@' 2>/dev/null |
    awk -v since="$bind" '{ t = $0; sub(/^\[ */, "", t); sub(/\].*/, "", t); if (t * 1000 >= since) { printf "%d", t * 1000; exit } }')
  if [ -n "$bind" ] && [ -n "$first" ] && [ "$first" -ge "$bind" ]; then
    echo "$((first - bind))" >> "$W/$g.plug-to-first-key"
    echo "NOTE $name: plug to first key $((first - bind)) ms (service started at +$(( ${started:-0} - bind )) ms, banner at +$(( ${banner:-0} - bind )) ms, 'Connect' at +$(( ${connect:-0} - bind )) ms)"
  else
    echo "NOTE $name: no plug-to-first-key figure (plug at '${bind}', first key at '${first}')"
  fi
}

# The user service, installed as `cmake --install` installs it, started by the plug in the
# session of the running compositor: with the environment that a real login of this desktop
# gives u's manager once the desktop is up (LOGIN-ENV, measured once: docs/desktop-logins.md),
# with only XDG_SESSION_TYPE (a service started while GNOME logs in keeps that), with only
# DISPLAY (XDISPLAY, Xwayland's, which opens) and WAYLAND_DISPLAY, and with nothing there (a
# service started while Plasma logs in keeps that; logind says that the session is a Wayland one).
service_checks() { # GROUP KIND LOGIN-ENV XDISPLAY
  local g=$1 kind=$2 login=$3 xdisplay=$4
  group "$g"
  if [ -z "$compositor_pid" ] && ! start_compositor "$g" "$kind"; then
    check "the compositor and wev started" false
    group_done
    return
  fi
  mkdir -p /usr/local/lib/systemd/user
  cp "$F/quorvik@.service" /usr/local/lib/systemd/user/
  as_u_systemctl daemon-reload
  echo "NOTE $g: X displays: $(ls /tmp/.X11-unix 2>/dev/null | paste -sd ' ')"
  service_run "$g" login "$login" "the environment of a real login"
  printf 'XDG_SESSION_TYPE=wayland\n' > "$W/$g-type.env"
  service_run "$g" type "$W/$g-type.env" "XDG_SESSION_TYPE alone"
  printf 'DISPLAY=%s\nWAYLAND_DISPLAY=wayland-0\n' "$xdisplay" > "$W/$g-displays.env"
  service_run "$g" displays "$W/$g-displays.env" "DISPLAY ($xdisplay) and WAYLAND_DISPLAY, no XDG_SESSION_TYPE"
  service_run "$g" none none "none of DISPLAY, WAYLAND_DISPLAY and XDG_SESSION_TYPE"
  echo "NOTE $g: plug to first key over $(wc -l < "$W/$g.plug-to-first-key" 2>/dev/null || echo 0) plugs: $(sort -n "$W/$g.plug-to-first-key" 2>/dev/null | paste -sd ' ') ms"
  # The groups after this one run the program themselves: the plug must not start the service.
  rm /usr/local/lib/systemd/user/quorvik@.service
  as_u_systemctl daemon-reload
  group_done
}
