#!/usr/bin/env bash
# The Windows screensaver as a Windows host runs it, under wine with a fresh prefix on X
# servers of its own: /s full screen on a 1280 x 1024 and a 1920 x 1080 screen (the island
# letterboxed, each frame pixel a 2 x 2 square), ended by a key and by the mouse with status 0,
# one instance at a time; /p inside a host's window, ended by the window's end; the settings
# dialog of /c and of no word, its folder browser and About box, closed by Cancel, saved by OK;
# the state file under %LOCALAPPDATA%; bad input; the silent install, the installed
# screensaver and the uninstall.
# Screenshots go to BUILD/screensaver-checks. Exit status 77: wine or X tools are missing.
# screensaver_checks.sh BUILD
set -uo pipefail
build=$(cd "$1" && pwd)
for tool in wine wineboot wineserver Xvfb xdotool import convert compare; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is not installed (tools/install-deps.sh --windows)"
        exit 77
    fi
done
shots=$build/screensaver-checks
rm -rf "$shots"
mkdir -p "$shots"
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
failures=0
xvfb_pid=""

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() {
    echo "ok: $*"
}

stop_x() {
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    xvfb_pid=""
}
cleanup() {
    stop_x
    rm -rf "$work"
}
trap cleanup EXIT

# An X server of the size given ($1), as DISPLAY; wine starts anew on it.
start_x() {
    stop_x
    local fifo=$work/displayfd
    rm -f "$fifo"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 "$1"x24 -nolisten tcp 3>"$fifo" </dev/null >/dev/null 2>&1 &
    xvfb_pid=$!
    local number
    read -r -t 30 number <"$fifo"
    export DISPLAY=:$number
}

# Waits up to $2 seconds for process $1 to end; its status in $status, 124 when it did not.
wait_end() {
    local i
    for ((i = 0; i < $2 * 10; i++)); do
        if ! kill -0 "$1" 2>/dev/null; then
            wait "$1"
            status=$?
            return
        fi
        sleep 0.1
    done
    kill "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    status=124
}

# The largest channel value of the part WxH+X+Y of a screenshot (0 for black).
max_of() {
    convert "$1" -crop "$2" +repage -format '%[fx:maxima]' info:
}
# The spread of its values: 0 for a part of one colour.
spread_of() {
    convert "$1" -crop "$2" +repage -format '%[fx:standard_deviation]' info:
}

# Waits up to 30 s for the part $2 of the screen to show something other than black; shot in $1.
wait_picture() {
    local i
    for ((i = 0; i < 60; i++)); do
        import -window root "$1" 2>/dev/null
        if [ -f "$1" ] && [ "$(max_of "$1" "$2")" != "0" ]; then
            return 0
        fi
        sleep 0.5
    done
    return 1
}

# The window of that title, within 30 s.
find_window() {
    timeout 30 xdotool search --sync --name "$1" 2>/dev/null | head -1
}

# /s on a screen of WxH ($1), the picture at $2 (WxH+X+Y), black around it in the parts $3...
check_saver() {
    local size=$1 picture=$2
    shift 2
    start_x "$size"
    (cd "$build" && exec wine velmora.scr /s </dev/null >/dev/null 2>&1) &
    local saver=$!
    local shot=$shots/saver-$size.png
    if ! wait_picture "$shot" "$picture"; then
        fail "/s on $size shows no picture"
        wait_end $saver 1
        return
    fi
    local bar bad=0
    for bar in "$@"; do
        [ "$(max_of "$shot" "$bar")" = "0" ] || bad=1
    done
    [ $bad = 0 ] && pass "/s on $size: black around the picture" || fail "/s on $size: the borders are not black"
    [ "$(spread_of "$shot" "$picture")" != "0" ] && pass "/s on $size: the island fills the picture" ||
        fail "/s on $size: the picture is of one colour"
    # Scaled twice: every frame pixel is a square of 2 x 2 screen pixels.
    convert "$shot" -crop "$picture" +repage "$work/picture.png"
    convert "$work/picture.png" -sample 50% -sample 200% "$work/resampled.png"
    local differ
    differ=$(compare -metric AE "$work/picture.png" "$work/resampled.png" null: 2>&1)
    [ "$differ" = "0" ] && pass "/s on $size: pixels scaled exactly" || fail "/s on $size: $differ pixels not scaled exactly"
    # A second screensaver ends at once and leaves the first one playing.
    (cd "$build" && exec wine velmora.scr /S </dev/null >/dev/null 2>&1) &
    wait_end $! 30
    [ $status = 0 ] && kill -0 $saver 2>/dev/null && pass "/s on $size: a second /S ends at once" ||
        fail "/s on $size: a second /S ended with $status"
    xdotool key space
    wait_end $saver 30
    [ $status = 0 ] && pass "/s on $size: a key press ends it with status 0" || fail "/s on $size: ended with $status"
}

