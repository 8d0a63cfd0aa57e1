#!/usr/bin/env bash
# Runs one GUI test program on a display of its own (xvfb-run -a picks a
# free one) with a HOME of its own, so that settings the program or Qt
# writes never meet another test's or the user's.
set -euo pipefail
home=$(mktemp -d "${TMPDIR:-/tmp}/qlv-gui-home.XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/runtime"
export HOME=$home XDG_RUNTIME_DIR=$home/runtime XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
export QT_QPA_PLATFORM=xcb QLV_GUI_HEADLESS=1
# Leaks of the display and font libraries' own caches are not ours.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# Tests run side by side: each searches for a free display from a number of
# its own, so that two seldom try the same one at once.
exec xvfb-run -a -n $((100 + $$ % 20000)) -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
