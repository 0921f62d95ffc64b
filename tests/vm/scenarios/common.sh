# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Helpers of every scenario's /test/run (sourced; run-scenario.sh puts this file in /test):
# its files, the watchdog and the RESULT line, CHECK lines, the session of u at the seat, the
# emulated calculator, the screen of tty1. Work files live in $W; $TOOL is quorvik-vm-tool.
F=/test/files # the scenario's files (run-scenario.sh's FILE arguments)
TOOL=$F/quorvik-vm-tool
W=/out # copied back to the host after the run
mkdir -p "$W"
chmod 777 "$W"
failed=0
current_group=
SESSION=

begin_scenario() { # SECONDS: a watchdog that powers the VM off after SECONDS (or /test/watchdog's), then u's session
  local seconds=$1
  [ ! -s /test/watchdog ] || seconds=$(cat /test/watchdog)
  (sleep "$seconds"; echo "RESULT: FAIL (watchdog: the checks did not end within $seconds s of the start)"; systemctl poweroff -ff) &
  watchdog=$!
  echo "NOTE kernel $(uname -r): $(uname -v)"
  echo "NOTE system up after $(cut -d' ' -f1 /proc/uptime) s"
  wait_for_session || { echo "RESULT: FAIL (no session of u on seat0)"; exit 1; }
  echo "NOTE u logged in on tty1 (session $SESSION) after $(cut -d' ' -f1 /proc/uptime) s"
}
end_scenario() { # the RESULT line, once the files in $W are on the disk
  kill "$watchdog" 2>/dev/null
  sync
  if [ "$failed" -eq 0 ]; then echo "RESULT: PASS"; else echo "RESULT: FAIL"; fi
}

# The groups to run: all, or those listed in /test/only (run-scenario.sh's QUORVIK_VM_ONLY).
wanted() { [ ! -s /test/only ] || grep -qxF "$1" /test/only; }

group_started=0
group() { current_group=$1; group_started=$(now_ms); echo "GROUP $1"; }
group_done() { # with the group's time, for the stage's time budget
  echo "NOTE group $current_group took $(( $(now_ms) - group_started )) ms"
  echo "GROUP $current_group done"
}
check() { # WHAT COMMAND...: one CHECK line; on failure the command's output, indented
  local what=$1 out status
  shift
  out=$("$@" 2>&1)
  status=$?
  if [ $status -eq 0 ]; then
    echo "CHECK $current_group/$what: PASS"
  else
    echo "CHECK $current_group/$what: FAIL"
    failed=1
    printf '%s\n' "$out" | head -n 40 | sed 's/^/    /'
  fi
}
now_ms() { awk '{ printf "%d", $1 * 1000 }' /proc/uptime; }

