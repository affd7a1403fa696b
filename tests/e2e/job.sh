#!/bin/sh
# The demo job: prints to both streams, reads its standard input, uses the decrypted variable.
echo "hello from the job"
echo "the job's secret greeting is: $GREETING"
echo "a line on standard error" >&2
while IFS= read -r line; do echo "stdin: $line"; done
echo "metrics variables seen by the job: [${METRICS_SERVER-unset}] [${METRICS_SECRET-unset}]"
echo "job, parent and grandparent: $$ $PPID $(cut -d" " -f4 /proc/$PPID/stat)"
sleep 1   # long enough for the first sample to see the job running
exit 3
