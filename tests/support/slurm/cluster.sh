#!/usr/bin/env bash
# A private Slurm cluster of one node, for tests: munged, slurmctld and slurmd
# of this machine's Slurm, started as the calling user with every file of
# theirs in one folder and listening on loopback ports free at the start.
# Nothing of a system-wide Slurm or MUNGE is read, written or signalled, and
# no cgroup is needed: processes are tracked through /proc.
#
#   cluster.sh start DIR [--owner PID]
#       Starts the cluster (a cluster already running in DIR is stopped
#       first), waits until its node is idle and prints the line
#       `export SLURM_CONF=DIR/slurm.conf` for the clients (eval it). With
#       --owner, the cluster stops by itself once process PID has ended, so a
#       test killed before its own clean-up leaves no daemons behind.
#   cluster.sh stop DIR
#       Cancels the cluster's jobs and stops the daemons started in DIR, and
#       only those (their pid files, checked against their command lines),
#       waiting until they have ended.
#
# DIR is created when missing; an existing DIR must be empty or a folder this
# script made. Exit status: 0 done, 1 the cluster did not come up or did not
# stop, 2 bad arguments. TORVA_SLURM_START_WAIT sets how long start waits for
# the node (default 60 s).
set -euo pipefail
export LC_ALL=C
# The daemons are in sbin, which an ordinary user's PATH may lack.
export PATH=$PATH:/usr/sbin:/sbin

