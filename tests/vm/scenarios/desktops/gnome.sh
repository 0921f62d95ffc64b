# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# GNOME in the test VM (sourced by compositors.sh): mutter alone, or gnome-shell, as the display
# server of u's session with the seat from logind, its settings written as its control centre
# writes them (dconf); its input sources set in GSettings and switched with Super+Space.
mutter_processes="mutter"
gnome_shell_processes="gnome-shell"

gnome_launch() { # GROUP NUMLOCK(on|off) SCOPE mutter|gnome-shell
  # GNOME's settings, as its control centre writes them: NumLock (remembered, as a new user has
  # it), a flat pointer, the input sources. mutter alone reads the layout from the environment.
  local g=$1 numlock=false
  [ "$2" = on ] && numlock=true
  printf '[org/gnome/desktop/peripherals/keyboard]\nremember-numlock-state=true\nnumlock-state=%s\n\n' "$numlock" > "$W/$g.dconf"
  printf "[org/gnome/desktop/peripherals/mouse]\naccel-profile='flat'\n\n" >> "$W/$g.dconf"
  printf "[org/gnome/desktop/input-sources]\nsources=[('xkb', '%s')]\n" "$compositor_layout" >> "$W/$g.dconf"
  as_u env "$SESSION_BUS" dconf load / < "$W/$g.dconf"
  compositor_socket=wayland-0
  compositor_started=$(now_ms)
  in_session "$3" env "$SESSION_BUS" XDG_SESSION_TYPE=wayland XKB_DEFAULT_LAYOUT="$compositor_layout" \
    "$4" --wayland --display-server > "$W/$g.log" 2>&1 &
}
mutter_start() { gnome_launch "$@" mutter; }
gnome_shell_start() { gnome_launch "$@" gnome-shell; }

gnome_shell_ready() { # GROUP: once its socket is there
  local g=$1 i asked answered=
  # gnome-shell opens its overview at the end of its start, which takes the focus: closed.
  for i in $(seq 1500); do grep -q "GNOME Shell started" "$W/$g.log" && break; sleep 0.1; done
  as_u env "$SESSION_BUS" gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>' > /dev/null 2>&1
  # gnome-shell then starts IBus, whose X11 part starts Xwayland, and meanwhile answers its
  # clients seconds late (measured: a run's keys were handled after a settings change made
  # later). The checks begin once that part runs (where it does) and gnome-shell answers at
  # once again.
  for i in $(seq 300); do pgrep -u u -x ibus-x11 > /dev/null && break; sleep 0.1; done
  for i in $(seq 40); do
    asked=$(now_ms)
    as_u env "$SESSION_BUS" timeout 5 gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
      --method org.freedesktop.DBus.Properties.Get org.gnome.Shell ShellVersion > /dev/null 2>&1 &&
      [ $(( $(now_ms) - asked )) -lt 1000 ] && { answered=$(( $(now_ms) - compositor_started )); break; }
    sleep 0.5
  done
  echo "NOTE $g: IBus's X11 part $(pgrep -u u -x ibus-x11 > /dev/null && echo runs || echo does not run)," \
    "gnome-shell answered at once $([ -n "$answered" ] && echo "$answered ms after its start" || echo "in none of 40 tries")"
}

as_u_gsettings() { as_u env "$SESSION_BUS" gsettings "$@"; }

gnome_shell_set_layout() { as_u_gsettings set org.gnome.desktop.input-sources sources "[('xkb', '$1')]"; } # LAYOUT
gnome_shell_two_layouts() { as_u_gsettings set org.gnome.desktop.input-sources sources "[('xkb', '$1'), ('xkb', '$2')]"; }
gnome_shell_switch_layout() { # INDEX
  # GNOME's shortcut to the other input source, Super+Space, on a keyboard of its own. (wev
  # does not show the group it is sent: the switch is waited for in gnome-shell's settings.)
  "$TOOL" press-keys "Quorvik test keyboard" 2500 125 57 && wait_gnome_source "$1"
}
gnome_shell_after_two_layouts() { # GROUP
  echo "NOTE $1: GNOME's mru-sources after Super+Space: $(as_u_gsettings get org.gnome.desktop.input-sources mru-sources)"
}

wait_gnome_source() { # INDEX: until gnome-shell has recorded its INDEX-th source as the one in use, at most 30 s
  local i sources mru
  for i in $(seq 300); do
    sources=$(as_u_gsettings get org.gnome.desktop.input-sources sources)
    mru=$(as_u_gsettings get org.gnome.desktop.input-sources mru-sources)
    [ "$(first_source "$mru")" = "$(nth_source "$sources" "$1")" ] && return 0
    sleep 0.1
  done
  echo "gnome-shell did not record source $1 of $sources as in use (mru-sources: $mru)"
  return 1
}
first_source() { nth_source "$1" 0; }
nth_source() { # GVARIANT INDEX: the INDEX-th "('xkb', 'fr')" of a list of sources
  grep -o "('[^']*', '[^']*')" <<< "$1" | sed -n "$(( $2 + 1 ))p"
}