start_x 1280x1024
wineboot -i >/dev/null 2>&1
check_saver 1280x1024 1280x960+0+32 1280x32+0+0 1280x32+0+992
check_saver 1920x1080 1280x960+320+60 1920x60+0+0 1920x60+0+1020 320x960+0+60 320x960+1600+60

# The mouse ends it too, once it moves more than a few pixels.
start_x 1280x1024
xdotool mousemove 600 500
(cd "$build" && exec wine velmora.scr -s </dev/null >/dev/null 2>&1) &
saver=$!
if wait_picture "$work/mouse.png" 1280x960+0+32; then
    # The story writes the state file once the intro has played.
    for ((i = 0; i < 120; i++)); do
        [ -n "$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/velmora/velmora.txt' 2>/dev/null)" ] && break
        sleep 0.5
    done
    xdotool mousemove 602 501
    sleep 1
    kill -0 $saver 2>/dev/null && pass "-s: a move of 2 pixels does not end it" || fail "-s: a move of 2 pixels ended it"
    xdotool mousemove 700 600
    wait_end $saver 30
    [ $status = 0 ] && pass "-s: a mouse move ends it with status 0" || fail "-s: the mouse move ended it with $status"
else
    fail "-s shows no picture"
    wait_end $saver 1
fi

# The state file, written by the story under %LOCALAPPDATA% while the mouse check played.
state=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/velmora/velmora.txt' 2>/dev/null | head -1)
if [ -n "$state" ] && grep -q '^currentDay=[0-9]*$' "$state" && grep -q '^date=[0-9]*$' "$state"; then
    pass "the state file in %LOCALAPPDATA%\\velmora: $(tr '\n' ' ' <"$state")"
else
    fail "no state file in %LOCALAPPDATA%\\velmora: $(find "$WINEPREFIX/drive_c/users" -ipath '*velmora*')"
fi

# /p in a host's window of the preview's size ($1: "/p:" for the handle after a colon): the
# island fills its client area (no magenta of the host's is left), a click on it and a key
# press go to the host (velmora never takes the focus), and the host's end ends velmora.
# The share of the host's window that shows its own magenta, in the screenshot $1.
magenta_of() {
    convert "$1" -crop 152x112+100+100 +repage -fill black +opaque magenta -fill white -opaque magenta \
        -format '%[fx:mean]' info:
}
check_preview() {
    local form=${1:-"/p "}
    (cd "$build" && exec wine tests/preview_host.exe velmora.scr "$@" </dev/null >"$work/host.txt" 2>&1) &
    local host=$!
    local shot=$shots/preview.png
    if ! wait_picture "$shot" 149x112+101+100; then
        fail "$form shows nothing in the host's window"
        wait_end $host 1
        return
    fi
    for ((i = 0; i < 60; i++)); do
        import -window root "$shot"
        [ "$(magenta_of "$shot")" = "0" ] && [ "$(max_of "$shot" 149x112+101+100)" != "0" ] && break
        sleep 0.5
    done
    [ "$(magenta_of "$shot")" = "0" ] && pass "$form: the island fills the host's window" ||
        fail "$form: the host's window shows through"
    [ "$(spread_of "$shot" 149x112+101+100)" != "0" ] && pass "$form: the island plays in it" || fail "$form: one colour"
    xdotool mousemove 150 150 click 1
    sleep 1
    xdotool key space
    wait_end $host 60
    [ $status = 0 ] && grep -q "velmora ended: 0" "$work/host.txt" &&
        pass "$form: the host kept the focus; its window's end ends velmora with status 0" ||
        fail "$form: $(tail -1 "$work/host.txt") (host $status)"
}
check_preview
check_preview /p:

# Bad input: no window, a data folder without RESOURCE.MAP.
(cd "$build" && wine velmora.scr /p 4242 </dev/null >/dev/null 2>&1)
[ $? = 1 ] && pass "/p with no window: status 1" || fail "/p with no window"
(cd "$build" && wine velmora.scr /p:12x </dev/null >/dev/null 2>&1)
[ $? = 1 ] && pass "/p:12x: status 1" || fail "/p:12x"
mkdir -p "$WINEPREFIX/drive_c/empty"
wine reg add 'HKCU\Software\velmora' /v DataFolder /d 'C:\empty' /f >/dev/null 2>&1
(cd "$build" && exec wine velmora.scr /s </dev/null >/dev/null 2>&1) &
saver=$!
box=$(find_window '^Velmora$')
if [ -n "$box" ]; then
    sleep 1
    import -window root "$shots/fatal.png"
    xdotool key --window "$box" Return
    wait_end $saver 30
    [ $status = 1 ] && pass "/s with a data folder without RESOURCE.MAP: a message box, status 1" ||
        fail "/s with a bad data folder ended with $status"