prog=${0##*/}
self=$(realpath -- "$0")

die() { # message [status]
  printf '%s: %s\n' "$prog" "$1" >&2
  exit "${2:-2}"
}

# How long the daemons get to come up, and to go.
start_wait=${TORVA_SLURM_START_WAIT:-60}
stop_wait=15

# The daemons' command lines name DIR (slurm.conf passed with -f, munged's
# socket), which is how a pid file's process is known to be ours and not a
# stranger that took its number since.
is_ours() { # pid marker
  [ -r "/proc/$1/cmdline" ] && tr '\0' '\n' <"/proc/$1/cmdline" 2>/dev/null | grep -qxF -- "$2"
}

pid_of() { # pidfile marker: the live process the file names, if ours
  local pid=""
  if [ -s "$1" ]; then read -r pid <"$1" || true; fi
  [[ $pid =~ ^[0-9]+$ ]] && is_ours "$pid" "$2" && echo "$pid"
}

gone_within() { # seconds pid marker
  local deadline=$((SECONDS + $1))
  while is_ours "$2" "$3"; do
    [ $SECONDS -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

stop_pid() { # name pid marker
  kill -TERM "$2" 2>/dev/null || return 0
  gone_within "$stop_wait" "$2" "$3" && return 0
  printf '%s: %s (pid %s) ignored SIGTERM for %s s: killed\n' "$prog" "$1" "$2" "$stop_wait" >&2
  kill -KILL "$2" 2>/dev/null || true
  gone_within 5 "$2" "$3"
}

stop_daemon() { # name pidfile marker
  local pid
  if pid=$(pid_of "$2" "$3"); then
    stop_pid "$1" "$pid" "$3" || {
      printf '%s: %s (pid %s) of the cluster in %s did not end\n' "$prog" "$1" "$pid" "$dir" >&2
      return 1
    }
  fi
  rm -f "$2"
}

# Job steps whose slurmd is gone keep running: slurmstepd inherits slurmd's
# environment, so its SLURM_CONF tells this cluster's apart. They are killed
# with every process below them.
sweep_steps() {
  local p s rest ppid steps=() all=() named=()
  mapfile -t named < <(grep -l '^slurmstepd' /proc/[0-9]*/comm 2>/dev/null)
  for p in ${named[@]+"${named[@]}"}; do
    p=${p%/comm}
    { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qxF -- "SLURM_CONF=$conf" || continue
    steps+=("${p#/proc/}")
  done
  [ ${#steps[@]} -gt 0 ] || return 0
  # The parent of every process, from /proc/PID/stat after the command's
  # closing parenthesis (a command may hold blanks and parentheses).
  mapfile -t all < <(for p in /proc/[0-9]*/stat; do
    s=$(cat "$p" 2>/dev/null) || continue
    rest=${s##*) }
    read -r _ ppid _ <<<"$rest"
    echo "${s%% *} $ppid"
  done)
  local kill_list=("${steps[@]}") grew=1 pair
  while [ $grew -eq 1 ]; do
    grew=0
    for pair in "${all[@]}"; do
      read -r p ppid <<<"$pair"
      [[ " ${kill_list[*]} " == *" $ppid "* && " ${kill_list[*]} " != *" $p "* ]] || continue
      kill_list+=("$p")
      grew=1
    done
  done
  printf '%s: killing job steps left by the cluster in %s: %s\n' "$prog" "$dir" "${kill_list[*]}" >&2
  kill -KILL "${kill_list[@]}" 2>/dev/null || true
}

# 0 when every daemon has ended, else 1 (the others are stopped all the same).
stop_cluster() {
  local watcher jobs st=0
  # The watcher first, so that it does not stop the cluster a second time;
  # but not when the watcher is the one stopping it.
  if watcher=$(pid_of "$dir/watch.pid" "$dir") && [ "$watcher" != "$$" ]; then
    stop_pid watcher "$watcher" "$dir" || true
  fi
  rm -f "$dir/watch.pid"
  # Jobs cancelled through the controller end with their processes; every
  # job of this cluster is the caller's.
  if pid_of "$dir/slurmctld.pid" "$conf" >/dev/null; then
    jobs=$(SLURM_CONF=$conf timeout 10 squeue -h -o %F 2>/dev/null | sort -u) || true
    if [ -n "$jobs" ]; then
      # shellcheck disable=SC2086 # job ids, one a word
      SLURM_CONF=$conf timeout 10 scancel $jobs 2>/dev/null || true
      local deadline=$((SECONDS + stop_wait))
      while [ -n "$(SLURM_CONF=$conf timeout 10 squeue -h -o %F 2>/dev/null)" ] && [ $SECONDS -lt $deadline ]; do
        sleep 0.2
      done
    fi
  fi
  stop_daemon slurmd "$dir/slurmd.pid" "$conf" || st=1
  stop_daemon slurmctld "$dir/slurmctld.pid" "$conf" || st=1
  sweep_steps
  stop_daemon munged "$dir/munged.pid" "--socket=$dir/munge.socket" || st=1
  return $st
}

# Two TCP ports on which nothing listens or is connected, outside the range
# the kernel hands out to outgoing connections where it leaves room: in
# ctld_port and slurmd_port.
free_ports() {
  local low high used=" " f local_address port a b
  read -r low high </proc/sys/net/ipv4/ip_local_port_range
  for f in /proc/net/tcp /proc/net/tcp6; do
    [ -r "$f" ] || continue
    while read -r _ local_address _; do
      [[ $local_address == *:* ]] || continue
      used+="$((16#${local_address##*:})) "
    done <"$f"
  done
  local from=10000 to=65535
  if [ "$low" -gt 11000 ]; then
    to=$((low - 1))
  elif [ "$high" -lt 64000 ]; then
    from=$((high + 1))
  fi
  a=0 b=0
  for _ in $(seq 1000); do
    port=$((from + (RANDOM * 32768 + RANDOM) % (to - from + 1)))
    [[ $used == *" $port "* ]] && continue
    if [ $a -eq 0 ]; then
      a=$port
    elif [ "$port" -ne $a ]; then
      b=$port
      break
    fi
  done
  [ $b -ne 0 ] || return 1
  ctld_port=$a slurmd_port=$b
}

show_logs() {
  local f
  for f in munged.log slurmctld.log slurmd.log; do
    [ -s "$dir/$f" ] || continue
    printf -- '--- last lines of %s\n' "$dir/$f" >&2
    tail -n 15 "$dir/$f" >&2
  done
}

write_conf() { # slurmctld-port slurmd-port
  local user hw
  user=$(id -un)
  # The node as slurmd finds this machine, its cores and memory; SLURM_CONF
  # names no file, so that no system-wide slurm.conf is read.
  hw=$(SLURM_CONF=$dir/none slurmd -C | sed -n '1s/^NodeName=[^ ]* //p')
  [ -n "$hw" ] || not_up "slurmd -C did not describe this machine"
  : >"$dir/plugstack.conf"
  cat >"$conf" <<EOF
# A private test cluster of one node made by $self.
ClusterName=torvatest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$1
SlurmdPort=$2
# Listen on the loopback address only.
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge.socket
SlurmUser=$user
SlurmdUser=$user
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
PlugStackConfig=$dir/plugstack.conf
# No cgroups: processes tracked through /proc, no task containment.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerParameters=batch_sched_delay=0
MpiDefault=none
MailProg=/bin/true
# A cancelled job's processes get 2 s between SIGTERM and SIGKILL.
KillWait=2
ReturnToService=2
SlurmdParameters=config_overrides
NodeName=localhost NodeAddr=127.0.0.1 NodeHostname=localhost $hw State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
}

# Every daemon alive and the node idle: 0; a daemon gone: 1; not yet: 2. A
# daemon that has not yet written its pid file is not yet up.
cluster_state() {
  local name marker state
  for name in munged slurmctld slurmd; do
    marker=$conf
    [ $name != munged ] || marker=--socket=$dir/munge.socket
    [ -s "$dir/$name.pid" ] || return 2
    pid_of "$dir/$name.pid" "$marker" >/dev/null || return 1
  done
  state=$(SLURM_CONF=$conf timeout 5 sinfo -h -N -n localhost -o %T 2>/dev/null) || return 2
  [ "$state" = idle ] || return 2
}

not_up() { # reason
  printf '%s: the Slurm cluster in %s did not come up: %s\n' "$prog" "$dir" "$1" >&2
  show_logs
  stop_cluster || true
  exit 1
}

start_cluster() {
  need slurmctld slurmd munged sinfo squeue scancel
  if [ -e "$dir/slurmctld.pid" ] || [ -e "$dir/slurmd.pid" ] || [ -e "$dir/munged.pid" ]; then
    printf '%s: stopping the cluster left in %s\n' "$prog" "$dir" >&2
    stop_cluster || die "the cluster left in $dir did not stop" 1
  fi
  rm -f "$dir"/{munge.key,munge.socket,munge.socket.lock,munged.seed,munged.log,plugstack.conf,watch.log}

  # A key of this cluster's own; munged refuses one others may read.
  (umask 077 && head -c 1024 /dev/urandom >"$dir/munge.key")
  # --force: munged also wants every folder above its socket open to all,
  # which a private temporary folder is not. It returns once it listens.
  munged --force --socket="$dir/munge.socket" --key-file="$dir/munge.key" \
    --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" --seed-file="$dir/munged.seed" ||
    not_up "munged did not start"
  # Another program may take a port between its choice and the daemons'
  # start: then once more on other ports.
  local attempt st
  for attempt in 1 2 3; do
    st=0
    start_slurm || st=$?
    [ $st -ne 0 ] || return 0
    if [ $st -ne 3 ] || [ $attempt -eq 3 ]; then not_up "$reason"; fi
    printf '%s: a port of the cluster in %s was taken meanwhile: trying others\n' "$prog" "$dir" >&2
    stop_daemon slurmd "$dir/slurmd.pid" "$conf" || not_up "slurmd did not end"
    stop_daemon slurmctld "$dir/slurmctld.pid" "$conf" || not_up "slurmctld did not end"
  done
}

# slurmctld and slurmd on free ports, with a state of their own: 0 up; 1
# not (the reason in $reason); 3 a port was taken.
start_slurm() {
  local deadline st
  rm -rf "$dir/state" "$dir/spool"
  rm -f "$dir"/{slurm.conf,slurmctld.log,slurmd.log}
  mkdir "$dir/state" "$dir/spool"
  free_ports || not_up "no free TCP port found"
  write_conf "$ctld_port" "$slurmd_port"
  # The daemons check their configuration, then detach themselves; the
  # SLURM_CONF of slurmd is passed on to the job steps.
  reason="slurmctld refused to start"
  SLURM_CONF=$conf slurmctld -f "$conf" || return 1
  reason="slurmd refused to start"
  SLURM_CONF=$conf slurmd -f "$conf" -N localhost || return 1
  deadline=$((SECONDS + start_wait))
  while :; do
    st=0
    cluster_state || st=$?
    if [ $st -ne 2 ] || [ $SECONDS -ge $deadline ]; then break; fi
    sleep 0.1
  done
  [ $st -ne 0 ] || return 0
  reason="its node was not idle within $start_wait s"
  [ $st -eq 1 ] || return 1
  reason="a daemon ended"
  ! grep -qs 'Address already in use' "$dir/slurmctld.log" "$dir/slurmd.log" || return 3
  return 1
}

need() {
  local p
  for p; do
    command -v "$p" >/dev/null || die "$p is missing (Debian packages slurm-wlm and munge; scripts/setup installs them)" 1
  done
}

# A process of its own session, away from the caller's signals and output,
# that stops the cluster once the owner has ended.
start_watcher() { # owner-pid
  rm -f "$dir/watch.pid"
  setsid "$self" watch "$dir" "$1" </dev/null >/dev/null 2>>"$dir/watch.log" &
  local deadline=$((SECONDS + 5))
  until pid_of "$dir/watch.pid" "$dir" >/dev/null; do
    if ! kill -0 "$1" 2>/dev/null; then
      stop_cluster || true
      die "process $1 ended while the cluster started: stopped again" 1
    fi
    if [ $SECONDS -ge $deadline ]; then
      stop_cluster || true
      die "the watcher of process $1 did not start" 1
    fi
    sleep 0.05
  done
}

usage="usage: $prog start DIR [--owner PID] | stop DIR"
[ $# -ge 2 ] || die "$usage"
action=$1
dir=$2
shift 2
owner=""
case $action in
start)
  if [ $# -gt 0 ]; then
    if [ $# -ne 2 ] || [ "$1" != --owner ]; then die "$usage"; fi
    if ! [[ $2 =~ ^[1-9][0-9]*$ ]] || ! kill -0 "$2" 2>/dev/null; then die "--owner $2: no such process"; fi
    owner=$2
  fi
  ;;
stop) [ $# -eq 0 ] || die "$usage" ;;
# The watcher that --owner starts.
watch) owner=$1 ;;
*) die "$usage" ;;
esac

# slurm.conf takes no quoting, and a MUNGE socket's path at most 107 bytes.
[[ $dir =~ ^[A-Za-z0-9._/+-]+$ ]] || die "$dir: only letters, digits and ._/+- in the folder's path"
if [ "$action" = start ]; then
  mkdir -p -- "$dir"
elif [ ! -d "$dir" ]; then
  exit 0
fi
dir=$(realpath -- "$dir")
[ ${#dir} -le 80 ] || die "$dir: a path of 80 characters at most (socket paths are short)"
conf=$dir/slurm.conf
# Only a folder of this script's own is cleaned out on start.
if [ ! -e "$dir/.torva-slurm-cluster" ]; then
  [ "$action" = start ] || die "$dir holds no cluster of $prog"
  [ -z "$(ls -A "$dir")" ] || die "$dir is neither empty nor a cluster of $prog"
  : >"$dir/.torva-slurm-cluster"
fi

case $action in
start)
  start_cluster
  [ -z "$owner" ] || start_watcher "$owner"
  printf 'export SLURM_CONF=%q\n' "$conf"
  ;;
stop) stop_cluster ;;
watch)
  echo $$ >"$dir/watch.pid"
  while kill -0 "$owner" 2>/dev/null; do sleep 1; done
  stop_cluster
  ;;
esac
