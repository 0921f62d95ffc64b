#!/bin/bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# ONE-OFF MEASUREMENT TOOL, not a test: boot-desktop.sh puts this script into the measurement
# VM as /measure/run, and measure-desktop.service (build-desktop-root.sh) runs it as root once
# the system is up. It waits for the display manager's automatic login of u (uid 1000) and for
# the desktop's shell, then records, several times, what the systemd user manager of u has in
# its environment and what logind says of the sessions, into /out (copied back to the host) and
# onto the serial port. "SCREENDUMP <name>" lines ask boot-desktop.sh for a picture of the screen.
# It powers the VM off at the end.
#
# /measure/desktop holds gnome or kde.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
exec 2>&1
desktop=$(cat /measure/desktop)
out=/out
mkdir -p "$out"
limit=${MEASURE_LIMIT:-1500} # seconds of uptime after which the VM is powered off anyway
(sleep "$limit"; echo "MEASURE: watchdog: powering off after $limit s"; sync; systemctl poweroff -ff) &

up() { cut -d' ' -f1 /proc/uptime; }
note() { echo "MEASURE [$(up)] $*"; }
case $desktop in
  gnome) shell=gnome-shell ready_text='GNOME Shell started' ;;
  kde) shell=plasmashell ready_text='' ;;
esac

as_u() {
  setpriv --reuid=1000 --regid=1000 --init-groups env -i HOME=/home/u USER=u LOGNAME=u SHELL=/bin/bash \
    PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR=/run/user/1000 \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus "$@"
}
pids_named() { # NAME: the processes of uid 1000 whose first argument's file name is NAME
  ps -u 1000 -o pid=,args= | awk -v name="$1" '{ n = split($2, part, "/"); if (part[n] == name) print $1 }'
}
u_session() { loginctl list-sessions --no-legend 2>/dev/null | awk '$3 == "u" { print $1; exit }'; }
environ() { tr '\0' '\n' < "/proc/$1/environ" 2>/dev/null | sort; }

snapshot() { # NAME [light]: everything (light: logind and the manager's environment only), into
  # $out/NAME.txt and onto the serial port; every command is bounded by 30 s
  local name=$1 light=${2:-} file="$out/$1.txt" s pid
  {
    echo "### snapshot $name at uptime $(up) s ($(date -u +%H:%M:%S) UTC)"
    echo "### loginctl list-sessions"
    loginctl list-sessions
    for s in $(loginctl list-sessions --no-legend | awk '{ print $1 }'); do
      echo "### loginctl show-session $s -a"
      loginctl show-session "$s" -a
    done
    echo "### loginctl show-user u"
    loginctl show-user u 2>&1
    echo "### systemctl --user show-environment (run as u, XDG_RUNTIME_DIR=/run/user/1000), at uptime $(up) s"
    as_u timeout 30 systemctl --user show-environment
    if [ "$light" != light ]; then
      echo "### systemctl --machine=u@.host --user show-environment (run as root), at uptime $(up) s"
      timeout 30 systemctl --machine=u@.host --user show-environment
      echo "### env of a transient service of u's manager started now (systemd-run --user --wait --pipe env), at uptime $(up) s"
      as_u timeout 30 systemd-run --user --quiet --wait --pipe --collect env | sort
    fi
    for proc in gdm-wayland-session gnome-session-binary gnome-shell Xwayland startplasma-wayland plasma_session ksmserver kwin_wayland_wrapper kwin_wayland plasmashell; do
      for pid in $(pids_named "$proc"); do
        echo "### environ of $proc (pid $pid, uid 1000): $(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null)"
        environ "$pid"
      done
    done
    pid=$(as_u systemctl --user show -p MainPID --value early-probe.service 2>/dev/null)
    if [ -n "$pid" ] && [ "$pid" != 0 ]; then
      echo "### environ of early-probe.service (pid $pid), a user service started when the session appeared"
      environ "$pid"
    fi
    echo "### ls -la /run/user/1000"
    ls -la /run/user/1000
    echo "### processes of uid 1000"
    ps -u 1000 -o pid,etimes,args --sort=pid
    echo "### processes of the display manager's users, the display managers and the X servers (any user)"
    ps -eo user:16,pid,etimes,args --sort=pid | awk 'NR == 1 || $1 ~ /^(Debian-gdm|gdm|sddm)$/ || $4 ~ /(gdm|sddm|Xorg|Xwayland|^\/usr\/bin\/X$)/'
    echo "### end of snapshot $name at uptime $(up) s"
  } > "$file" 2>&1
  sed 's/^/  /' "$file"
  echo "SCREENDUMP $name"
  sleep 3 # the host takes the picture
}

