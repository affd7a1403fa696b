#!/usr/bin/env bash
# Runs the demo job the way the hosting server nests the programs:
#   envshim -> runstamp -> jobgauge -> job.sh
# Usage: run_job.sh BIN_DIR WORK_DIR [without-jobgauge]
# Leaves in WORK_DIR: out/job.stdout, out/job.stderr, pids (descriptor 3), reports.jsonl
# (what the metrics receiver got), secret (the metrics secret), status (envshim's exit status).
set -euo pipefail
bin=$1 work=$2 variant=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/out"
rm -f "$work/reports.jsonl" "$work/port" "$work/pids"

# The shim's key is a deployment setting: a file of 64 hexadecimal digits.
openssl rand -hex 32 > "$work/envshim.key"
chmod 600 "$work/envshim.key"
export ENVSHIM_KEY_FILE=$work/envshim.key

/usr/bin/python3 "$here/metrics_receiver.py" "$work/port" "$work/reports.jsonl" &
receiver=$!
trap 'kill $receiver 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
export METRICS_SERVER="http://127.0.0.1:$(cat "$work/port")/metrics"
export METRICS_SECRET="demo-secret-$$"
printf '%s' "$METRICS_SECRET" > "$work/secret"

sealed=$(/usr/bin/python3 "$here/seal.py" "$work/envshim.key" "good morning")
document=$(printf '{"Environment":[{"Name":"GREETING","Value":"%s"}],"Stdin":"first input line\\nsecond input line\\n"}' "$sealed")

if [ "$variant" = without-jobgauge ]; then
  inner=("$here/job.sh")
else
  inner=("$bin/jobgauge" "$here/job.sh")
fi
set +e
printf '%s' "$document" | "$bin/envshim" "$bin/runstamp" "$work/out" "${inner[@]}" 3>"$work/pids"
echo $? > "$work/status"
set -e
