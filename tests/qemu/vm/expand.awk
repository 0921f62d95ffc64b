# Expands the shorthand of the expected-*.txt files into the lines evdev-recorder writes.
/^#/ || /^$/ { next }
$1 == "tap"   { print $2 " 1"; print "SYN"; print $2 " 0"; print "SYN"; next }
$1 == "chord" { print $2 " 1"; print "SYN"; print $3 " 1"; print "SYN"; print $2 " 0"; print "SYN"; print $3 " 0"; print "SYN"; next }
$1 == "move"  { print $2 " " $3; print "SYN"; next }
$1 == "click" { print "BTN_LEFT 1"; print "SYN"; print "BTN_LEFT 0"; print "SYN"; next }
{ print }
