#!/usr/bin/env bash
# First sound, CPU and memory of this player side by side with the general media players that Debian
# packages (ffplay with the format given, mpv, VLC, gst-play-1.0), all against one Icecast of our own.
# A benchmark that prints figures, not a test.
#
#   bench/peers_bench.sh [--rounds N] [--cpu-seconds S] [--fill-seconds S] [PROGRAM]
#     PROGRAM         the built program (default build/bin/lumoFM.radio)
#     --rounds        measured launches per player and stream (default 5), after one warm-up each
#     --cpu-seconds   length of the steady playback measurement per player and stream (default 15)
#     --fill-seconds  how long the sources run before the first launch (default 12: Icecast's 64 KiB
#                     burst then holds real audio even on the 64 kbit/s mount)
#
# What is measured, for every player the same way:
#   - first sound: from just before the launch to the first sample above 0.005 in its sound output,
#     watched every 2 ms (this player, ffplay and mpv: SDL's disk driver, which writes in real time;
#     VLC: its file output; gst-play: a file sink that keeps to the clock); median of the rounds;
#     players alternate launch by launch and their order turns round by round;
#   - CPU: utime + stime of the whole process (all threads; ours with its window) over the steady
#     stretch, as a share of one core;
#   - memory: peak resident (VmHWM) and proportional set size (Pss, shared pages divided among their
#     users) at the end of that stretch.
# It installs the peers from Debian (apt-get) when they are missing, starts a demo network of its own
# on free ports with its own state folder (the shared one is left alone) and stops it at the end. Our
# player needs an X display: DISPLAY when set, else a headless desktop of its own on :99. Takes about
# 15 minutes with the defaults.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=5
cpu_seconds=15
fill_seconds=12
program=$root/build/bin/lumoFM.radio
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --cpu-seconds) cpu_seconds=$2; shift 2 ;;
    --fill-seconds) fill_seconds=$2; shift 2 ;;
    -h | --help) sed -n '2,25p' "$0"; exit 0 ;;
    *) program=$1; shift ;;
  esac