else
    fail "/s with a bad data folder shows no message box"
    wait_end $saver 1
fi
wine reg delete 'HKCU\Software\velmora' /v DataFolder /f >/dev/null 2>&1

# The settings: /c, closed by Cancel; no word, sound turned on and saved by OK.
(cd "$build" && exec wine velmora.scr /c </dev/null >/dev/null 2>&1) &
settings=$!
dialog=$(find_window 'Velmora settings')
if [ -n "$dialog" ]; then
    sleep 1
    import -window root "$shots/settings.png"
    # "Data folder..." opens the folder browser, "About" its box; both close again.
    xdotool key --window "$dialog" alt+d
    browser=$(find_window 'Browse for Folder')
    [ -n "$browser" ] && xdotool key --window "$browser" Escape
    sleep 1
    xdotool key --window "$dialog" alt+a
    about=$(find_window 'About Velmora')
    [ -n "$about" ] && xdotool key --window "$about" Return
    sleep 1
    [ -n "$browser" ] && [ -n "$about" ] && pass "/c: Data folder... and About open their windows" ||
        fail "/c: Data folder... or About showed nothing"
    xdotool key --window "$dialog" Escape
    wait_end $settings 30
    [ $status = 0 ] && pass "/c: the dialog, closed by Cancel" || fail "/c ended with $status"
else
    fail "/c shows no dialog"
    wait_end $settings 1
fi
(cd "$build" && exec wine velmora.scr </dev/null >/dev/null 2>&1) &
settings=$!
dialog=$(find_window 'Velmora settings')
if [ -n "$dialog" ]; then
    sleep 1
    xdotool key --window "$dialog" alt+p
    xdotool key --window "$dialog" Return
    wait_end $settings 30
    if [ $status = 0 ] && wine reg query 'HKCU\Software\velmora' /v Sound 2>/dev/null | grep -q '0x1'; then
        pass "no word: the dialog, sound on saved in the registry"
    else
        fail "no word: the setting was not saved ($status)"
    fi
else
    fail "no word shows no dialog"
    wait_end $settings 1
fi

# The silent install, the installed screensaver, the silent uninstall (when nsis made the
# installer).
if [ ! -f "$build/velmora-setup.exe" ]; then
    echo "skipped: no velmora-setup.exe (nsis is not installed: tools/install-deps.sh --windows)"
    [ $failures -gt 0 ] && exit 1
    exit 0
fi
installed="$WINEPREFIX/drive_c/Program Files/velmora"
wine "$build/velmora-setup.exe" /S </dev/null >/dev/null 2>&1
saver_key=$(wine reg query 'HKCU\Control Panel\Desktop' /v SCRNSAVE.EXE 2>/dev/null | tr -d '\r')
if [ -f "$installed/velmora.scr" ] && [ -f "$installed/demo/RESOURCE.MAP" ] && [ -f "$installed/uninstall.exe" ] &&
    grep -q 'velmora\\velmora.scr' <<<"$saver_key"; then
    pass "velmora-setup.exe /S: installed and chosen as the screensaver"
else
    fail "velmora-setup.exe /S did not install"
fi
(cd "$WINEPREFIX/drive_c" && exec wine 'C:\Program Files\velmora\velmora.scr' /s </dev/null >/dev/null 2>&1) &
saver=$!
if wait_picture "$shots/installed.png" 1280x960+0+32; then
    xdotool key space
    wait_end $saver 30
    [ $status = 0 ] && pass "the installed velmora.scr /s plays the demo" || fail "the installed /s ended with $status"
else
    fail "the installed velmora.scr /s shows nothing"
    wait_end $saver 1
fi
wine 'C:\Program Files\velmora\uninstall.exe' /S </dev/null >/dev/null 2>&1
# The uninstaller runs on from a copy of itself.
for ((i = 0; i < 300; i++)); do
    [ -e "$installed" ] || break
    sleep 0.1
done
saver_key=$(wine reg query 'HKCU\Control Panel\Desktop' /v SCRNSAVE.EXE 2>/dev/null | tr -d '\r')
if [ ! -e "$installed" ] && ! grep -q velmora <<<"$saver_key"; then
    pass "uninstall.exe /S: removed, and no longer the screensaver"
else
    fail "uninstall.exe /S left $(ls "$installed" 2>/dev/null | tr '\n' ' ')"
fi

if [ $failures -gt 0 ]; then
    echo "$failures screensaver checks failed"
    exit 1
fi
echo "every screensaver check passed"
