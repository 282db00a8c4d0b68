#!/usr/bin/env bash
# Changes the song title of every demo mount every INTERVAL seconds through Icecast's admin
# metadata call. Started and stopped by demo-network.sh; runs until killed.
#   titles.sh ICECAST_HOST:PORT CURL_CONFIG INTERVAL MOUNT...
# CURL_CONFIG holds the admin credentials (user = "admin:..."), so they stay off the command line.
set -u

host=$1 auth=$2 interval=$3
shift 3
mounts=("$@")

# Cyrillic and Latin titles, some with the characters that trip up URL, ICY and label handling:
# "&" (query separator, label accelerator), ";" and "'" (end of StreamTitle='...';), quotes.
titles=(
  "Кино - Группа крови"
  "Tom & Jerry - Rock; Roll"
  "Ансамбль «Берёзка» - Калинка"
  "O'Neil - Don't Stop"
  "Сплин - Выхода нет"
  "Quotes \"inside\" - A&&B"
  "Ночные снайперы - 31-я весна"
  "AC/DC - Back In Black"
)

# A failed update (a source that is reconnecting) is retried after a second, so a mount that comes
# back gets its title at once.
round=0
while :; do
  failed=0
  for i in "${!mounts[@]}"; do
    title=${titles[$(((round + i * 3) % ${#titles[@]}))]}
    if ! curl -fsS -o /dev/null --max-time 5 -K "$auth" -G "http://$host/admin/metadata" \
      --data-urlencode "mount=${mounts[$i]}" --data-urlencode "mode=updinfo" \
      --data-urlencode "charset=UTF-8" --data-urlencode "song=$title"; then
      echo "titles: update of ${mounts[$i]} failed" >&2
      failed=1
    fi
  done
  if [ "$failed" -eq 1 ]; then
    sleep 1
  else
    round=$((round + 1))
    sleep "$interval"
  fi
done