# Every change of u's manager's environment, polled every 0.5 s, with the uptime it was seen at.
envwatch() {
  local prev= cur t
  while :; do
    if [ -S /run/user/1000/systemd/private ]; then
      cur=$(as_u systemctl --user show-environment 2>/dev/null | sort)
      if [ -n "$cur" ] && [ "$cur" != "$prev" ]; then
        t=$(up)
        [ -n "$prev" ] || echo "[$t] u's manager answers; its environment:" >> "$out/env-changes.txt"
        diff <(printf '%s\n' "$prev" | sed '/^$/d') <(printf '%s\n' "$cur") | sed -n -e 's/^> /+ /p' -e 's/^< /- /p' |
          sed "s/^/[$t] /" | tee -a "$out/env-changes.txt" | sed 's/^/ENVCHANGE /'
        prev=$cur
      fi
    fi
    sleep 0.5
  done
}
envwatch &
envwatch_pid=$!

note "measure: $desktop; system up; waiting for the session of u and for $shell"
started=$(up)
session= last_report=0
for i in $(seq 1400); do
  [ -n "$session" ] || {
    session=$(u_session)
    if [ -n "$session" ]; then
      note "logind has a session of u: $session"
      snapshot session-appeared light
      # A user service started now, as udev would start one for a device plugged in at login:
      # its environment is read again in every later snapshot.
      for j in $(seq 60); do [ -S /run/user/1000/systemd/private ] && break; sleep 1; done
      as_u timeout 60 systemd-run --user --quiet --unit=early-probe sleep 100000 &&
        note "early-probe.service started in u's manager"
    fi
  }
  if [ -n "$session" ] && pgrep -u 1000 -x "$shell" > /dev/null; then break; fi
  if [ $((i - last_report)) -ge 30 ]; then
    last_report=$i
    note "still waiting; sessions: $(loginctl list-sessions --no-legend | tr -s ' ' | paste -sd';')"
    note "processes of uid 1000 and of the display manager: $(ps -eo user:12,args | awk '$1 ~ /^(u|Debian-gdm|sddm)$/ { $1 = ""; print }' | cut -c1-60 | paste -sd'|')"
    [ $((i % 120)) -ne 0 ] || echo "SCREENDUMP waiting-$i"
  fi
  sleep 1
done
if ! pgrep -u 1000 -x "$shell" > /dev/null; then
  note "no $shell of uid 1000 after $i s"
  snapshot no-shell
else
  note "$shell of uid 1000 runs (pid $(pgrep -u 1000 -x "$shell" | paste -sd,))"
  snapshot shell-appeared
  if [ -n "$ready_text" ]; then
    for i in $(seq 600); do
      journalctl -b _UID=1000 --no-pager -q | grep -q "$ready_text" && break
      sleep 1
    done
    note "journal of uid 1000 has \"$ready_text\": $(journalctl -b _UID=1000 --no-pager -q | grep -c "$ready_text") time(s)"
  else
    sleep 20
  fi
  snapshot ready
  sleep 30
  snapshot ready+30s
  sleep 60
  snapshot ready+90s
fi

kill "$envwatch_pid" 2>/dev/null
{
  echo "### systemd-analyze"
  systemd-analyze 2>&1
  echo "### systemd-analyze blame (first 25)"
  systemd-analyze blame 2>&1 | head -n 25
  echo "### uptime at the end: $(up) s; the measurement started at $started s"
} > "$out/times.txt"
cat "$out/times.txt"
journalctl -b -o short-monotonic --no-pager > "$out/journal.txt" 2>&1
journalctl -b -o short-monotonic --no-pager -q _UID=1000 > "$out/journal-u.txt" 2>&1
as_u systemctl --user list-units --all --no-pager > "$out/user-units.txt" 2>&1
as_u journalctl --user -b -o short-monotonic --no-pager > "$out/journal-user-manager.txt" 2>&1
cp -r /etc/gdm3 /etc/sddm.conf.d /usr/share/wayland-sessions /usr/share/xsessions "$out/" 2>/dev/null
note "measure: done"
sync
systemctl poweroff -ff
