# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# wayfire in the test VM (sourced by compositors.sh; Debian 13 has wayfire 0.9): on wlroots' DRM
# and libinput backends with the seat from seatd (it draws with OpenGL: Mesa's software
# rasteriser on the VM's display), its configuration in an ini file of its own: the layouts,
# Scroll Lock to switch them, NumLock, a flat pointer, wev started and maximised. wayfire keeps an
# xkb state per keyboard: a user's switch, or NumLock, on one keyboard leaves the others'
# (the program's device among them) as they were. Its layouts are set in the ini file, which it
# reads again when it changes.
wayfire_processes="wayfire"

wayfire_config() { # GROUP LAYOUTS NUMLOCK(true|false)
  # (Written in place: wayfire watches the file, and reads it again when it changes.)
  cat > "$W/$1.ini" <<EOF
[core]
plugins = autostart window-rules
xwayland = false

[input]
xkb_layout = $2
xkb_options = grp:sclk_toggle
kb_numlock_default_state = $3
mouse_accel_profile = flat
mouse_cursor_speed = 0.0

[autostart]
autostart_wf_shell = false
wev = sh -c 'exec stdbuf -oL wev >> $W/$1.wev 2>&1'

[window-rules]
wev_maximised = on created if app_id is "wev" then maximize
EOF
  chown u:u "$W/$1.ini"
}

wayfire_start() { # GROUP NUMLOCK(on|off) SCOPE
  local g=$1 numlock=false
  [ "$2" = on ] && numlock=true
  wayfire_config "$g" "$compositor_layout" "$numlock"
  wayfire_group=$g wayfire_numlock=$numlock
  # (wlroots refuses Mesa's software rasteriser unless it is allowed.)
  in_session "$3" env WLR_BACKENDS=drm,libinput WLR_RENDERER_ALLOW_SOFTWARE=1 LIBSEAT_BACKEND=seatd \
    WAYFIRE_CONFIG_FILE="$W/$g.ini" \
    wayfire -c "$W/$g.ini" > "$W/$g.log" 2>&1 &
}

wayfire_set_layout() { wayfire_config "$wayfire_group" "$1" "$wayfire_numlock" && wayfire_index=0; } # LAYOUT
wayfire_two_layouts() { wayfire_config "$wayfire_group" "$1,$2" "$wayfire_numlock" && wayfire_index=0; } # FIRST SECOND
wayfire_switch_layout() { # INDEX (of two): Scroll Lock on a keyboard of the user's, where its group is not INDEX already
  [ "${wayfire_index:-0}" = "$1" ] && return 0
  "$TOOL" press-keys "Quorvik test keyboard" 2500 70 && wayfire_index=$1 && sleep 0.5
}

# A NumLock tap on the program's device puts NumLock on for that device alone; the user's
# keyboard, and the focused client's NumLock after its keys, stay as they were.
wayfire_numlock_per_keyboard() { return 0; }

# Nothing tells a program without a window the group, and the program's device keeps the first
# layout whatever the user switches to: the program says once that the desktop does not tell.
wayfire_tells_no_layout() { return 0; }
