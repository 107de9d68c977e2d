#!/usr/bin/env bash
# The private Slurm cluster of tests/support/slurm/cluster.sh, for real: the
# job arrays, dependencies and exit codes a campaign on Slurm is built on, and
# the cluster's own start and stop. Exits 77 (skipped) when this machine has
# no Slurm or MUNGE.
#   cluster_test.sh SECTION CLUSTER_SH
set -euo pipefail
export LC_ALL=C
# The daemons are in sbin, which an ordinary user's PATH may lack.
export PATH=$PATH:/usr/sbin:/sbin

section=$1
cluster=$(realpath "$2")

for p in munged slurmctld slurmd sbatch scontrol squeue sinfo scancel; do
  command -v "$p" >/dev/null || {
    echo "SKIP: $p is missing (Debian packages slurm-wlm and munge; scripts/setup installs them)"
    exit 77
  }
done

root=$(mktemp -d)
dir=$root/cluster
cleanup() {
  "$cluster" stop "$dir" || true
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
cd "$root"

failures=0
fail() {
  printf 'FAIL [%s]: %s\n' "$section" "$*" >&2
  failures=$((failures + 1))
}
expect_eq() { # label actual expected
  [ "$2" == "$3" ] || fail "$1: got '$2', expected '$3'"
}

# The cluster, stopped by itself should this test be killed before its trap.
start() {
  local env
  env=$("$cluster" start "$dir" --owner $$) || {
    fail "the cluster did not come up"
    exit 1
  }
  eval "$env"
}

# Bounded waits: a scheduler that never gets there fails the test, not the
# suite's time limit.
wait_until() { # label seconds command...
  local label=$1 within=$2 deadline=$((SECONDS + $2))
  shift 2
  until "$@"; do
    [ $SECONDS -lt $deadline ] || {
      fail "$label: not so within $within s"
      return 1
    }
    sleep 0.2
  done
}

# One field of every record `scontrol show job` holds for a job (a task of
# an array a record), as "task value" lines sorted by task.
job_field() { # job field
  scontrol -o show job "$1" | awk -v f="$2" '{
    task = "-"; value = ""
    for (i = 1; i <= NF; i++) {
      if ($i ~ /^ArrayTaskId=/) task = substr($i, 13)
      if (index($i, f "=") == 1) value = substr($i, length(f) + 2)
    }
    print task, value
  }' | sort
}

job_state() { job_field "$1" JobState | awk '{ print $2 }' | sort -u | xargs; }
state_is() { [ "$(job_state "$1")" = "$2" ]; }
# Every task of the job in a state it does not leave.
ended() {
  local states
  states=$(job_state "$1")
  [ -n "$states" ] && [[ ! " $states " =~ \ (PENDING|CONFIGURING|RUNNING|COMPLETING|SUSPENDED|REQUEUED|RESIZING)\  ]]
}

# Pids of the daemons the cluster's pid files name, alive or not.
daemon_pids() { cat "$dir"/{munged,slurmctld,slurmd}.pid 2>/dev/null | xargs; }
none_alive() { # pids...: none of them a live process (a zombie has no command line)
  local p
  for p; do
    ! { tr -d '\0' <"/proc/$p/cmdline"; } 2>/dev/null | grep -q . || return 1
  done
}

case $section in

jobs)
  # Four flights as a campaign will submit them: one array task a flight,
  # its folder read from a list (blanks and all), a status file written by
  # the task itself, the third flight failing; then a job that depends on
  # the whole array, and one that would need every task to succeed.
  start
  mkdir "flights"
  for i in 0 1 2 3; do
    mkdir "flights/flight $i"
    echo "flights/flight $i" >>list.txt
  done
  touch "flights/flight 2/broken"
  cat >task.sh <<'EOF'
