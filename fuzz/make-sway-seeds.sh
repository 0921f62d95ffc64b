#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Writes the seed corpus fuzz/sway-corpus/ in the input format of sway_answers_fuzzer.cpp: what
# sway 1.7 and 1.10 send the program, as json-c writes it (its spaced form), framed for a
# little-endian machine.
set -euo pipefail
export LC_ALL=C # lengths in bytes
cd "$(dirname "$0")"
mkdir -p sway-corpus

byte() { printf "\\x$(printf %02x "$1")"; }
le32() { byte $(($1 & 255)); byte $((($1 >> 8) & 255)); byte $((($1 >> 16) & 255)); byte $((($1 >> 24) & 255)); }
# A message of sway's: its type and its JSON.
message() { printf 'i3-ipc'; le32 ${#2}; le32 "$1"; printf '%s' "$2"; }
subscribed() { message 2 '{ "success": true }'; }
inputs() { message 100 "$1"; }
event() { message $((0x80000015)) "{ \"change\": \"$1\", \"input\": $2 }"; }
# The two bytes before the stream: where it is cut (0-255), and 1 when sway closes the connection.
start() { byte "$1"; byte "$2"; }

ours='"identifier": "0:0:Quorvik_virtual_keyboard", "name": "Quorvik virtual keyboard", "vendor": 0, "product": 0'
# sway 1.7 (Debian 12): the devices of sway-ipc(7)'s example, and the program's device as a
# keyboard and as a pointer.
at17='{ "identifier": "1:1:AT_Translated_Set_2_keyboard", "name": "AT Translated Set 2 keyboard", "vendor": 1, "product": 1, "type": "keyboard", "xkb_layout_names": [ "French", "German" ], "xkb_active_layout_index": 0, "xkb_active_layout_name": "French", "libinput": { "send_events": "enabled" } }'
touchpad17='{ "identifier": "1267:5:Elan_Touchpad", "name": "Elan Touchpad", "vendor": 1267, "product": 5, "type": "pointer", "libinput": { "send_events": "enabled", "tap": "enabled", "tap_button_map": "lmr", "tap_drag": "enabled", "tap_drag_lock": "disabled", "accel_speed": 0.0, "accel_profile": "none", "natural_scroll": "disabled", "left_handed": "disabled", "click_method": "button_areas", "middle_emulation": "disabled", "scroll_method": "edge", "dwt": "enabled" } }'
switch17='{ "identifier": "0:5:Lid_Switch", "name": "Lid Switch", "vendor": 0, "product": 5, "type": "switch", "libinput": { "send_events": "enabled" } }'
power17='{ "identifier": "0:1:Power_Button", "name": "Power Button", "vendor": 0, "product": 1, "type": "keyboard", "xkb_layout_names": [ "French", "German" ], "xkb_active_layout_index": 0, "xkb_active_layout_name": "French", "libinput": { "send_events": "enabled" } }'
keyboard17() { echo "{ $ours, \"type\": \"keyboard\", \"xkb_layout_names\": [ \"French\", \"German\" ], \"xkb_active_layout_index\": $1, \"xkb_active_layout_name\": \"German\", \"libinput\": { \"send_events\": \"enabled\" } }"; }
pointer17="{ $ours, \"type\": \"pointer\", \"libinput\": { \"send_events\": \"enabled\", \"accel_speed\": 0.0, \"accel_profile\": \"adaptive\", \"natural_scroll\": \"disabled\", \"left_handed\": \"disabled\", \"middle_emulation\": \"disabled\", \"scroll_method\": \"none\", \"scroll_button\": 274 } }"
# sway 1.10 (Debian 13): keyboards with their repeat settings, pointers with scroll_factor, more
# of libinput's settings.
at110='{ "identifier": "1:1:AT_Translated_Set_2_keyboard", "name": "AT Translated Set 2 keyboard", "vendor": 1, "product": 1, "type": "keyboard", "repeat_delay": 600, "repeat_rate": 25, "xkb_layout_names": [ "French", "German", "English (US)" ], "xkb_active_layout_index": 0, "xkb_active_layout_name": "French", "libinput": { "send_events": "enabled" } }'
touchpad110='{ "identifier": "1267:12699:ELAN0662:00_04F3:319B_Touchpad", "name": "ELAN0662:00 04F3:319B Touchpad", "vendor": 1267, "product": 12699, "type": "touchpad", "scroll_factor": 1.0, "libinput": { "send_events": "enabled", "tap": "enabled", "tap_button_map": "lrm", "tap_drag": "enabled", "tap_drag_lock": "disabled", "accel_speed": 0.0, "accel_profile": "adaptive", "natural_scroll": "disabled", "left_handed": "disabled", "click_method": "button_areas", "clickfinger_button_map": "lrm", "middle_emulation": "disabled", "scroll_method": "two_finger", "dwt": "enabled", "dwtp": "enabled" } }'
touch110='{ "identifier": "1267:10780:ELAN9008:00_04F3:2A1C", "name": "ELAN9008:00 04F3:2A1C", "vendor": 1267, "product": 10780, "type": "touch", "libinput": { "send_events": "enabled", "calibration_matrix": [ 1.0, 0.0, 0.0, 0.0, 1.0, 0.0 ] } }'
video110='{ "identifier": "0:6:Video_Bus", "name": "Video Bus", "vendor": 0, "product": 6, "type": "keyboard", "repeat_delay": 600, "repeat_rate": 25, "xkb_layout_names": [ "French", "German", "English (US)" ], "xkb_active_layout_index": 0, "xkb_active_layout_name": "French", "libinput": { "send_events": "enabled" } }'
keyboard110() { echo "{ $ours, \"type\": \"keyboard\", \"repeat_delay\": 600, \"repeat_rate\": 25, \"xkb_layout_names\": [ \"French\", \"German\", \"English (US)\" ], \"xkb_active_layout_index\": $1, \"xkb_active_layout_name\": \"German\", \"libinput\": { \"send_events\": \"enabled\" } }"; }
pointer110="{ $ours, \"type\": \"pointer\", \"scroll_factor\": 1.0, \"libinput\": { \"send_events\": \"enabled\", \"accel_speed\": 0.0, \"accel_profile\": \"adaptive\", \"natural_scroll\": \"disabled\", \"left_handed\": \"disabled\", \"middle_emulation\": \"disabled\", \"scroll_method\": \"none\", \"scroll_button\": 274, \"scroll_button_lock\": \"disabled\", \"rotation_angle\": 0.0 } }"

# sway 1.7 at the start: the subscription's answer, GET_INPUTS with our keyboard on German, then
# the user's switch to French; cut inside GET_INPUTS.
{
  start 64 0
  subscribed
  inputs "[ $at17, $touchpad17, $switch17, $power17, $(keyboard17 1), $pointer17 ]"
  event xkb_layout "$(keyboard17 0)"
} > sway-corpus/sway-1.7-start

# sway 1.10 at the start, the answer from before our keyboard was added, then its events: added
# (the keyboard and the pointer), a new keymap, another keyboard's switch, a touchpad's settings.
{
  start 200 0
  subscribed
  inputs "[ $at110, $touchpad110, $touch110, $video110 ]"
  event added "$(keyboard110 0)"
  event added "$pointer110"
  event xkb_keymap "$(keyboard110 2)"
  event xkb_layout "${at110/\"xkb_active_layout_index\": 0/\"xkb_active_layout_index\": 1}"
  event libinput_config "$touchpad110"
} > sway-corpus/sway-1.10-events

# sway 1.10 asked again, its answer with our keyboard and its pointer; then our keyboard removed,
# and sway ends.
{
  start 128 1
  inputs "[ $at110, $(keyboard110 1), $pointer110, $touchpad110 ]"
  event removed "$(keyboard110 1)"
} > sway-corpus/sway-1.10-answer-removed

# A message longer than sway's (its header says 300000 bytes): passed over, with what comes in it.
{
  start 30 0
  event xkb_layout "$(keyboard110 1)"
  printf 'i3-ipc'; le32 300000; le32 $((0x80000015))
  printf '%s' "{ \"change\": \"xkb_layout\", \"input\": $(keyboard110 2) }"
} > sway-corpus/passed-over

# An event fuller than sway's (8200 JSON values): passed over; then our keyboard's switch.
{
  start 128 0
  event xkb_layout "{ $ours, \"type\": \"keyboard\", \"more\": [ $(printf '1,%.0s' $(seq 8200))1 ], \"xkb_active_layout_index\": 2 }"
  event xkb_layout "$(keyboard110 1)"
} > sway-corpus/fuller-than-sway

# sway's messages, then bytes that are not sway's IPC.
{
  start 255 0
  event xkb_layout "$(keyboard17 1)"
  printf 'HTTP/1.1 200 OK\r\n\r\n'
  event xkb_layout "$(keyboard17 0)"
} > sway-corpus/not-sway-after

# GET_INPUTS's JSON without its frame (swayLayout of the whole stream reads it).
{
  start 0 1
  printf '%s' "[ $at110, $(keyboard110 1), $pointer110 ]"
} > sway-corpus/bare-json