done
[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
py=/usr/bin/python3
watcher=$root/tests/e2e/disk_audio.py

# --- the peers, from Debian ------------------------------------------------------------------------
peer_packages=(ffmpeg mpv vlc-bin vlc-plugin-base gstreamer1.0-tools gstreamer1.0-plugins-base-apps
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav)
missing=()
for p in "${peer_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "installing the peers: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" \
    >/dev/null || { echo "could not install ${missing[*]}" >&2; exit 1; }
fi

# --- our own demo network and display -------------------------------------------------------------
work=$(mktemp -d /tmp/peers-bench.XXXXXX)
chmod 755 "$work" # the Icecast user and the unprivileged VLC must reach into it
mkdir -p "$work/out" && chmod 1777 "$work/out"
export RADIO_DEMO_STATE=$work/demo
read -r RADIO_DEMO_ICECAST_PORT RADIO_DEMO_HTTP_PORT < <("$py" -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])')
export RADIO_DEMO_ICECAST_PORT RADIO_DEMO_HTTP_PORT
own_display=
cleanup() {
  local pid
  for pid in $(cat "$work"/*.pid 2>/dev/null); do kill -KILL -- "-$pid" 2>/dev/null; done
  e2e_cleanup 2>/dev/null
  "$root/scripts/demo-network.sh" stop >/dev/null 2>&1
  [ -z "$own_display" ] || RADIO_DESKTOP_STATE=$work/desktop "$root/scripts/headless-desktop.sh" stop "$own_display"
  rm -rf "$work"
}
trap cleanup EXIT
"$root/scripts/demo-network.sh" start >/dev/null || { echo "the demo network did not start" >&2; exit 1; }
set -a
# shellcheck disable=SC1091
. "$RADIO_DEMO_STATE/env"
set +a
if [ -z "${DISPLAY:-}" ]; then
  own_display=:99
  eval "$(RADIO_DESKTOP_STATE=$work/desktop "$root/scripts/headless-desktop.sh" start "$own_display")"
fi
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$work/xdg}
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# shellcheck source=SCRIPTDIR/../tests/e2e/program_lib.sh
. "$root/tests/e2e/program_lib.sh"
e2e_start_directory "$work/server" || { echo "directory server did not start" >&2; exit 1; }
ice=http://$RADIO_TEST_ICECAST

# stream name, mount, demuxer name for ffplay
streams=("mp3-128|tavenskoe|mp3" "aac-64|tavenskoe-aac|aac" "mp3-320|tavenskoe-hq|mp3")
players=(ours ffplay mpv vlc gst)
floor=ffmpeg
for s in "${streams[@]}"; do
  IFS='|' read -r name mount _ <<<"$s"
  # The measured mount first, so that start-up plays it; a second station only so that it does.
  e2e_write_directory "$work/server" "$name" \
    "$(e2e_station "$ice/$mount" "Первый" "100.0 FM")" "$(e2e_station "$ice/tavenskoe-hi" "Второй" "101.0 FM")"
  e2e_install "$work/ours-$name" "$program" "$name"
done

# launch PLAYER STREAM OUTFILE: starts the player in a session of its own; prints nothing, leaves its
# pid in $work/PLAYER.pid. Used as the watcher's --then command, so it returns at once.
cat >"$work/launch.sh" <<'EOF'
#!/usr/bin/env bash
player=$1 name=$2 url=$3 format=$4 out=$5 work=$6 directory=$7
case $player in
  ours)
    cd "$work/ours-$name" || exit 1
    XDG_CONFIG_HOME=$work/ours-$name/config SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$out \
      RADIO_DIRECTORY_HOST=$directory RADIO_UPDATE_HOST=$directory RADIO_STREAMING_HOST=127.0.0.1 \
      setsid "$work/ours-$name/install/lumoFM.radio" </dev/null >/dev/null 2>"$out.err" &
    ;;
  ffplay)
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$out setsid ffplay -nodisp -loglevel error -f "$format" "$url" \
      </dev/null >/dev/null 2>"$out.err" &
    ;;
  mpv)
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$out setsid mpv --no-config --no-video --really-quiet --ao=sdl "$url" \
      </dev/null >/dev/null 2>"$out.err" &
    ;;
  vlc)
    # VLC refuses to run as root.
    user=()
    [ "$(id -u)" -ne 0 ] || user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    setsid "${user[@]}" env HOME="$work/out" vlc -I dummy --no-video -q --aout afile --audiofile-file "$out" \
      --audiofile-format float32 --audiofile-channels 2 --no-audiofile-wav "$url" </dev/null >/dev/null 2>"$out.err" &
    ;;
  gst)
    setsid gst-play-1.0 --no-interactive -q \
      --audiosink "audioconvert ! audioresample ! audio/x-raw,format=F32LE,rate=44100,channels=2 ! filesink location=$out sync=true" \
      "$url" </dev/null >/dev/null 2>"$out.err" &
    ;;
  ffmpeg)
    setsid ffmpeg -nostdin -loglevel error -f "$format" -i "$url" -f f32le -ac 2 -ar 44100 -y "$out" \
      </dev/null >/dev/null 2>"$out.err" &
    ;;
esac
echo $! >"$work/$player.pid"
EOF
chmod +x "$work/launch.sh"

stop_player() {
  local pid
  pid=$(cat "$work/$1.pid" 2>/dev/null) || return 0
  kill -TERM -- "-$pid" 2>/dev/null
  for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- "-$pid" 2>/dev/null
  rm -f "$work/$1.pid"
}

# first_sound PLAYER STREAM_SPEC: seconds from launch to the first audible sample ("" on time-out);
# leaves the player running.
first_sound() {
  local player=$1 name mount format out figures t0 t1
  IFS='|' read -r name mount format <<<"$2"
  out=$work/out/$player-$name.raw
  rm -f "$out"
  if ! figures=$("$py" "$watcher" watch "$out" --from-byte 0 --timeout 20 --then \
    "$work/launch.sh" "$player" "$name" "$ice/$mount" "$format" "$out" "$work" "$e2e_directory_host"); then
    echo "$player on $name: no sound within 20 s: $(head -c 300 "$out.err" 2>/dev/null)" >&2
    echo ""
    return
  fi
  read -r t0 t1 _ <<<"$figures"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) printf "%.2f", v[(NR + 1) / 2]; else printf "%.2f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), $(uname -sr)"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'); program: $program"
echo "versions: ffplay $(ffplay -version 2>/dev/null | awk 'NR==1 { print $3 }'), mpv $(mpv --version 2>/dev/null | awk 'NR==1 { print $2 }'), VLC $(dpkg-query -W -f='${Version}' vlc-bin), gst-play $(gst-play-1.0 --version 2>/dev/null | awk '/GStreamer/ { print $2 }'), Icecast $(dpkg-query -W -f='${Version}' icecast2)"
echo "letting the sources fill Icecast's burst for $fill_seconds s"
sleep "$fill_seconds"

declare -A times
all=("${players[@]}" "$floor")
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 0 "$rounds"); do
  # Round 0 is the warm-up. The order turns by one each round.
  order=("${all[@]:$((round % ${#all[@]}))}" "${all[@]:0:$((round % ${#all[@]}))}")
  for s in "${streams[@]}"; do
    name=${s%%|*}
    for player in "${order[@]}"; do
      t=$(first_sound "$player" "$s")
      stop_player "$player"
      [ "$round" -eq 0 ] || times[$player,$name]+="$t "
    done
  done
  [ "$round" -eq 0 ] && echo "warm-up done" || echo "round $round: load $(cut -d' ' -f1-3 /proc/loadavg)"
done

# Steady playback on every stream: CPU and memory.
declare -A cpu hwm pss
ticks_per_s=$(getconf CLK_TCK)
for s in "${streams[@]}"; do
  name=${s%%|*}
  for player in "${all[@]}"; do
    t=$(first_sound "$player" "$s")
    pid=$(cat "$work/$player.pid" 2>/dev/null)
    if [ -z "$t" ] || [ -z "$pid" ]; then stop_player "$player"; continue; fi
    sleep 3
    c0=$(e2e_cpu_ticks "$pid") a=$EPOCHREALTIME
    sleep "$cpu_seconds"
    c1=$(e2e_cpu_ticks "$pid") b=$EPOCHREALTIME
    cpu[$player,$name]=$(awk -v t=$((c1 - c0)) -v hz="$ticks_per_s" -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", 100 * t / hz / (b - a) }')
    hwm[$player,$name]=$(awk '/^VmHWM:/ { printf "%.0f", $2 / 1024 }' "/proc/$pid/status")
    pss[$player,$name]=$(awk '/^Pss:/ { printf "%.0f", $2 / 1024 }' "/proc/$pid/smaps_rollup")
    if [ "$player" = ours ] && [ "$name" = mp3-128 ]; then
      # What our private memory is made of, by mapping, largest first: dirty pages (written by us:
      # heap, stacks, relocated data) and clean ones (library code and data that no other process
      # on the machine maps, so they count as ours alone).
      awk '/^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6 ? $6 : "[anonymous]"); sub(/.*\//, "", name) }
           /^Private_Dirty:/ { dirty[name] += $2 } /^Private_Clean:/ { clean[name] += $2 }
           END { for (n in dirty) if (dirty[n] + clean[n] >= 256)
                   printf "%8.1f MiB  (dirty %5.1f, clean %5.1f)  %s\n", (dirty[n] + clean[n]) / 1024, dirty[n] / 1024, clean[n] / 1024, n }' \
        "/proc/$pid/smaps" | sort -rn | head -14 >"$work/private.txt"
      private_total=$(awk '/^Private_Dirty:/ { d += $2 } /^Private_Clean:/ { c += $2 } END { printf "%.1f (dirty %.1f, clean %.1f)", (d + c) / 1024, d / 1024, c / 1024 }' "/proc/$pid/smaps_rollup")
      rss_ours=$(awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status")
    fi
    stop_player "$player"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

label() {
  case $1 in
    ours) echo "this player" ;;
    ffplay) echo "ffplay (format given)" ;;
    mpv) echo "mpv" ;;
    vlc) echo "VLC" ;;
    gst) echo "gst-play-1.0" ;;
    ffmpeg) echo "floor: ffmpeg to a raw file" ;;
  esac
}
echo
echo "First sound (median of $rounds, s) | CPU while playing (% of one core) | VmHWM / Pss (MiB), per stream MP3 128k, AAC 64k, MP3 320k"
printf '| %-28s | %8s | %8s | %8s | %-17s | %-23s |\n' player "MP3 128k" "AAC 64k" "MP3 320k" "CPU %" "VmHWM / Pss MiB"
printf '|%s|%s|%s|%s|%s|%s|\n' "------------------------------" "----------" "----------" "----------" "-------------------" "-------------------------"
declare -A med
for player in "$floor" "${players[@]}"; do
  row=()
  c="" m=""
  for s in "${streams[@]}"; do
    name=${s%%|*}
    med[$player,$name]=$(median <<<"${times[$player,$name]:-}")
    row+=("${med[$player,$name]}")
    c+="${cpu[$player,$name]:--}/"
    m+="${hwm[$player,$name]:--}/${pss[$player,$name]:--} "
  done
  printf '| %-28s | %8s | %8s | %8s | %-17s | %-23s |\n' "$(label "$player")" "${row[@]}" "${c%/}" "${m% }"
done
echo
echo "all first-sound times (s):"
for player in "$floor" "${players[@]}"; do
  for s in "${streams[@]}"; do
    name=${s%%|*}
    printf '  %-7s %-8s %s\n' "$player" "$name" "${times[$player,$name]:-}"
  done
done
echo
echo "ours / best peer (first sound; peers: ffplay, mpv, VLC, gst-play):"
for s in "${streams[@]}"; do
  name=${s%%|*}
  best="" best_player=""
  for player in ffplay mpv vlc gst; do
    v=${med[$player,$name]}
    [ "$v" = "-" ] && continue
    if [ -z "$best" ] || awk -v a="$v" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$v best_player=$player; fi
  done
  awk -v o="${med[ours,$name]}" -v b="$best" -v n="$name" -v p="$(label "$best_player")" \
    'BEGIN { if (o == "-" || b == "") printf "  %-8s -\n", n; else printf "  %-8s %.2f (%s s vs %s s, %s)\n", n, o / b, o, b, p }'
done
echo
echo "this player on MP3 128k: VmRSS ${rss_ours:-?} MiB, private ${private_total:-?} MiB; private pages by mapping:"
cat "$work/private.txt" 2>/dev/null
