# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# weston in the test VM (sourced by compositors.sh): the DRM backend with pixman and the kiosk
# shell, its seat from logind (weston 10) or seatd (weston 14, through libseat), its keyboard and
# pointer set in its ini file. It changes no layout while it runs.
weston_processes="weston"

weston_start() { # GROUP NUMLOCK(on|off) SCOPE
  local g=$1 numlock=false
  [ "$2" = on ] && numlock=true
  printf '[core]\nidle-time=0\n[keyboard]\nnumlock-on=%s\nkeymap_layout=%s\n[libinput]\naccel-profile=flat\naccel-speed=0\n' \
    "$numlock" "$compositor_layout" > "$W/$g.ini"
  compositor_socket=wayland-q
  in_session "$3" weston --backend=drm-backend.so --use-pixman --shell=kiosk-shell.so --socket=wayland-q \
    --config="$W/$g.ini" --log="$W/$g.log" > "$W/$g.out" 2>&1 &
}