#!/bin/bash
# The flight of this task, from the list, one a line.
folder=$(sed -n "$((SLURM_ARRAY_TASK_ID + 1))p" list.txt)
cd "$folder" || exit 2
echo "task $SLURM_ARRAY_TASK_ID in $folder"
echo "$SLURM_ARRAY_JOB_ID $SLURM_ARRAY_TASK_ID" >>runs
status=0
if [ -e broken ]; then
  echo "*** this flight is broken" >console.log
  status=3
else
  echo "flight $SLURM_ARRAY_TASK_ID" >console.log
fi
date +%s.%N >ended
echo $status >status.tmp && mv status.tmp status
exit $status
EOF
  cat >after.sh <<'EOF'
#!/bin/bash
date +%s.%N >after.started
# What the tasks had left when this job began.
for f in flights/*; do echo "${f#flights/} $(cat "$f/status" 2>/dev/null)"; done >after.seen
EOF
  chmod +x task.sh after.sh

  # (sbatch --wait would tell the highest of the tasks' exit statuses, but
  # it looks 2 s, 10 s, 42 s... after the submission: too coarse here.)
  array=$(sbatch --parsable --array=0-3 --chdir="$root" -o "$root/task-%A_%a.out" task.sh)
  after=$(sbatch --parsable --dependency="afterany:$array" --chdir="$root" -o after.out after.sh)
  # afterok: never satisfied once a task has failed; cancelled then.
  never=$(sbatch --parsable --dependency="afterok:$array" --kill-on-invalid-dep=yes --chdir="$root" \
    -o never.out --wrap 'touch never.ran')
  wait_until "the array ended" 60 ended "$array"
  wait_until "the dependent job ended" 60 state_is "$after" COMPLETED
  wait_until "the afterok job cancelled" 60 state_is "$never" CANCELLED

  # Each task ran once, in its own folder, with its own output file.
  for i in 0 1 2 3; do
    f="flights/flight $i"
    expect_eq "runs of task $i" "$(cat "$f/runs" 2>/dev/null)" "$array $i"
    expect_eq "output of task $i" "$(cat "$root/task-${array}_$i.out" 2>&1)" "task $i in $f"
  done
  expect_eq "console of the failed task" "$(cat "flights/flight 2/console.log")" "*** this flight is broken"
  expect_eq "console of task 1" "$(cat "flights/flight 1/console.log")" "flight 1"
  # Without accounting, the controller's records tell each task's end and
  # its exit status (status:signal), as the task's own status file does.
  expect_eq "task states" "$(job_field "$array" JobState | xargs)" \
    "0 COMPLETED 1 COMPLETED 2 FAILED 3 COMPLETED"
  expect_eq "task exit codes" "$(job_field "$array" ExitCode | xargs)" "0 0:0 1 0:0 2 3:0 3 0:0"
  expect_eq "status files" "$(cat flights/*/status | xargs)" "0 0 3 0"
  # The dependent job began after every task had ended and saw all their
  # status files.
  expect_eq "statuses seen by the dependent job" "$(xargs <after.seen)" \
    "flight 0 0 flight 1 0 flight 2 3 flight 3 0"
  last_end=$(cat flights/*/ended | sort -g | tail -n 1)
  awk -v a="$(cat after.started)" -v t="$last_end" 'BEGIN { exit !(a >= t) }' ||
    fail "the dependent job began at $(cat after.started), before the last task ended at $last_end"
  expect_eq "the afterok job's reason" "$(job_field "$never" Reason | awk '{ print $2 }')" DependencyNeverSatisfied
  [ ! -e never.ran ] || fail "the afterok job ran although a task failed"

  # A resumed campaign resubmits the failed flight alone: the same script,
  # the array narrowed to its index.
  rm "flights/flight 2/broken"
  again=$(sbatch --parsable --array=2 --chdir="$root" -o "$root/task-%A_%a.out" task.sh)
  wait_until "the resubmitted task ended" 60 ended "$again"
  expect_eq "runs of task 2" "$(xargs <"flights/flight 2/runs")" "$array 2 $again 2"
  expect_eq "runs of task 0 after the resubmission" "$(cat "flights/flight 0/runs")" "$array 0"
  expect_eq "task 2's status after the resubmission" "$(cat "flights/flight 2/status")" 0
  expect_eq "the resubmission's record" "$(job_field "$again" ExitCode | xargs)" "2 0:0"
  ;;

cluster)
  # Start and stop: loopback only, twice over the same folder, a slurmd and
  # slurmctld killed under a running job, the owner's end, and folders that
  # are not the cluster's own.
  start
  for p in SlurmctldPort SlurmdPort; do
    port=$(sed -n "s/^$p=//p" "$dir/slurm.conf")
    hex=$(printf ':%04X' "$port")
    # Listening sockets (state 0A) on that port, as address:port.
    listening=$(awk -v p="$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { print $2 }' /proc/net/tcp /proc/net/tcp6 | xargs)
    expect_eq "$p $port: listening on" "$listening" "0100007F$hex"
  done

  read -ra first <<<"$(daemon_pids)"
  expect_eq "daemons started" "${#first[@]}" 3
  env=$("$cluster" start "$dir" --owner $$ 2>restart.err) || fail "a second start: $(cat restart.err)"
  grep -qF "stopping the cluster left in $dir" restart.err || fail "second start: $(cat restart.err)"
  none_alive "${first[@]}" || fail "a second start left the first daemons running: ${first[*]}"
  expect_eq "the node after a second start" "$(sinfo -h -N -o %T)" idle

  # A job running while its slurmd and slurmctld die: stop still ends it,
  # the job's own processes with it.
  sbatch --parsable --chdir="$root" -o sleeper.out --wrap 'echo $$ >sleeper.pid; exec sleep 300' >/dev/null
  wait_until "the sleeper running" 60 test -s sleeper.pid
  sleeper=$(cat sleeper.pid)
  read -ra second <<<"$(daemon_pids)"
  kill -KILL "$(cat "$dir/slurmctld.pid")" "$(cat "$dir/slurmd.pid")"
  "$cluster" stop "$dir" 2>stop.err || fail "stop after killed daemons: $(cat stop.err)"
  grep -q "killing job steps left by the cluster" stop.err || fail "the steps left were not reported: $(cat stop.err)"
  wait_until "the job's sleep ended" 10 none_alive "$sleeper"
  expect_eq "daemons of the second start" "${#second[@]}" 3
  none_alive "${second[@]}" || fail "stop left a daemon running: ${second[*]}"
  for f in munged slurmctld slurmd; do
    [ ! -e "$dir/$f.pid" ] || fail "$f.pid left after stop"
  done

  # The owner's end stops the cluster.
  sleep 600 &
  owner=$!
  env=$("$cluster" start "$dir" --owner $owner) || fail "start with an owner"
  read -ra pids <<<"$(daemon_pids)"
  expect_eq "daemons started with an owner" "${#pids[@]}" 3
  kill $owner
  wait $owner 2>/dev/null || true
  wait_until "the cluster gone with its owner" 30 none_alive "${pids[@]}"
  "$cluster" stop "$dir" || fail "stop after the owner's end"

  # A folder of other files, or an odd path, is refused and left alone.
  mkdir other
  echo keep >other/state
  st=0
  "$cluster" start other 2>err.txt || st=$?
  expect_eq "start in a folder of other files" "$st" 2
  grep -q "neither empty nor a cluster" err.txt || fail "refusal not explained: $(cat err.txt)"
  expect_eq "the other folder's files" "$(find other | sort | xargs) $(cat other/state)" "other other/state keep"
  st=0
  "$cluster" stop other 2>err.txt || st=$?
  expect_eq "stop in a folder of other files" "$st" 2
  st=0
  "$cluster" start "$root/with blank" 2>err.txt || st=$?
  expect_eq "start in a folder with a blank" "$st" 2
  [ ! -e "$root/with blank" ] || fail "the refused folder was made"
  ;;

*)
  echo "unknown section $section" >&2
  exit 2
  ;;
esac

[ $failures -eq 0 ] || exit 1
echo "slurm $section: ok"
