#!/usr/bin/env bash
# The real program as a screen reader meets it: on an X server, a session bus and an accessibility bus
# (at-spi-bus-launcher) of the test's own, read and driven through AT-SPI with pyatspi
# (atspi_client.py), against the demo network's Icecast:
#   - the window reads as a frame of named labels, push buttons with a "Press" action, and the volume
#     slider with its value 0-100; the pop-up city list and its items are there, hidden until opened;
#   - pressing "Пауза" through the bus stops the sound, the button then reads "Воспроизвести", and
#     pressing it brings the sound back;
#   - setting the slider's value through the bus changes the level heard and is stored;
#   - picking a city through the bus plays that station's tone, and the song line's change reaches the
#     bus as a name change of that label;
#   - the settings dialog reads as "Настройки" with its named controls and closes with "Отмена";
#   - "Выход" pressed through the bus ends the program with 0.
# Skipped (exit code 77) where the accessibility bus or pyatspi cannot run.
# Usage: accessibility_test.sh PROGRAM
set -uo pipefail
program=$1
# shellcheck source=program_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/program_lib.sh"
client=("$e2e_py" "$e2e_lib_dir/atspi_client.py")
launcher=/usr/libexec/at-spi-bus-launcher

if [ ! -x "$launcher" ] || ! "${client[@]}" check 2>/dev/null; then
  echo "SKIPPED: needs Debian's at-spi2-core ($launcher) and python3-pyatspi (scripts/install-deps.sh)"
  exit 77
fi

work=$(mktemp -d)
trap 'e2e_cleanup; rm -rf "$work"' EXIT
e2e_private_display "$work" || { echo "no X server of our own"; exit 1; }
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
e2e_require_environment || exit 1

# A session bus of our own, and on it the accessibility bus's launcher, which starts that bus and its
# registry at once.
/usr/bin/dbus-daemon --config-file="$e2e_root/tests/support/session-bus.conf" --address="unix:path=$work/bus" \
  --nofork --nopidfile >/dev/null 2>&1 &
e2e_pids+=($!)
for _ in $(seq 100); do [ -S "$work/bus" ] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus
"$launcher" --launch-immediately >"$work/launcher.log" 2>&1 &
e2e_pids+=($!)
a11y_bus() {
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress 2>/dev/null |
    grep -q 'string "unix:'
}
for _ in $(seq 100); do a11y_bus && break; sleep 0.1; done
if ! a11y_bus; then
  echo "SKIPPED: the accessibility bus did not start: $(tail -n 3 "$work/launcher.log")"
  exit 77
fi

e2e_start_directory "$work/server" || { echo "the test's directory server did not start"; exit 1; }
ice="http://$e2e_icecast"
# The network's key names the status page's mounts whose count the window shows.
e2e_write_directory "$work/server" tavenskoe \
  "$(e2e_station "$ice/tavenskoe" "Ульяновск" "103.5 FM")" "$(e2e_station "$ice/tavenskoe-hi" "Казань" "99.1 FM")"
e2e_install "$work/run" "$program" tavenskoe
out=$work/run/out.f32
e2e_launch "$work/run" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
pid=$e2e_program_pid
if ! e2e_wait_window "$pid" "$e2e_main_title" 300; then
  echo "the window did not show; the program's messages:"
  cat "$work/run/err"
  exit 1
fi
check "start-up plays the first station: 440 Hz" e2e_wait_tone "$out" 440

# The tree once the listener count is in: the count is read from the status page after start-up.
for _ in $(seq 50); do
  tree=$("${client[@]}" tree "$pid" 2>&1)
  grep -q '"Слушателей: [0-9]' <<<"$tree" && break
  sleep 0.2
done
echo "--- the window as a screen reader reads it:"
echo "$tree"
echo "---"
# Each shown control: its line starts with the role and the name; what follows must be there too.
expected=(
  'frame "lumo.FM player"'
  'label "Тавенское радио" — Радиосеть'
  'label "Слушателей: '
  'label "Ульяновск" — Город станции'
  'label "103.5 FM" — Частота станции'
  'push button "Выбрать город" — Открывает список городов [Press]'
  '— Песня'
  '— Состояние'
  'push button "Пауза" — Радио включено [Press]'
  'slider "Громкость" value 80 of 0..100 ['
  'push button "Скрыть окно" — '
  'push button "Выход" — Закрывает радио [Press]'
  '(hidden) frame "Выберите ваш город"'
  '(hidden) list "Города"'
  '(hidden) list item "Ульяновск" — 103.5 FM [Press]'
  '(hidden) list item "Казань" — 99.1 FM [Press]'
)
for want in "${expected[@]}"; do
  check "the tree has: $want" grep -qF -- "$want" <<<"$tree"
