# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# labwc in the test VM (sourced by compositors.sh; Debian 13 has labwc 0.8): on wlroots' headless
# and libinput backends with the seat from seatd, its configuration in a folder of its own (-C):
# rc.xml (NumLock, a flat pointer, wev full screen) and environment (the layouts, and Scroll Lock
# to switch between them, a key the program never sends). Its layouts are set in that file and
# reloaded as `labwc --reconfigure` reloads them (SIGHUP); a user switches with Scroll Lock on a
# keyboard of its own. labwc keeps one state for all its keyboards, the program's device
# included.
labwc_processes="labwc"

labwc_config() { # GROUP LAYOUTS: the environment file, with these layouts
  printf 'XKB_DEFAULT_LAYOUT=%s\nXKB_DEFAULT_OPTIONS=grp:sclk_toggle\n' "$2" > "$W/$1.labwc/environment"
  chown -R u:u "$W/$1.labwc"
}

labwc_start() { # GROUP NUMLOCK(on|off) SCOPE
  local g=$1
  mkdir -p "$W/$g.labwc"
  cat > "$W/$g.labwc/rc.xml" <<EOF
<?xml version="1.0"?>
<labwc_config>
  <keyboard><numlock>$2</numlock></keyboard>
  <libinput><device category="default"><accelProfile>flat</accelProfile><pointerSpeed>0</pointerSpeed></device></libinput>
  <windowRules><windowRule identifier="wev"><action name="ToggleFullscreen"/></windowRule></windowRules>
</labwc_config>
EOF
  labwc_config "$g" "$compositor_layout"
  labwc_group=$g
  in_session "$3" env "${wlr_env[@]}" labwc -C "$W/$g.labwc" -s "sh -c 'exec stdbuf -oL wev >> $W/$g.wev 2>&1'" \
    > "$W/$g.log" 2>&1 &
}

# The layouts read again; a key on a keyboard of the user's then (Shift, which types nothing)
# makes labwc send the focused client the new keymap where no keyboard is the seat's since the
# program's device went away. The group starts at the first layout.
labwc_reconfigure() {
  pkill -HUP -u u -x labwc && sleep 0.5 && "$TOOL" press-keys "Quorvik test keyboard" 2500 42 && labwc_index=0
}
labwc_set_layout() { labwc_config "$labwc_group" "$1" && labwc_reconfigure; } # LAYOUT
labwc_two_layouts() { labwc_config "$labwc_group" "$1,$2" && labwc_reconfigure; } # FIRST SECOND
labwc_switch_layout() { # INDEX (of two): Scroll Lock, as a user presses it, where the group is not INDEX already
  [ "${labwc_index:-0}" = "$1" ] && return 0
  "$TOOL" press-keys "Quorvik test keyboard" 2500 70 && labwc_index=$1 && sleep 0.5
}
