# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# sway in the test VM (sourced by compositors.sh): started on wlroots' headless and libinput
# backends with the seat from seatd, wev focused full screen; its layouts set and switched through
# its IPC socket, as swaymsg does.
sway_processes="sway"

sway_start() { # GROUP NUMLOCK(on|off) SCOPE
  local g=$1 numlock=disabled
  [ "$2" = on ] && numlock=enabled
  cat > "$W/$g.sway" <<EOF
output HEADLESS-1 resolution 640x480
xwayland disable
input type:keyboard xkb_numlock $numlock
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
  in_session "$3" env "${wlr_env[@]}" sway -c "$W/$g.sway" > "$W/$g.log" 2>&1 &
}

sway_says() { # COMMAND...: a command to the running sway, through its IPC socket
  local socket
  socket=$(ls /run/user/1000/sway-ipc.*.sock 2>/dev/null | head -n 1)
  [ -n "$socket" ] || { echo "no sway IPC socket"; return 1; }
  as_u env SWAYSOCK="$socket" swaymsg "$@"
}

sway_set_layout() { sway_says input type:keyboard xkb_layout "$1"; } # LAYOUT
sway_two_layouts() { sway_says input type:keyboard xkb_layout "\"$1,$2\""; } # FIRST SECOND
sway_switch_layout() { sway_says input type:keyboard xkb_switch_layout "$1"; } # INDEX
