# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# cage in the test VM (sourced by compositors.sh): a kiosk running wev, on wlroots' headless and
# libinput backends with the seat from seatd. It has no settings: the layout is US, NumLock off,
# and the pointer keeps libinput's adaptive acceleration.
cage_processes="cage"

cage_start() { # GROUP NUMLOCK SCOPE
  local g=$1
  in_session "$3" env "${wlr_env[@]}" cage -- sh -c "exec stdbuf -oL wev >> $W/$g.wev 2>&1" > "$W/$g.log" 2>&1 &
}

# cage sets no acceleration profile: libinput's adaptive one changes the distances.
cage_accelerates_pointer() { return 0; }
