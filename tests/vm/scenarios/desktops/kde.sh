# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# KDE Plasma's kwin_wayland in the test VM (sourced by compositors.sh): on DRM with Xwayland, the
# seat from logind, its settings written as Plasma's system settings write them; its layouts
# changed in kxkbrc and reloaded by kxkb's signal, and switched on its D-Bus service.
kwin_processes="kwin_wayland"

kwin_start() { # GROUP NUMLOCK(on|off) SCOPE
  # Plasma's settings files, as its system settings write them: the layouts (kxkbrc), NumLock
  # at start (kcminputrc: 0 on, 1 off) and a flat pointer for the virtual device.
  local g=$1 numlock=1
  [ "$2" = on ] && numlock=0
  mkdir -p /home/u/.config
  printf '[Layout]\nLayoutList=%s\nUse=true\n' "$compositor_layout" > /home/u/.config/kxkbrc
  printf '[Keyboard]\nNumLock=%s\n\n[Libinput][0][0][Quorvik virtual keyboard]\nPointerAccelerationProfile=1\n' \
    "$numlock" > /home/u/.config/kcminputrc
  chown -R u:u /home/u/.config
  compositor_socket=wayland-0
  # In a Plasma session sddm's own X server keeps :0 (measured): kwin's Xwayland takes :1.
  [ -e /tmp/.X0-lock ] || printf '%10d\n' 1 > /tmp/.X0-lock
  compositor_started=$(now_ms)
  in_session "$3" env "$SESSION_BUS" XDG_SESSION_TYPE=wayland \
    kwin_wayland --drm --xwayland --no-lockscreen --no-global-shortcuts --socket wayland-0 > "$W/$g.log" 2>&1 &
}

kwin_layouts() { # LAYOUTS: in kxkbrc, reloaded as Plasma's settings reload it
  printf '[Layout]\nLayoutList=%s\nUse=true\n' "$1" > /home/u/.config/kxkbrc
  as_u env "$SESSION_BUS" dbus-send --session --type=signal /Layouts org.kde.keyboard.reloadConfig
}
kwin_set_layout() { kwin_layouts "$1"; } # LAYOUT
kwin_two_layouts() { kwin_layouts "$1,$2"; } # FIRST SECOND
kwin_switch_layout() { # INDEX
  as_u env "$SESSION_BUS" dbus-send --session --print-reply --dest=org.kde.keyboard /Layouts \
    org.kde.KeyboardLayouts.setLayout "uint32:$1"
}
