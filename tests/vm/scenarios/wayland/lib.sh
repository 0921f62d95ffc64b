# Helpers of the wayland scenario's /test/run (sourced), besides those of /test/common.sh. Work
# files live in $W.
. /test/common.sh

# ---- the emulated calculator ----------------------------------------------------------------
printable_gadget() { # NAME TOKEN...: the tokens one packet each, then a stall
  local name=$1 token
  shift
  { for token in "$@"; do packet_line "$token"; done; echo "wait-output $W/$name.out #Receive: $token"; echo stall; } > "$W/$name.gadget"
}

# ---- the program ----------------------------------------------------------------------------
run_quorvik() { # NAME tty|wayland: runs build/quorvik as u; a wayland run also watches its device
  # (WAYLAND_DISPLAY is the compositor's socket when it has one of its own; sway and cage take
  # wayland-0, which the program finds without it, as a user service does.)
  local name=$1 session_type=$2 pid watcher= i display=()
  [ "$session_type" != wayland ] || [ -z "$compositor_socket" ] || display=(WAYLAND_DISPLAY="$compositor_socket")
  as_u env XDG_SESSION_TYPE="$session_type" "${display[@]}" timeout 60 "$F/quorvik" > "$W/$name.out" 2> "$W/$name.err" &
  pid=$!
  if [ "$session_type" = wayland ]; then
    # Once the program has connected, the watcher follows its device until it goes away.
    for i in $(seq 300); do
      grep -q '^Connect' "$W/$name.out" 2>/dev/null && break
      kill -0 $pid 2>/dev/null || break
      sleep 0.02
    done
    "$TOOL" evdev-watch "Quorvik virtual keyboard" "$W/$name.watch" 3000 > /dev/null 2>&1 &
    watcher=$!
  fi
  wait $pid
  echo $? > "$W/$name.status"
  [ -z "$watcher" ] || wait $watcher
}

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
compositor_pid=
compositor_group=
compositor_socket=
compositor_layout=us # the keyboard layout the next compositor is set up with
start_compositor() { # GROUP sway|cage|weston: started in u's login session, with wev focused
  # sway and cage take the seat from seatd (Debian's seatd.service), weston 10 from logind.
  local g=$1 kind=$2 scope numlock_sway numlock_weston i
  compositor_group=$g
  compositor_socket=
  : > "$W/$g.wev"
  chmod 666 "$W/$g.wev"
  scope=$(awk -F: '$1 == "0" { print $3 }' "/proc/$(loginctl show-session "$SESSION" -p Leader --value)/cgroup")
  # (WLR_LIBINPUT_NO_DEVICES=1 would make wlroots 0.15 add no device at all: qemu's keyboard
  # and mouse are there anyway.)
  # (cage gives up without an Xwayland to start: WLR_XWAYLAND names one that ends at once.)
  local wlr=(WLR_BACKENDS=headless,libinput WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 LIBSEAT_BACKEND=seatd
             WLR_XWAYLAND=/bin/true)
  case "$g" in *numlock-on*) numlock_sway=enabled numlock_weston=true ;; *) numlock_sway=disabled numlock_weston=false ;; esac
  case "$kind" in
  sway)
    cat > "$W/$g.sway" <<EOF
output HEADLESS-1 resolution 640x480
xwayland disable
input type:keyboard xkb_numlock $numlock_sway
input type:keyboard xkb_layout $compositor_layout
input type:pointer {
  accel_profile flat
  pointer_accel 0
}
seat seat0 cursor set 320 240
default_border none
for_window [app_id="wev"] fullscreen enable
exec stdbuf -oL wev >> $W/$g.wev 2>&1
EOF
    in_session "$scope" env "${wlr[@]}" sway -c "$W/$g.sway" > "$W/$g.log" 2>&1 &
    ;;
  cage)
    in_session "$scope" env "${wlr[@]}" cage -- sh -c "exec stdbuf -oL wev >> $W/$g.wev 2>&1" > "$W/$g.log" 2>&1 &
    ;;
  weston)
    printf '[core]\nidle-time=0\n[keyboard]\nnumlock-on=%s\nkeymap_layout=%s\n[libinput]\naccel-profile=flat\naccel-speed=0\n' \
      "$numlock_weston" "$compositor_layout" > "$W/$g.ini"
    compositor_socket=wayland-q
    in_session "$scope" weston --backend=drm-backend.so --use-pixman --shell=kiosk-shell.so --socket=wayland-q \
      --config="$W/$g.ini" --log="$W/$g.log" > "$W/$g.out" 2>&1 &
    ;;
  esac
  compositor_pid=$!
  if [ "$kind" = weston ]; then
    for i in $(seq 300); do [ -S /run/user/1000/wayland-q ] && break; sleep 0.1; done
    as_u env WAYLAND_DISPLAY=wayland-q stdbuf -oL wev >> "$W/$g.wev" 2>&1 &
  fi
  # Ready when wev has the keyboard focus.
  for i in $(seq 400); do
    grep -q 'wl_keyboard.*enter' "$W/$g.wev" && { echo "NOTE $g: wev focused $((i / 10)).$((i % 10)) s after the start"; return 0; }
    kill -0 "$compositor_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "    the compositor's log:"; tail -n 30 "$W/$g.log" "$W/$g.out" 2>/dev/null | sed 's/^/    /'
  echo "    wev:"; tail -n 10 "$W/$g.wev" | sed 's/^/    /'
  return 1
}

sway_says() { # COMMAND...: a command to the running sway, through its IPC socket
  local socket
  socket=$(ls /run/user/1000/sway-ipc.*.sock 2>/dev/null | head -n 1)
  [ -n "$socket" ] || { echo "no sway IPC socket"; return 1; }
  as_u env SWAYSOCK="$socket" swaymsg "$@"
}

in_session() { # SCOPE COMMAND...: as u, inside u's login session (its cgroup), as if started from its shell
  local scope=$1
  shift
  ( echo $BASHPID > "/sys/fs/cgroup$scope/cgroup.procs"; as_u "$@" )
}

stop_compositor() {
  local name i
  [ -n "$compositor_pid" ] || return 0
  for name in wev sway cage weston; do pkill -TERM -u u -x "$name"; done
  for i in $(seq 50); do kill -0 "$compositor_pid" 2>/dev/null || break; sleep 0.1; done
  for name in wev sway cage weston; do pkill -KILL -u u -x "$name"; done
  kill -KILL "$compositor_pid" 2>/dev/null
  compositor_pid=
}

wev_mark() { echo "MARK $2" >> "$W/$1.wev"; } # GROUP MARK: the lines after it belong to MARK
settle_wev() { sleep 0.5; }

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

left_clicks() { # GROUP MARK N: N presses and N releases of the left button
  local presses releases
  presses=$(wev_section "$1" "$2" | grep -a 'wl_pointer\] button:' | grep -a -c '272.*(pressed)')
  releases=$(wev_section "$1" "$2" | grep -a 'wl_pointer\] button:' | grep -a -c '272.*(released)')
  [ "$presses" = "$3" ] && [ "$releases" = "$3" ] || { echo "left button: $presses presses, $releases releases"; return 1; }
}