# The session of u on seat0, active (getty's autologin on tty1).
wait_for_session() {
  local i
  for i in $(seq 900); do
    SESSION=$(loginctl list-sessions --no-legend 2>/dev/null | awk '$3 == "u" && $4 == "seat0" { print $1; exit }')
    if [ -n "$SESSION" ] && [ "$(loginctl show-session "$SESSION" -p Active --value 2>/dev/null)" = yes ] &&
       [ -d /run/user/1000 ]; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Runs a command as u, with the environment of u's login session.
as_u() {
  setpriv --reuid=1000 --regid=1000 --init-groups env -i HOME=/home/u USER=u LOGNAME=u SHELL=/bin/bash \
    PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR=/run/user/1000 XDG_SESSION_ID="$SESSION" XDG_SEAT=seat0 "$@"
}

# The program as `sudo cmake --install` installs it: quorvik, the opener of /dev/uinput (setgid to
# the group quorvik-uinput, which systemd-sysusers makes from the sysusers.d file), in
# /usr/local/bin, and the build's program, which it starts, in /usr/local/libexec/quorvik.
QUORVIK=/usr/local/bin/quorvik
install_program() {
  systemd-sysusers "$F/quorvik-sysusers.conf" > /dev/null
  install -D -m 711 "$F/quorvik" /usr/local/libexec/quorvik/quorvik
  install -m 2755 -g quorvik-uinput "$F/quorvik-opener" "$QUORVIK"
}

# ---- the emulated calculator ----------------------------------------------------------------
gadget_script() { cat > "$W/$1.gadget"; } # NAME < SCRIPT

packet_line() { # TOKEN: the gadget statement that sends it as one packet, with its NUL
  local escaped=${1//\\/\\\\}
  escaped=${escaped//\"/\\\"}
  printf 'packet "%s\\0"\n' "$escaped"
}

declare -A gadget_pids
last_gadget=
start_gadget() { # NAME [UDC] [PACE-MS] [LINGER-MS]: plugs it in and waits until udev has set it up
  # (GADGET_NICE: the niceness of the gadget's tool, default 0.)
  local name=$1 udc=${2:-dummy_udc.0} pace=${3:-0} linger=${4:-0} i
  rm -f "$W/$name.ready"
  nice -n "${GADGET_NICE:-0}" "$TOOL" gadget --udc "$udc" --name "$name" --pace "$pace" --linger "$linger" --log "$W/$name.glog" \
    --ready "$W/$name.ready" "$W/$name.gadget" > "$W/$name.gout" 2>&1 &
  gadget_pids[$name]=$!
  last_gadget=$name
  for i in $(seq 300); do
    [ -f "$W/$name.ready" ] && break
    kill -0 "${gadget_pids[$name]}" 2>/dev/null || break
    sleep 0.1
  done
  udevadm settle --timeout=20
}

# Every wait here is bounded: a gadget whose tool does not end fails a check of the current group
# at once, naming the step of its log it is in and where its threads wait in the kernel, instead
# of holding up the scenario until its watchdog. (Debian's 6.1.176 kernel never ended the unplug
# of a tool that read ep0 the way it once did: see vm_tool.cpp, readEvents.)
# (Builtins only, but for sleep: under emulation a fork and exec costs 50-100 ms.)
running() { # PID: the process is there, not a zombie
  local stat
  { read -r stat < "/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}
wait_end() { # PID SECONDS: until the process has ended, at most SECONDS by the clock
  local deadline=$(( ${EPOCHREALTIME/./} / 1000 + $2 * 1000 ))
  while running "$1" && [ $(( ${EPOCHREALTIME/./} / 1000 )) -lt "$deadline" ]; do sleep 0.1; done
  ! running "$1"
}
script_ended() { grep -q '^[0-9]* script ended' "$W/$1.glog" 2>/dev/null; } # NAME
where_stuck() { # PID: each thread's kernel wait channel and state, the main thread's first
  local t
  for t in "/proc/$1"/task/*; do
    printf '%s (%s)\n' "$(cat "$t/wchan" 2>/dev/null)" "$(awk '/^State:/ { print $2 }' "$t/status" 2>/dev/null)"
  done | paste -sd, | sed 's/,/, /g'
}
stop_gadget() { # [NAME [SECONDS]]: waits for the gadget's script to end, then for the tool to remove the gadget and end
  # The script gets 15 s; one still running then is stopped (SIGTERM: the tool removes the
  # gadget). The removal gets SECONDS (default 10) after the script's end or the stop.
  local name=${1:-$last_gadget} bound=${2:-10} pid deadline after step
  pid=${gadget_pids[$name]:-}
  [ -n "$pid" ] || return 0
  unset "gadget_pids[$name]"
  after="after its script"
  deadline=$(( ${EPOCHREALTIME/./} / 1000 + 15000 ))
  while running "$pid" && ! script_ended "$name" && [ $(( ${EPOCHREALTIME/./} / 1000 )) -lt "$deadline" ]; do
    sleep 0.1
  done
  if running "$pid" && ! script_ended "$name"; then
    echo "NOTE the gadget '$name' was still in its script after 15 s: stopped"
    kill "$pid" 2>/dev/null
    after="after it was stopped (SIGTERM) in its script"
  fi
  if ! wait_end "$pid" "$bound"; then
    step=$(tail -n 1 "$W/$name.glog" 2>/dev/null | cut -d' ' -f2-)
    echo "CHECK $current_group/the gadget '$name' ended within $bound s $after: FAIL"
    echo "    the gadget '$name' did not end within $bound s $after: stuck in $(where_stuck "$pid"); the last step in its log: ${step:-none}"
    failed=1
    # Stopped: SIGTERM first (the tool removes the gadget), SIGKILL 5 s later.
    kill "$pid" 2>/dev/null
    wait_end "$pid" 5 || kill -KILL "$pid" 2>/dev/null
    wait_end "$pid" 5 || echo "    it did not end after SIGTERM and SIGKILL either (stuck in $(where_stuck "$pid")): left behind"
    udevadm settle --timeout=20
    return 1
  fi
  wait "$pid" 2>/dev/null # it has ended: this only collects its status
  udevadm settle --timeout=20
}

# ---- the text console -----------------------------------------------------------------------
clear_console() { printf '\033[H\033[2J' > /dev/tty1; sleep 0.2; }
screen_text() { fold -w "$(stty -F /dev/tty1 size | cut -d' ' -f2)" /dev/vcs1 | sed 's/ *$//; /^$/d'; } # tty1's lines
screen_has() { # TEXT: the screen of tty1 shows it
  grep -qF -- "$1" /dev/vcs1 || { echo "tty1 shows:"; screen_text; return 1; }
}
