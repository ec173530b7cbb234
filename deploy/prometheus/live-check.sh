#!/usr/bin/env bash
# The rules and the dashboard against a real Prometheus: Debian's prometheus and
# prometheus-node-exporter on loopback (free ports, a scratch folder, no system service), the
# shipped rules evaluated every second, node_exporter reading the metrics files of a daemon that
# plays the simulator's bad morning and of an idle kiosk. During the morning's backend outage
# and its owed settlement the matching alerts must go pending or firing, and clear once the
# backend is back and the settlement went through; every dashboard query must parse and return
# series. Prints when each alert's fault showed, when the alert came and when it went.
#
#   live-check.sh <plenko-sim> <plenko-mdb> <plenko-topup> <scenarios folder>
set -euo pipefail

sim=$1 mdb=$2 topup=$3 scenarios=$4
here=$(cd "$(dirname "$0")" && pwd)
bound=300  # seconds for the whole check
scratch=$(mktemp -d /tmp/plenko-live-check.XXXXXX)
pids=()
cleanup() {
    exec 3>&- 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for program in prometheus prometheus-node-exporter curl jq; do
    command -v "$program" >/dev/null || fail "$program is not installed (make deps)"
done

free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 40000))
        ss -Htln "sport = :$port" | grep -q . || { echo "$port"; return; }
    done
}

mkdir -p "$scratch/textfile" "$scratch/data"
node_port=$(free_port)
prom_port=$(free_port)
api="http://127.0.0.1:$prom_port/api/v1"
cat >"$scratch/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - $here/plenko.rules.yml
scrape_configs:
  - job_name: node
    static_configs:
      - targets: ['127.0.0.1:$node_port']
        labels: {instance: box-1}
YAML

prometheus-node-exporter --web.listen-address="127.0.0.1:$node_port" --collector.disable-defaults \
    --collector.textfile --collector.textfile.directory="$scratch/textfile" >"$scratch/node.log" 2>&1 &
pids+=($!)
prometheus --config.file="$scratch/prometheus.yml" --storage.tsdb.path="$scratch/data" \
    --web.listen-address="127.0.0.1:$prom_port" >"$scratch/prometheus.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    curl -fs "http://127.0.0.1:$prom_port/-/ready" >/dev/null && break
    sleep 0.2
done
curl -fs "http://127.0.0.1:$prom_port/-/ready" >/dev/null || { cat "$scratch/prometheus.log" >&2; fail "Prometheus did not start"; }

# The kiosk waits for customers typed at its simulator; one card shows its balance.
mkfifo "$scratch/kiosk-input"
QT_QPA_PLATFORM=offscreen "$sim" --scenario "$scenarios/kiosk.scenario" --interactive --run "$topup" \
    --metrics-file "$scratch/textfile/plenko-topup.prom" <"$scratch/kiosk-input" >"$scratch/kiosk.log" 2>&1 &
pids+=($!)
exec 3>"$scratch/kiosk-input"
"$sim" --scenario "$scenarios/bad-morning.scenario" --run "$mdb" \
    --metrics-file "$scratch/textfile/plenko-mdb.prom" >"$scratch/morning.log" 2>&1 &
morning=$!
pids+=($morning)
start=$(date +%s%3N)
since() { echo $(($(date +%s%3N) - start)); }  # milliseconds
seconds() { printf '%d.%d' $(($1 / 1000)) $(($1 % 1000 / 100)); }
echo 04A1B2C3 >&3

query() { curl -fs --data-urlencode "query=$1" "$api/query"; }
# "pending", "firing" or "" for one alert.
alert_state() {
    curl -fs "$api/alerts" | jq -r --arg name "$1" '[.data.alerts[] | select(.labels.alertname == $name) | .state] | first // ""'
}
shows() { [ "$(query "$1" | jq '.data.result | length')" -gt 0 ]; }

declare -A fault_at alert_at alert_state_seen clear_at fault
fault[PlenkoBackendUnreachable]='plenko_mdb_backend_reachable == 0'
fault[PlenkoSettlementsOwed]='plenko_mdb_pending_settlements > 0'
morning_done=""
while :; do
    now=$(since)
    [ "$now" -gt $((bound * 1000)) ] && break
    for alert in "${!fault[@]}"; do
        if [ -z "${fault_at[$alert]:-}" ] && shows "${fault[$alert]}"; then fault_at[$alert]=$now; fi
        state=$(alert_state "$alert")
        if [ -n "$state" ]; then
            [ -z "${alert_at[$alert]:-}" ] && alert_at[$alert]=$now
            [ "${alert_state_seen[$alert]:-}" = firing ] || alert_state_seen[$alert]=$state
            unset "clear_at[$alert]"
        elif [ -n "${alert_at[$alert]:-}" ] && [ -z "${clear_at[$alert]:-}" ]; then
            clear_at[$alert]=$now
        fi
    done
    if [ -z "$morning_done" ] && ! kill -0 "$morning" 2>/dev/null; then
        wait "$morning" && morning_done=0 || morning_done=$?
    fi
    if [ -n "$morning_done" ] && [ -n "${clear_at[PlenkoBackendUnreachable]:-}" ] &&
        [ -n "${clear_at[PlenkoSettlementsOwed]:-}" ]; then
        break
    fi
    sleep 0.5
done

[ "${morning_done:-x}" = 0 ] || { cat "$scratch/morning.log" >&2; fail "the bad morning did not end as its scenario expects"; }
failures=0
for alert in PlenkoBackendUnreachable PlenkoSettlementsOwed; do
    if [ -z "${alert_at[$alert]:-}" ]; then
        echo "FAIL: $alert never went pending or firing" >&2; failures=$((failures + 1)); continue
    fi
    if [ -z "${clear_at[$alert]:-}" ]; then
        echo "FAIL: $alert did not clear once the backend was back" >&2; failures=$((failures + 1))
    fi
    echo "$alert: fault (${fault[$alert]}) seen at $(seconds "${fault_at[$alert]:-0}") s," \
        "${alert_state_seen[$alert]} at $(seconds "${alert_at[$alert]}") s" \
        "($(seconds $((alert_at[$alert] - ${fault_at[$alert]:-0}))) s later)," \
        "cleared at $(seconds "${clear_at[$alert]:-0}") s"
done

# Every query of the dashboard parses and returns series.
while IFS= read -r expr; do
    answer=$(query "$expr" || true)
    if [ "$(jq -r '.status' <<<"$answer" 2>/dev/null)" != success ]; then
        echo "FAIL: the dashboard's query does not run: $expr" >&2; failures=$((failures + 1))
    elif [ "$(jq '.data.result | length' <<<"$answer")" -eq 0 ]; then
        echo "FAIL: the dashboard's query returns no series: $expr" >&2; failures=$((failures + 1))
    fi
done < <(jq -r '.panels[].targets[].expr' "$here/../grafana/plenko-fleet.json")

[ "$failures" -eq 0 ] || exit 1
echo "live check passed in $(seconds "$(since)") s"
