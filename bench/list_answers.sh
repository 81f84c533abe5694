#!/usr/bin/env bash
# Memory and debug log of the large list answers, by hand, through the real program zyntparlevo:
#   teilnehmer  GetTeilnehmer over 100,000 members, four calls at once ($AT_ONCE calls if set)
#   rooms       GetRaeume over 10,000 rooms, 20 calls one after the other
#   ampersands  GetRaeume over 10,001 rooms whose direct dial and PIN are 255 "&" each, one call
# Each case runs on a fresh install folder and a fresh program. Prints the size of every answer,
# the program's peak resident set (VmHWM) before and after the calls, its ratio to the answers,
# and the debug log written per call. With a second build (of an earlier commit), the same cases
# run against it too, and the answers of both must be equal byte for byte.
#
#   bench/list_answers.sh [BUILD_DIR] [OTHER_BUILD_DIR] [CASE...]
# Needs curl, python3 and sqlite3.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/program.sh
build=${1:-build}
other=${2:-}
shift $(($# < 2 ? $# : 2))
cases=("${@:-teilnehmer rooms ampersands}")
read -r -a cases <<<"${cases[*]}"

work=$(mktemp -d)
home=
trap 'stop_program; rm -rf "$work"' EXIT

envelope() {  # action
  printf '<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body><NS1:DoKonferenzAction xmlns:NS1="urn:SOAPIntf-IZYNTConferenceService"><Request>&lt;request&gt;&lt;action&gt;%s&lt;/action&gt;&lt;/request&gt;</Request></NS1:DoKonferenzAction></SOAP-ENV:Body></SOAP-ENV:Envelope>' "$1"
}

fill() {  # case home
  local db="$2/Database/conference.mdb"
  case $1 in
    teilnehmer) fill_pin_database "$2" ;;
    rooms)
      sqlite3 "$db" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
        INSERT INTO rooms (name, directdial, pin) SELECT 'Raum ' || i, 1000 + i, 4711 FROM n;" ;;
    ampersands)
      sqlite3 "$db" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001)
        INSERT INTO rooms (name, directdial, pin)
        SELECT 'Raum ' || i, replace(printf('%0255d', 0), '0', '&'),
               replace(printf('%0255d', 0), '0', '&') FROM n;" ;;
  esac
}

# The free port may be taken on another loopback address by the time the program binds it.
start() {  # build home
  local try
  for try in 1 2 3 4 5; do
    start_program "$1" "$2" 2>/dev/null && return 0
  done
  echo "zyntparlevo did not start" >&2
  return 1
}

hwm_kib() { awk '/^VmHWM/ {print $2}' "/proc/$program_pid/status"; }

run_case() {  # label build case
  local label=$1 bin_build=$2 name=$3 action calls parallel
  case $name in
    teilnehmer) action=GetTeilnehmer calls=${AT_ONCE:-4} parallel=${AT_ONCE:-4} ;;
    rooms) action=GetRaeume calls=20 parallel=1 ;;
    ampersands) action=GetRaeume calls=1 parallel=1 ;;
  esac
  home="$work/$label-$name"
  mkdir -p "$home/Frontend"
  cp -r dist/Templates "$home/"
  start "$bin_build" "$home"
  stop_program
  fill "$name" "$home"
  start "$bin_build" "$home"
  local url="http://127.0.0.1:$program_port/soap/IZYNTConferenceService"
  envelope "$action" >"$home/request.xml"
  # One small call first, so that the start's own memory is in the resting figure.
  curl -s -o /dev/null -H 'Content-Type: text/xml' --data '<x/>' "$url" || true
  local rest log_before
  rest=$(hwm_kib)
  log_before=$(stat -c %s "$home/debug/log.txt" 2>/dev/null || echo 0)
  local i=0 bytes=0
  while [ "$i" -lt "$calls" ]; do
    local j=0 clients=()
    while [ "$j" -lt "$parallel" ]; do
      curl -s -o "$home/answer-$((i + j)).xml" -H 'Content-Type: text/xml' \
        --data-binary @"$home/request.xml" "$url" &
      clients+=($!)
      j=$((j + 1))
    done
    wait "${clients[@]}"
    i=$((i + parallel))
  done
  local peak log_after entries
  peak=$(hwm_kib)
  log_after=$(stat -c %s "$home/debug/log.txt")
  for f in "$home"/answer-*.xml; do bytes=$((bytes + $(stat -c %s "$f"))); done
  entries=$(grep -o '&lt;Liste&gt;' "$home/answer-0.xml" | wc -l)
  stop_program
  printf '%-6s %-10s %2d x %-13s answer %6.1f MB (%d entries), %d answers %6.1f MB; peak RSS %6.1f MB (at rest %5.1f MB, %.2f x the answers at once); debug log %7.4f MiB per call\n' \
    "$label" "$name" "$calls" "$action" "$(awk -v b="$(stat -c %s "$home/answer-0.xml")" 'BEGIN {print b / 1e6}')" \
    "$entries" "$calls" "$(awk -v b="$bytes" 'BEGIN {print b / 1e6}')" \
    "$(awk -v k="$peak" 'BEGIN {print k * 1024 / 1e6}')" "$(awk -v k="$rest" 'BEGIN {print k * 1024 / 1e6}')" \
    "$(awk -v k="$peak" -v b="$bytes" -v p="$parallel" -v c="$calls" 'BEGIN {print k * 1024 / (b * p / c)}')" \
    "$(awk -v a="$log_after" -v b="$log_before" -v c="$calls" 'BEGIN {print (a - b) / c / 1048576}')"
  for f in "$home"/answer-*.xml; do
    cmp -s "$f" "$home/answer-0.xml" || { echo "answers of one case differ: $f" >&2; exit 1; }
  done
}

for name in "${cases[@]}"; do
  run_case this "$build" "$name"
  if [ -n "$other" ]; then
    run_case other "$other" "$name"
    if cmp -s "$work/this-$name/answer-0.xml" "$work/other-$name/answer-0.xml"; then
      echo "$name: the answers of both builds are equal"
    else
      echo "$name: the answers of the two builds DIFFER" >&2
      exit 1
    fi
  fi
done