done
check "the tree has nothing unnamed (no picture or placeholder)" bash -c '! grep -qE "^ *(\(hidden\) )?[a-z ]+ \"\"" <<<"$1"' _ "$tree"
check "the tree has the window, its 11 controls, the pop-up, its list and 2 items: 16 nodes" \
  test "$(wc -l <<<"$tree")" = 16

mark=$(e2e_mark "$out")
check "\"Пауза\" is pressed through the bus" "${client[@]}" press "$pid" "push button" "Пауза"
check "the sound stops" e2e_wait_silence "$out" 100 "$mark"
check "the button now reads \"Воспроизвести\"" "${client[@]}" has "$pid" "push button" "Воспроизвести"
mark=$(e2e_mark "$out")
check "\"Воспроизвести\" is pressed through the bus" "${client[@]}" press "$pid" "push button" "Воспроизвести"
check "the sound comes back: 440 Hz" e2e_wait_tone "$out" 440 150 "$mark"
check "the button reads \"Пауза\" again" "${client[@]}" has "$pid" "push button" "Пауза"
read -r _ before <<<"$e2e_last_tone"

# The source's RMS is 0.0625 at full volume: 0.0500 at the default 80 %, 0.0156 at 25 %.
check "the slider's value is set to 25 through the bus" "${client[@]}" set-value "$pid" "Громкость" 25
mark=$(e2e_mark "$out")
check "the level follows: 25 % of full" e2e_wait_tone "$out" 440 150 "$mark"
read -r _ after <<<"$e2e_last_tone"
echo "level heard (RMS): $before at 80 %, $after after the value 25 was set through the bus"
check "the level after the value 25: RMS $after, expected 0.0156" \
  awk -v r="$after" 'BEGIN { exit !(r > 0.0130 && r < 0.0185) }'
stored_volume() { grep -qxF '"volume"=sz:"25"' "$work/run/config/lumofm/registry.ini"; }
check "the new volume is stored" stored_volume
stored_volume || cat "$work/run/config/lumofm/registry.ini"
tree=$("${client[@]}" tree "$pid")
check "the slider reads its new value" grep -qF 'slider "Громкость" value 25 of 0..100' <<<"$tree"

mark=$(e2e_mark "$out")
song=$("${client[@]}" watch "$pid" "Песня" 20 -- "${client[@]}" pick "$pid" "Казань")
echo "the song line's names while the city is picked, as the bus announced them: ${song//$'\n'/ | }"
check "picking \"Казань\" through the bus changes the song line, announced as a name change" test -n "$song"
check "the chosen station's tone: 880 Hz" e2e_wait_tone "$out" 880 150 "$mark"
tree=$("${client[@]}" tree "$pid")
check "the station's labels read \"Казань\" and \"99.1 FM\"" \
  bash -c 'grep -qF "label \"Казань\" — Город станции" <<<"$1" && grep -qF "label \"99.1 FM\"" <<<"$1"' _ "$tree"
check "the pop-up is hidden again after the pick" grep -qF '(hidden) frame "Выберите ваш город"' <<<"$tree"

# The settings dialog, opened by a second start as the desktop's launcher would, and closed through the
# bus with "Отмена".
e2e_start_program "$work/run" "$work/run/install/lumoFM.radio" --settings
check "a second start with --settings ends with 0" e2e_wait_exit "$e2e_program_pid" 300
check "the settings dialog shows" e2e_wait_window "$pid" "$e2e_box_title"
tree=$("${client[@]}" tree "$pid")
echo "--- with the settings dialog open:"
sed -n '/^dialog/,$p' <<<"$tree"
echo "---"
expected=(
  'dialog "Настройки"'
  'check box "Запускать радио при старте Windows" [Toggle'
  'combo box "[По умолчанию]" labelled by "Звуковая карта"'
  'push button "OK" [Press'
  'push button "Отмена" [Press'
  '" — Версия программы'
)
for want in "${expected[@]}"; do
  check "the dialog has: $want" grep -qF -- "$want" <<<"$tree"
done
check "\"Отмена\" is pressed through the bus" "${client[@]}" press "$pid" "push button" "Отмена"
check "the dialog closes" bash -c "$(declare -f e2e_visible_window); for _ in \$(seq 50); do e2e_visible_window $pid '$e2e_box_title' >/dev/null || exit 0; sleep 0.1; done; exit 1"
check "the program plays on" kill -0 "$pid"

# The end, with everything above made for the bus torn down with the window.
check "\"Выход\" is pressed through the bus" "${client[@]}" press "$pid" "push button" "Выход"
check "the program ends with 0" e2e_wait_exit "$pid" 300

echo "accessibility: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
