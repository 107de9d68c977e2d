#!/usr/bin/env bash
# Campaign runs through tools/torva-campaign, checked against torva run alone
# on the same flights, and its summary against hand-written consoles.
#   campaign_test.sh SECTION TORVA TORVA_SIM TORVA_CAMPAIGN TORVA_CAMPAIGN_REPORT
set -euo pipefail
export LC_ALL=C

section=$1
torva=$(realpath "$2")
sim=$(realpath "$3")
campaign=$(realpath "$4")
# The campaign's C++ half of the build under test, whatever the torva.
TORVA_CAMPAIGN_REPORT=$(realpath "$5")
export TORVA_CAMPAIGN_REPORT

command -v parallel >/dev/null || {
  echo "GNU parallel is missing: run scripts/setup" >&2
  exit 1
}

# The campaign on the torva under test, whatever build folder it is in; a
# later --torva overrides it.
tc() { "$campaign" --torva "$torva" "$@"; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cd "$root"

failures=0
fail() {
  printf 'FAIL [%s]: %s\n' "$section" "$*" >&2
  failures=$((failures + 1))
}
expect_eq() { # label actual expected
  [ "$2" == "$3" ] || fail "$1: got '$2', expected '$3'"
}
expect_status() { # label expected command...
  local label=$1 want=$2 got=0
  shift 2
  "$@" || got=$?
  [ "$got" -eq "$want" ] || fail "$label: exit status $got, expected $want"
}

# A small simulated flight; extra options go to the simulator. test.out is
# switched on (--lcal T) so that every output file is flight-specific.
simulate() { # folder seed [options]
  local dir=$1 seed=$2
  shift 2
  "$sim" --out "$dir" --seed "$seed" --duration 5 --nmeas 100 --lcal T \
    --heading $((seed * 47)) "$@" >/dev/null
}

# torva alone on a copy of the flight: what the campaign has to reproduce.
run_alone() { # flight copy [torva options]
  local from=$1 to=$2
  shift 2
  rm -rf "$to"
  cp -r "$from" "$to"
  (cd "$to" && "$torva" "$@" <control.txt >console.log 2>console.err) || true
}

outputs=(points.txt centre.txt test.out test_pcorr.out console.log)
expect_same_outputs() { # label flight alone
  local f
  for f in "${outputs[@]}"; do
    cmp -s "$2/$f" "$3/$f" || fail "$1: $f differs from the run alone"
  done
  [ ! -e "$2/console.err" ] || fail "$1: console.err left although torva wrote nothing on it"
}

# The CSV row of a flight as a campaign over real runs must write it, taken
# from the console and centre file of the run alone (blank-separated fields
# there; the tool cuts them at their columns).
expected_row() { # name folder alone-copy [geodesy]
  local name=$1 dir=$2 alone=$3 geodesy=${4:-classic}
  awk -v name="$name" -v dir="$dir" -v geodesy="$geodesy" \
    -v t1="$(awk 'NR == 1 { print $1 }' "$alone/centre.txt")" \
    -v t2="$(awk 'END { print $1 }' "$alone/centre.txt")" '
    function q(s) { gsub(/"/, "\"\"", s); return "\"" s "\"" }
    /Total number of scans read/ { scans = $NF }
    /Total number of points output/ { points = $NF }
    /min and max flight elevation/ { elev = $6 "," $7 }
    /range of ground heights/ { ground = $5 "," $6 }
    /^ bias:/ { bias = $2 "," $6 }
    END {
      printf "%s,%s,\"ok\",0,\"local\",T,\"\",%s,%s,%s,%s,%.1f,%s,%s,%s,%s\n", q(name), q(dir), scans,
        points, t1, t2, (t2 - t1) * 3600, elev, ground, bias, q(geodesy)
    }' "$alone/console.log"
}

# campaign.csv with the run time (after the host), which varies, masked.
csv_rows() { sed -E 's/,("[^"]*"),[0-9]+\.[0-9]+,/,\1,T,/' "$1"; }

expect_row() { # label csv row
  grep -qFx -- "$3" <(csv_rows "$2") || fail "$1: no row $3 in $(csv_rows "$2")"
}

joblog_lines() { wc -l <"$1/campaign.joblog"; }

# A stand-in torva that gives what its folder's fixture files say: a
# console, a centre file, its run report (where --report names it), text on
# standard error, a kill, an exit status.
fake_torva() { # file
  cat >"$1" <<'EOF'
#!/bin/sh
cat >/dev/null
report=""
while [ $# -gt 0 ]; do
  case $1 in
  --report) report=$2 && shift ;;
  --report=*) report=${1#--report=} ;;
  esac
  shift
done
[ ! -f fixture.centre ] || cp fixture.centre centre.txt
[ ! -f fixture.console ] || cat fixture.console
[ -z "$report" ] || [ ! -f fixture.json ] || cp fixture.json "$report"
[ ! -f fixture.stderr ] || cat fixture.stderr >&2
[ ! -f fixture.kill ] || kill -9 $$
exit "$(cat fixture.status 2>/dev/null || echo 0)"
EOF
  chmod +x "$1"
}

# A run report as torva writes one (doc/run-report.schema.json), with the
# figures the summary takes; checked against the schema when Debian's
# jsonschema is there.
report_json() { # folder scans points elev ground regression [result exit stop centre-created]
  local scans=$2 points=$3 result=${7:-completed} exit=${8:-0} stop=${9:-} created=${10:-true}
  local stats=null reg=null stopj=null lo hi n bias slope
  range() {
    if [ "$1" = null ]; then
      echo null
    else
      read -r lo hi <<<"$1"
      echo "{\"min\": $lo, \"max\": $hi}"
    fi
  }
  [ "$scans" = null ] ||
    stats="{\"laser_range_m\": {\"min\": 297.5, \"max\": 353.8}, \"flight_elevation_m\": $(range "$4"), \"ground_height_m\": $(range "$5"), \"polynomial_correction_m\": null, \"output_lat\": null, \"output_lon\": null}"
  if [ "$6" != null ]; then
    read -r n bias slope <<<"$6"
    reg="{\"degree\": 1, \"parameters\": 2, \"points\": $n, \"singularities\": 0, \"bias_m\": $bias, \"roll_slope_deg\": $slope, \"coefficients\": [$bias, 0]}"
  fi
  [ -z "$stop" ] || stopj="{\"kind\": \"stop\", \"line\": \"$stop\"}"
  cat <<EOF
{"schema": "torva-run/1", "torva_version": "9.9.9", "arguments": ["--report", "run.json"],
 "options": {"threads": 1, "las": null, "crs": null, "source_id": 0, "geodesy": "classic",
             "max_epochs": null, "trajectory_frame": null, "frame_epoch": null,
             "max_datum_error": 0.1, "strict_datum": false, "report": "run.json"},
 "threads": 1, "geodesy": "classic", "control": null, "inputs": [],
 "outputs": [{"role": "centre", "format": "text", "path": "centre.txt", "created": $created, "bytes": null}],
 "time_base": null,
 "counts": {"scans_read": $scans, "measurements": null, "points_output": $points, "centre_points": 0,
            "trajectory_epochs": null},
 "statistics": $stats, "regression": $reg,
 "end": {"result": "$result", "exit_status": $exit, "stage": "scans", "stop": $stopj, "ends_by_signal": null},
 "timings": {"wall_s": 0.5, "stages_s": {"control": 0.1}}}
EOF
}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
validate_reports() { # report files...
  if [ ! -x /usr/bin/python3 ] || ! /usr/bin/python3 -c 'import jsonschema' 2>/dev/null; then return 0; fi
  local f
  for f; do
    /usr/bin/python3 "$here/../run/validate_report.py" "$here/../../doc/run-report.schema.json" "$f" \
      >/dev/null 2>validate.err || fail "$f is no run report as torva writes one: $(cat validate.err)"
  done
}

case $section in

identical)
  # Four flights, two at a time, behind folder names and flight names that
  # must survive the shell: each gives what it gives alone.
  mkdir a
  dirs=("plain" "with blank" "it's \"quoted\"" "\$(touch pwned) & ;")
  for i in 0 1 2 3; do simulate "a/${dirs[i]}" $((i + 1)); done
  printf '%s\n' "plain" "with blank	Strip 2, \"east\"" "it's \"quoted\"	it's" \
    "\$(touch pwned) & ;	; rm -rf /" >a/flights.txt
  names=("plain" "Strip 2, \"east\"" "it's" "; rm -rf /")
  for i in 0 1 2 3; do run_alone "a/${dirs[i]}" "alone$i" --threads 2; done
  # The option and its value go to torva (the manifest comes first).
  expect_status "campaign" 0 tc a/flights.txt -j 2 --threads 2 >out.txt 2>err.txt
  for i in 0 1 2 3; do
    expect_same_outputs "${dirs[i]}" "a/${dirs[i]}" "alone$i"
    expect_row "${dirs[i]}" a/campaign.csv "$(expected_row "${names[i]}" "$root/a/${dirs[i]}" "alone$i")"
  done
  cmp -s "a/plain/test.out" "a/with blank/test.out" &&
    fail "two flights with the same test.out: the comparison above proves nothing"
  [ -z "$(find "$root" -name pwned)" ] || fail "a folder name was run as shell code"
  expect_eq "rows" "$(wc -l <a/campaign.csv)" 5
  grep -q '^4 flights: 4 finished, 0 not$' out.txt || fail "no campaign count in $(cat out.txt)"
  ;;

summary)
  # Hand-written run reports behind a stand-in torva: the summary's fields,
  # figures rounded as the console rounds them, a statistic that took no
  # value, fields filled to their width, a regression that took no point, a
  # stop line, an error on standard error, a killed run, a stale centre
  # file, and the campaign's mean and spread. The console the stand-in
  # writes says otherwise throughout: the summary must not read it.
  mkdir s
  fake_torva s/fake-torva
  # report folder scans points elev ground regression [result exit stop centre-created]
  # (a pair "min max" or null; the regression "points bias slope" or null)
  report() {
    mkdir -p "s/$1"
    printf 'scan.dat\ntraj.txt\n0\npoints.txt\ncentre.txt\n' >"s/$1/control.txt"
    report_json "$@" >"s/$1/fixture.json"
    printf ' Total number of scans read: %12d \n bias:  99.99 m, slope (roll0): 99.99 degrees\n *** not the stop\n' \
      999 >"s/$1/fixture.console"
  }
  centre() { # folder first-time last-time
    printf '%12.7f 61.000980   9.002773   -1.35  54  334.45  297.79\n' "$2" "$3" >"s/$1/fixture.centre"
  }
  # Figures unrounded, as the report holds them: the summary rounds them as
  # the console does (299.996 is 300.00 there).
  report a 120 2400 '299.996 310.4961' '-1.2549 2.75' '2000 1 0.5'
  centre a 9.5 9.501
  report b 80 1600 '299 301' '-0.5 0.5' '1600 2 0.3'
  centre b 10.25 10.2625
  report c 60 1200 '280 290' '0 1' '1200 6 0.7'
  centre c 11 11.001
  # No points: no ground heights; no regression.
  report none 40 0 '250 251' null null
  # Values filling their fields; an overflowing slope is not a number and
  # keeps the flight out of the campaign figures.
  report wide 30 600 '-12345.67 123456.78' '-12345.67 -9999.99' '600 -999.99 1000'
  # Heights all beyond 3 m of the geoid: the regression took no point, and
  # its zeros are no bias.
  report noreg 50 1000 '320 330' '10 71.86' '0 0 0'
  # Stopped in the scan loop: no summary figures; the centre file it made.
  report stop null 500 null null null stopped 1 \
    ' *** input error in \"scan.dat\": end of file inside the tail of scan record 50' true
  centre stop 9.5 9.5005
  echo 1 >s/stop/fixture.status
  mkdir s/cli s/killed
  printf 'scan.dat\ntraj.txt\n0\npoints.txt\ncentre.txt\n' | tee s/cli/control.txt >s/killed/control.txt
  printf -- '--threads: Value 0 not in range 1 to 256\nRun with --help for more information.\n' \
    >s/cli/fixture.stderr
  echo 2 >s/cli/fixture.status
  touch s/killed/fixture.kill
  # Stopped before its output files were opened: the centre file is older.
  report stale null 0 null null null stopped 1 \
    ' *** cannot open file \"scan.dat\": No such file or directory' false
  echo 1 >s/stale/fixture.status
  printf '   9.5000000 61.0 9.0 -1.0 54 300.0 300.0\n' >s/stale/centre.txt
  printf '%s\n' a b c none wide noreg stop cli killed stale >s/flights.txt
  validate_reports s/*/fixture.json

  expect_status "summary run" 1 tc s/flights.txt -j 2 --torva "$root/s/fake-torva" >out.txt 2>err.txt
  cat >expected.csv <<EOF
name,folder,status,exit,host,runtime_s,stop,scans,points,t_first_h,t_last_h,span_s,airh_min_m,airh_max_m,h_min_m,h_max_m,bias_m,slope_deg,geodesy
"a","$root/s/a","ok",0,"local",T,"",120,2400,9.5000000,9.5010000,3.6,300.00,310.50,-1.25,2.75,1.00,0.50,"classic"
"b","$root/s/b","ok",0,"local",T,"",80,1600,10.2500000,10.2625000,45.0,299.00,301.00,-0.50,0.50,2.00,0.30,"classic"
"c","$root/s/c","ok",0,"local",T,"",60,1200,11.0000000,11.0010000,3.6,280.00,290.00,0.00,1.00,6.00,0.70,"classic"
"none","$root/s/none","ok",0,"local",T,"",40,0,,,,250.00,251.00,,,,,"classic"
"wide","$root/s/wide","ok",0,"local",T,"",30,600,,,,-12345.67,123456.78,-12345.67,-9999.99,-999.99,******,"classic"
"noreg","$root/s/noreg","ok",0,"local",T,"",50,1000,,,,320.00,330.00,10.00,71.86,,,"classic"
"stop","$root/s/stop","failed",1,"local",T,"*** input error in ""scan.dat"": end of file inside the tail of scan record 50",,,9.5000000,9.5005000,1.8,,,,,,,"classic"
"cli","$root/s/cli","failed",2,"local",T,"--threads: Value 0 not in range 1 to 256",,,,,,,,,,,,"classic"
"killed","$root/s/killed","killed (signal 9)",137,"local",T,"",,,,,,,,,,,,"classic"
"stale","$root/s/stale","failed",1,"local",T,"*** cannot open file ""scan.dat"": No such file or directory",,,,,,,,,,,,"classic"
EOF
  diff <(csv_rows s/campaign.csv) expected.csv >diff.txt || fail "campaign.csv: $(cat diff.txt)"
  # Bias 1, 2 and 6: mean 3, sd sqrt(14/2); slopes 0.5, 0.3 and 0.7: mean
  # 0.5, sd 0.2.
  grep -qFx 'bias over 3 flights:       mean    3.000 m,   spread (sd) 2.646 m' out.txt ||
    fail "bias figures: $(cat out.txt)"
  grep -qFx 'roll slope over 3 flights: mean    0.500 deg, spread (sd) 0.200 deg' out.txt ||
    fail "slope figures: $(cat out.txt)"
  grep -qFx 'stop: *** input error in "scan.dat": end of file inside the tail of scan record 50' out.txt ||
    fail "stop line not in the table: $(cat out.txt)"
  grep -qFx '10 flights: 6 finished, 4 not' out.txt || fail "campaign count: $(cat out.txt)"
  ;;

resume)
  # A truncated scanner file and a folder that does not exist: both reported,
  # the others finish; once repaired, only those two run again.
  mkdir r
  for i in 1 2 3; do simulate "r/f$i" "$i"; done
  cp r/f2/scan.dat whole.dat
  # 49 whole scan records of 1011 bytes, then a cut in the tail of the 50th.
  truncate -s $((210 + 1011 * 49 + 1005)) r/f2/scan.dat
  printf 'f1\nf2\tcut short\nf3\nmissing\tnot there\n' >r/flights.txt
  run_alone r/f1 alone1
  run_alone r/f2 alone2
  run_alone r/f3 alone3
  expect_status "first run" 1 tc r/flights.txt -j 2 >out.txt 2>err.txt
  expect_same_outputs f1 r/f1 alone1
  expect_same_outputs "f2 (cut short)" r/f2 alone2
  expect_same_outputs f3 r/f3 alone3
  stopline=$(tail -n 1 alone2/console.log | sed 's/^ *//')
  [[ $stopline == '*** '* ]] || fail "the cut file did not stop torva: $stopline"
  stop_csv=${stopline//\"/\"\"}
  grep -qF "\"cut short\",\"$root/r/f2\",\"failed\",1,\"local\",T,\"$stop_csv\"," <(csv_rows r/campaign.csv) ||
    fail "cut flight not reported with its stop line: $(cat r/campaign.csv)"
  grep -qFx "cut short: $stopline" out.txt || fail "stop line not shown: $(cat out.txt)"
  grep -qF "\"not there\",\"$root/r/missing\",\"no folder\"," r/campaign.csv ||
    fail "missing folder not in the summary: $(cat r/campaign.csv)"
  grep -qF "no folder $root/r/missing" err.txt || fail "missing folder not reported: $(cat err.txt)"
  expect_row f1 r/campaign.csv "$(expected_row f1 "$root/r/f1" alone1)"

  stamp() { stat -c '%y' r/f1/points.txt r/f1/console.log r/f3/points.txt r/f3/console.log; }
  done_before=$(stamp)
  cp whole.dat r/f2/scan.dat
  simulate r/missing 4
  run_alone r/f2 alone2
  run_alone r/missing alone4
  before=$(joblog_lines r)
  expect_status "repaired run" 0 tc r/flights.txt -j 2 >out.txt 2>err.txt
  expect_eq "flights run after the repair" "$(tail -n +$((before + 1)) r/campaign.joblog | cut -f1 | sort | xargs)" "2 4"
  expect_eq "finished flights left alone" "$(stamp)" "$done_before"
  expect_same_outputs "f2 repaired" r/f2 alone2
  expect_same_outputs "missing, now there" r/missing alone4
  expect_row "f2 repaired" r/campaign.csv "$(expected_row "cut short" "$root/r/f2" alone2)"
  expect_row "missing, now there" r/campaign.csv "$(expected_row "not there" "$root/r/missing" alone4)"

  before=$(joblog_lines r)
  expect_status "run with all finished" 0 tc r/flights.txt -j 2 >/dev/null 2>&1
  expect_eq "runs with all finished" "$(joblog_lines r)" "$before"

  # The log knows flights by their place: moving a finished flight, or other
  # torva options, is refused; a flight added at the end runs alone.
  cp r/flights.txt kept.txt
  printf 'f3\nf2\tcut short\nf1\nmissing\tnot there\n' >r/flights.txt
  expect_status "finished flights swapped" 2 tc r/flights.txt -j 2 >/dev/null 2>err.txt
  grep -qF "flights.txt:1: $root/r/f3 stands where the finished flight $root/r/f1 stood" err.txt ||
    fail "swap not explained: $(cat err.txt)"
  cp kept.txt r/flights.txt
  expect_status "other torva options" 2 tc r/flights.txt -j 2 --threads 1 >/dev/null 2>err.txt
  grep -qF "torva or its options differ" err.txt || fail "option change not explained: $(cat err.txt)"
  expect_eq "refused runs ran nothing" "$(joblog_lines r)" "$before"
  simulate r/f5 5
  echo f5 >>r/flights.txt
  expect_status "flight added" 0 tc r/flights.txt -j 2 >/dev/null 2>&1
  expect_eq "flights run when one is added" "$(tail -n +$((before + 1)) r/campaign.joblog | cut -f1 | xargs)" "5"
  before=$(joblog_lines r)
  expect_status "restart" 0 tc r/flights.txt -j 2 --restart --threads 1 >/dev/null 2>&1
  expect_eq "flights run on --restart" "$(tail -n +2 r/campaign.joblog | cut -f1 | sort | xargs)" "1 2 3 4 5"
  ;;

pass_through)
  # torva's options reach every flight, values included: a value torva
  # refuses fails every flight with torva's own message.
  mkdir p
  simulate p/f1 1
  simulate p/f2 2
  printf 'f1\nf2\n' >p/flights.txt
  msg=$("$torva" --threads 0 </dev/null 2>&1 >/dev/null | head -n 1) || true
  [ -n "$msg" ] || fail "torva took --threads 0"
  expect_status "run" 1 tc p/flights.txt -j 2 -- --threads 0 >out.txt 2>err.txt
  for f in f1 f2; do
    grep -qF "\"$f\",\"$root/p/$f\",\"failed\",2,\"local\",T,\"$msg\"," <(csv_rows p/campaign.csv) ||
      fail "$f: torva's refusal not reported: $(cat p/campaign.csv)"
  done
  # The geodesy reaches torva in each of the forms torva takes, and each
  # flight's row says which one its points were placed with; torva's note
  # of it on standard error is kept in console.err, as it is a line there.
  for form in "--geodesy wgs84" "--geodesy=WGS84" "-- --geodesy wgs84" "--geodesy classic" ""; do
    want=wgs84
    [[ $form == *wgs84* || $form == *WGS84* ]] || want=classic
    read -ra argv <<<"$form"
    run_alone p/f1 alone1 --geodesy "$want"
    run_alone p/f2 alone2 --geodesy "$want"
    expect_status "run with '$form'" 0 tc p/flights.txt -j 2 --restart ${argv[@]+"${argv[@]}"} \
      >out.txt 2>err.txt
    for f in f1 f2; do
      for o in "${outputs[@]}"; do
        cmp -s "p/$f/$o" "alone${f#f}/$o" || fail "'$form': $f: $o differs from the run alone"
      done
      if [ "$want" = wgs84 ]; then
        cmp -s "p/$f/console.err" "alone${f#f}/console.err" || fail "'$form': $f: console.err differs"
      else
        [ ! -e "p/$f/console.err" ] || fail "'$form': $f: console.err left for the classic geodesy"
      fi
      expect_row "'$form': $f" p/campaign.csv \
        "$(expected_row "$f" "$root/p/$f" "alone${f#f}" "$want")"
    done
  done
  cmp -s p/f1/points.txt <(cd alone1 && "$torva" --geodesy wgs84 <control.txt >/dev/null 2>&1 &&
    cat points.txt) && fail "the geodesies gave the same points: the comparison above proves nothing"

  # Without a --threads of the options, torva gets its share of the cores:
  # their number over the flights at a time, at least 1; without a --report,
  # its run report goes to run.json. A stand-in torva shows the options it
  # got.
  printf '#!/bin/sh\ncat >/dev/null\necho "$*" >options.txt\n' >options-torva
  chmod +x options-torva
  cores=$(getconf _NPROCESSORS_ONLN)
  half=$((cores / 2 > 0 ? cores / 2 : 1))
  while IFS='|' read -r args want; do
    read -ra argv <<<"$args"
    expect_status "threads with '$args'" 0 tc p/flights.txt --restart --torva "$root/options-torva" \
      ${argv[@]+"${argv[@]}"} >out.txt 2>err.txt
    for f in f1 f2; do
      expect_eq "options with '$args'" "$(cat "p/$f/options.txt")" "$want"
    done
  done <<EOF
-j 1|--threads $cores --report run.json
-j 2|--threads $half --report run.json
|--threads 1 --report run.json
-j 200%|--threads 1 --report run.json
-j +2|--threads 1 --report run.json
-j 2 --threads 3|--report run.json --threads 3
-j 2 -- --threads=5 --las x.las|--report run.json --threads=5 --las x.las
-j 2 --report=r/x.json|--threads $half --report=r/x.json
EOF
  ;;

refusals)
  # Each refused command exits with 2, says why, and runs nothing.
  mkdir -p m/f1 m/f2
  touch m/f1/control.txt m/f2/control.txt
  while IFS='|' read -r label manifest args pattern; do
    rm -f m/campaign.*
    # shellcheck disable=SC2059 # the table's escapes make the manifest
    printf "$manifest" >m/flights.txt
    read -ra argv <<<"$args"
    got=0
    tc "${argv[@]}" >out.txt 2>err.txt || got=$?
    [ $got -eq 2 ] || fail "$label: exit status $got, expected 2"
    grep -qE -- "$pattern" err.txt || fail "$label: message '$(cat err.txt)' lacks /$pattern/"
    [ ! -e m/campaign.joblog ] || fail "$label: something ran"
  done <<'EOF'
no such manifest|f1\n|m/nothing.txt|no manifest m/nothing.txt
no flights|# only a comment\n\n|m/flights.txt|no flights in manifest
one folder twice|f1\nf2\n./f1/.\tagain\n|m/flights.txt|flights.txt:3: folder .*/m/f1 is already named on line 1
one name twice|f1\tA\nf2\tA\n|m/flights.txt|flights.txt:2: the name 'A' is already used on line 1
control character|f1\n\033[2Jf2\n|m/flights.txt|flights.txt:2: a control character
two tabs|f1\tA\tB\n|m/flights.txt|flights.txt:1: more than one tab
NUL byte|f1\000\n|m/flights.txt|NUL bytes
no folder before the name|\tA\n|m/flights.txt|flights.txt:1: no folder before the name
torva option before the manifest|f1\n|--threads 2 m/flights.txt|unknown option --threads
replacement string in a torva option|f1\n|m/flights.txt -- --las {}.las|GNU parallel would replace
jobs not a number|f1\n|m/flights.txt -j x|-j x: not a number of jobs
no jobs|f1\n|m/flights.txt -j 0|at least one job
option without its value|f1\n|m/flights.txt -j|-j needs a value
transfer without machines|f1\n|m/flights.txt --transfer|--transfer needs other machines
no torva program|f1\n|m/flights.txt --torva m/none|not an executable file
a report outside the folder|f1\n|m/flights.txt --report ../r.json|each flight's run report goes in its folder
an absolute report|f1\n|m/flights.txt -- --report=/tmp/r.json|each flight's run report goes in its folder
Slurm's options without --slurm|f1\n|m/flights.txt --partition p|--partition, --time, --cpus-per-task and --wait go with --slurm
--wait without --slurm|f1\n|m/flights.txt --wait|go with --slurm
Slurm and other machines|f1\n|m/flights.txt --slurm -S node1|--sshlogin and --slf do not go with it
Slurm's flights at a time|f1\n|m/flights.txt --slurm -j 50%|-j 50% with --slurm: a number of flights at a time
Slurm's time limit|f1\n|m/flights.txt --slurm --time 1h|--time 1h: a time limit
Slurm's partition|f1\n|m/flights.txt --slurm --partition a/b|--partition a/b: a partition's name
Slurm's CPUs|f1\n|m/flights.txt --slurm --cpus-per-task 0|--cpus-per-task 0: a number of CPUs
EOF
  # Logins are [N/][user@]host[:port] or [N/]: and nothing else: none reaches
  # a shell or ssh as a command or an option of its own, in a dry run or not.
  printf 'f1\n' >m/flights.txt
  mkdir sshbin
  printf '#!/bin/sh\necho "$*" >>"%s/ssh.calls"\nexit 255\n' "$root" >sshbin/ssh
  chmod +x sshbin/ssh
  # shellcheck disable=SC2016 # the logins are text, never run
  for login in 'touch RAN node2' '-oProxyCommand=touch RAN' 'node;touch RAN' '$(touch RAN)' \
    'node2 `touch RAN`' 'user:pw@node2' '..' '-' '@group/node2' '0/node2' 'node2:0' \
    'node2:70000' 'node2:22:22' '' ',' '[::1]:22' 'u@-node2' '/node2' '4//usr/bin/ssh node2'; do
    for dry in --dry-run ""; do
      got=0
      PATH="$root/sshbin:$PATH" tc m/flights.txt -S "$login" $dry >out.txt 2>err.txt || got=$?
      [ $got -eq 2 ] || fail "login '$login' $dry: exit status $got, expected 2"
      grep -qF "login" err.txt || fail "login '$login' $dry: message '$(cat err.txt)'"
    done
  done
  [ -z "$(find "$root" -name RAN)" ] || fail "a login ran a command"
  [ ! -e ssh.calls ] || fail "ssh was called for a refused login: $(cat ssh.calls)"
  [ ! -e m/campaign.joblog ] || fail "something ran for a refused login"
  # In a login file, with its line; a machine named twice; --ssh's words.
  printf '# machines\nnode1\n\n2/node2\nssh -p 2 node3\n' >logins.txt
  expect_status "login file" 2 tc m/flights.txt --slf logins.txt --dry-run >/dev/null 2>err.txt
  grep -qF "logins.txt:5: login 'ssh -p 2 node3' is not" err.txt || fail "login file: $(cat err.txt)"
  expect_status "machine twice" 2 tc m/flights.txt -S node1 -S 4/node1 --dry-run >/dev/null 2>err.txt
  grep -qF "machine node1 is named twice" err.txt || fail "machine twice: $(cat err.txt)"
  expect_status "ssh with quotes" 2 tc m/flights.txt -S node1 --ssh "ssh -o 'A B'" --dry-run >/dev/null 2>err.txt
  grep -qF -- "--ssh" err.txt || fail "ssh with quotes: $(cat err.txt)"
  expect_status "ssh without machines" 2 tc m/flights.txt --ssh "ssh -F x" --dry-run >/dev/null 2>err.txt
  grep -qF -- "--ssh needs other machines" err.txt || fail "ssh without machines: $(cat err.txt)"
  # A second campaign on the same manifest waits for none: it is refused.
  printf 'f1\n' >m/flights.txt
  exec 8<m/flights.txt
  flock 8
  expect_status "campaign already running" 2 tc m/flights.txt >/dev/null 2>err.txt
  grep -qF "another campaign is running" err.txt || fail "lock not reported: $(cat err.txt)"
  exec 8<&-
  ;;

control)
  # --control NAME: each flight runs with that file, the default one untouched
  # and unread; a name that is not a plain file name is refused.
  simulate c1 3
  sed '12s/.*/0.0500 -0.0300 0.1000/' c1/control.txt >c1/control.alt.txt
  cp c1/control.txt control.before
  printf 'c1\n' >c.txt
  expect_status "campaign with --control" 0 tc c.txt --control control.alt.txt >out.txt 2>err.txt
  rm -rf alone && cp -r c1 alone && rm -f alone/console.log alone/points.txt
  (cd alone && "$torva" <control.alt.txt >console.log 2>console.err) || true
  cmp -s c1/points.txt alone/points.txt || fail "points differ from torva run with control.alt.txt"
  cmp -s c1/control.txt control.before || fail "control.txt changed"
  (cd c1 && "$torva" <control.txt >/dev/null 2>&1 && cp points.txt ../default.points) || true
  cmp -s default.points alone/points.txt && fail "the other control changed nothing: the test shows nothing"
  printf 'c1\n' >c2.txt
  expect_status "missing control" 1 tc c2.txt --control control.none.txt >out.txt 2>err.txt
  grep -qF "no control.none.txt in" err.txt || fail "missing control not named: $(cat err.txt)"
  expect_status "path as control" 2 tc c.txt --control ../x.txt >out.txt 2>err.txt
  ;;
dry_run)
  # What parallel would run, locally and on other machines, with folder names
  # that must stay data; nothing runs and no log is written.
  mkdir d
  dirs=("f1" "it's a \"b\"" "\$(touch pwned)")
  for d in "${dirs[@]}"; do mkdir "d/$d" && touch "d/$d/control.txt"; done
  printf '%s\n' "f1" "it's a \"b\"	second" "\$(touch pwned)	third" >d/flights.txt
  expect_status "local dry run" 0 tc d/flights.txt -j 2 --dry-run -- --threads 1 "a b" >out.txt 2>err.txt
  n=0
  while IFS= read -r line; do
    [[ $line == \#* ]] && continue
    eval "set -- $line"
    if [ "$1" = parallel ]; then
      expect_eq "parallel's command line" "${*:2:6}|${*: -2}" \
        "--will-cite --joblog $root/d/campaign.joblog --resume-failed --jobs 2|:::: FLIGHTS"
      continue
    fi
    expect_eq "job $n: words" "$1|$2|$4|$5|$6|${*:7}" \
      "sh|-c|sh|$root/d/${dirs[n]}|$torva|--report run.json --threads 1 a b"
    n=$((n + 1))
  done <out.txt
  expect_eq "jobs shown" "$n" 3
  [ -z "$(find "$root" -name pwned)" ] || fail "a folder name was run as shell code"
  for f in campaign.joblog campaign.jobs campaign.csv; do
    [ ! -e "d/$f" ] || fail "the dry run wrote $f"
  done

  # Other machines, given in every form, are asked nothing in a dry run: an
  # ssh in front of the real one tells if it was called.
  mkdir sshbin
  printf '#!/bin/sh\necho "$*" >>"%s/ssh.calls"\nexit 255\n' "$root" >sshbin/ssh
  chmod +x sshbin/ssh
  dry() { PATH="$root/sshbin:$PATH" tc d/flights.txt --dry-run "$@"; }
  # The words of the dry run's lines: parallel's command line, the copies,
  # the ssh command and what it runs there (the job after "#   sh -c").
  shown() { # kind: parallel, copy, ssh or job
    local kind=$1 line
    while IFS= read -r line; do
      case $kind:$line in
      parallel:parallel* | copy:rsync*) eval "set -- $line" && printf '%s|' "$@" && echo ;;
      # What ssh runs there is perl, the job in hexadecimal, whatever the shell.
      ssh:ssh*)
        eval "set -- $line"
        printf '%s|' "${@:1:$#-1}"
        [[ ${!#} == "exec perl -X -e eval+pack+q/H"*"/,join+q//,@ARGV PERL" ]] || printf 'not perl: %s' "${!#}"
        echo
        ;;
      "job:#   sh -c "*) eval "set -- ${line#"#   "}" && printf '%s|' "$1" "$2" "${@:4}" && echo ;;
      esac
    done <out.txt
  }
  # A shared file system: ssh around each job, no copies; the machines in
  # turn, without counts of their own cores (which a run asks them).
  printf '# the second machine\n\n  me@node2.invalid:2222  \n' >logins.txt
  expect_status "shared file system" 0 dry -S node1.invalid --slf logins.txt >out.txt 2>err.txt
  [ ! -e ssh.calls ] || fail "the dry run called ssh: $(cat ssh.calls)"
  expect_eq "parallel's command line" "$(shown parallel | cut -d'|' -f6-)" \
    "--jobs|SUM|--quote|bash|-c|JOB|bash|SLOTS|$root/d/campaign.hosts|0|{%}|{}|$torva|--report|run.json|::::|FLIGHTS|"
  expect_eq "ssh to the machines in turn" "$(shown ssh)" \
    "$(printf '%s\n' "ssh|node1.invalid|" "ssh|-p|2222|me@node2.invalid|" "ssh|node1.invalid|")"
  expect_eq "jobs" "$(shown job)" \
    "$(for d in "${dirs[@]}"; do printf 'sh|-c|sh|%s|%s|--report|run.json|\n' "$root/d/$d" "$torva"; done)"
  grep -q rsync out.txt && fail "files copied with a shared file system: $(cat out.txt)"

  # Without one: each folder goes to the machine before its run and comes
  # back after it; torva gets its share of the machine's cores.
  expect_status "transfer" 0 dry -j 2 -S 4/node1.invalid --transfer >out.txt 2>err.txt
  [ ! -e ssh.calls ] || fail "the dry run called ssh: $(cat ssh.calls)"
  grep -qFx "#   node1.invalid: 2 at a time, of 4 cores, torva --threads 2" out.txt ||
    fail "the machine's slots: $(cat out.txt)"
  expect_eq "copies" "$(shown copy)" "$(for d in "${dirs[@]}"; do
    printf 'rsync|-rlDzsR|-e|ssh|--|%s|node1.invalid:/|\n' "$root/d/$d"
    printf 'rsync|-rlDzs|-e|ssh|--|node1.invalid:%s/|%s/|\n' "$root/d/$d" "$root/d/$d"
  done)"
  expect_eq "jobs with their threads" "$(shown job)" \
    "$(for d in "${dirs[@]}"; do printf 'sh|-c|sh|%s|%s|--threads|2|--report|run.json|\n' "$root/d/$d" "$torva"; done)"

  # A rerun shows only the flights the job log does not hold as finished:
  # here a stand-in torva finishes f1 only.
  # shellcheck disable=SC2016
  printf '#!/bin/sh\n[ "${PWD##*/}" = f1 ]\n' >fake-torva
  chmod +x fake-torva
  expect_status "run with one flight finished" 1 tc d/flights.txt -j 2 --torva "$root/fake-torva" >/dev/null 2>&1
  cp d/campaign.joblog joblog.before
  expect_status "resumed dry run" 0 tc d/flights.txt -j 2 --torva "$root/fake-torva" --dry-run >out.txt 2>err.txt
  expect_eq "jobs shown on resume" "$(grep -c '^sh -c' out.txt)" 2
  grep -qF "$root/d/f1 " out.txt && fail "the finished flight would run again: $(cat out.txt)"
  cmp -s d/campaign.joblog joblog.before || fail "the dry run changed the job log"
  expect_status "resumed dry run elsewhere" 0 dry -j 2 -S 1/node1.invalid --torva "$root/fake-torva" \
    >out.txt 2>err.txt
  expect_eq "flights shown elsewhere on resume" "$(grep '^# flight ' out.txt)" \
    "$(printf '%s\n' "# flight second on node1.invalid:" "# flight third on node1.invalid:")"
  cmp -s d/campaign.joblog joblog.before || fail "the dry run elsewhere changed the job log"
  ;;

reports)
  # The summary is made from the run reports, never from the console: a
  # console that is a link to /dev/null leaves the figures whole; a report
  # an earlier run left through a link, or one that is no report, is not
  # taken; a report the options name is the one read; one outside the
  # flight's folder, every flight's, is refused.
  mkdir -p p/shared
  for f in f1 f2 f3; do simulate "p/$f" "${f#f}"; done
  printf '%s\n' f1 f2 f3 >p/flights.txt
  for f in f1 f2 f3; do run_alone "p/$f" "alone-$f"; done
  ln -s /dev/null p/f1/console.log
  expect_status "campaign" 0 tc p/flights.txt -j 3 >out.txt 2>err.txt
  # (The console's reader saw nothing of f1 here and left its row empty.)
  for f in f1 f2 f3; do
    expect_row "$f" p/campaign.csv "$(expected_row "$f" "$root/p/$f" "alone-$f")"
  done
  [ -L p/f1/console.log ] || fail "console.log, a link to /dev/null, was replaced"
  validate_reports p/f*/run.json
  # f2's report becomes a link to a copy of f3's, complete; a run that
  # writes none (torva refuses its options) leaves it there, and it is not
  # taken for f2's.
  mv p/f3/run.json p/shared/old.json
  cp p/shared/old.json p/f3/run.json
  rm p/f2/run.json
  ln -s ../shared/old.json p/f2/run.json
  expect_status "refused options" 1 tc p/flights.txt -j 3 --restart --threads 0 >out.txt 2>err.txt
  msg=$("$torva" --threads 0 </dev/null 2>&1 >/dev/null | head -n 1) || true
  for f in f1 f2 f3; do
    expect_row "$f with a refused option" p/campaign.csv \
      "\"$f\",\"$root/p/$f\",\"failed\",2,\"local\",T,\"$msg\",,,,,,,,,,,,\"classic\""
  done
  [ -L p/f2/run.json ] || fail "run.json, a link, was replaced"
  # A report that is not one: the flight finished, its figures are left
  # empty, and standard error says why.
  fake_torva fake
  printf '{"schema": "torva-run/2"}\n' >p/f1/fixture.json
  printf 'not JSON\n' >p/f2/fixture.json
  rm -f p/f3/fixture.json
  expect_status "no reports" 0 tc p/flights.txt -j 3 --restart --torva "$root/fake" >out.txt 2>err.txt
  for f in f1 f2 f3; do
    expect_row "$f without a report" p/campaign.csv "\"$f\",\"$root/p/$f\",\"ok\",0,\"local\",T,\"\",,,,,,,,,,,,\"classic\""
  done
  grep -qF "flight f1: no run report of this run ($root/p/f1/run.json: schema \"torva-run/2\": this campaign reads torva-run/1 only)" err.txt ||
    fail "another schema not explained: $(cat err.txt)"
  grep -qF "flight f2: no run report of this run ($root/p/f2/run.json: not JSON" err.txt ||
    fail "a report that is no JSON not explained: $(cat err.txt)"
  grep -qF "flight f3: no run report of this run ($root/p/f3/run.json: there is none)" err.txt ||
    fail "no report not explained: $(cat err.txt)"
  # The report the options name.
  mkdir p/f1/out p/f2/out p/f3/out
  rm -f p/f*/run.json
  expect_status "--report named" 0 tc p/flights.txt -j 3 --restart -- --report out/r.json >out.txt 2>err.txt
  for f in f1 f2 f3; do
    expect_row "$f with --report out/r.json" p/campaign.csv "$(expected_row "$f" "$root/p/$f" "alone-$f")"
    [ -s "p/$f/out/r.json" ] || fail "$f: no out/r.json"
    [ ! -e "p/$f/run.json" ] || fail "$f: a run.json beside the report the options name"
  done
  before=$(joblog_lines p)
  for name in ../r.json "$root/r.json" sub/../../r.json; do
    expect_status "--report $name" 2 tc p/flights.txt --restart --report "$name" >out.txt 2>err.txt
    grep -qF "each flight's run report goes in its folder" err.txt || fail "--report $name: $(cat err.txt)"
  done
  expect_eq "refused reports ran nothing" "$(joblog_lines p)" "$before"
  ;;

manifests)
  # Two manifests in one folder: the first keeps the documented names
  # beside it, the second gets a folder of its own (day2.campaign) with the
  # same names inside; neither overwrites the other's job log, summary or
  # page, and each resumes from its own job log.
  mkdir m
  for f in a1 a2 b1 b2; do simulate "m/$f" "${#f}${f#?}"; done
  simulate m/b1 3 --heading 0 --lat 61 --lon 9
  simulate m/b2 4 --heading 180 --lat 61.006 --lon 9.002
  printf 'a1\na2\n' >m/day1.txt
  printf 'b1\nb2\n' >m/day2.txt
  for f in a1 a2 b1 b2; do run_alone "m/$f" "alone-$f"; done
  expect_status "day 1" 0 tc m/day1.txt -j 2 >out1.txt 2>err1.txt
  expect_status "day 2" 0 tc m/day2.txt -j 2 -- --las points.las >out2.txt 2>err2.txt
  grep -qF "the campaign of day2.txt goes into $root/m/day2.campaign" err2.txt ||
    fail "day 2's folder not said: $(cat err2.txt)"
  for f in a1 a2; do expect_row "$f" m/campaign.csv "$(expected_row "$f" "$root/m/$f" "alone-$f")"; done
  for f in b1 b2; do
    expect_row "$f" m/day2.campaign/campaign.csv "$(expected_row "$f" "$root/m/$f" "alone-$f")"
  done
  expect_eq "day 1's flights" "$(tail -n +2 m/campaign.csv | cut -d, -f1 | xargs)" "a1 a2"
  grep -qFx "summary: $root/m/day2.campaign/campaign.csv" out2.txt || fail "day 2's summary: $(cat out2.txt)"
  expect_eq "day 2's page" "$(tail -n 1 out2.txt)" "report: $root/m/day2.campaign/campaign-report.html"
  left=(m/day2.campaign/*)
  expect_eq "day 2's files" "${left[*]##*/}" \
    "campaign-report.html campaign.csv campaign.joblog campaign.jobs overlap.csv overlap.png"
  for f in campaign-report.html overlap.csv overlap.png; do
    [ ! -e "m/$f" ] || fail "day 2's $f beside the manifests"
  done
  grep -q '<h1>Campaign report: day2.txt</h1>' m/day2.campaign/campaign-report.html || fail "day 2's page's title"
  # Each resumes from its own job log: all finished, nothing runs again;
  # a flight of day 1 run again leaves day 2's alone.
  before1=$(joblog_lines m) before2=$(joblog_lines m/day2.campaign)
  expect_status "day 2 again" 0 tc m/day2.txt -j 2 -- --las points.las >out2.txt 2>err2.txt
  expect_status "day 1 restarted" 0 tc m/day1.txt -j 2 --restart >out1.txt 2>err1.txt
  expect_eq "day 2's runs" "$(joblog_lines m/day2.campaign)" "$before2"
  expect_eq "day 1's runs" "$(tail -n +2 m/campaign.joblog | cut -f1 | sort | xargs)" "1 2"
  [ ! -s err2.txt ] || fail "day 2 said something the second time: $(cat err2.txt)"
  [ "$before1" -gt 0 ] || fail "no job log of day 1"
  # A manifest whose name would take day 2's folder is refused.
  cp m/day2.txt m/day2.list
  expect_status "day2.list" 2 tc m/day2.list >out.txt 2>err.txt
  grep -qF "$root/m/day2.campaign is the campaign of manifest day2.txt" err.txt || fail "day2.list: $(cat err.txt)"
  ;;

slurm)
  # The campaign on a real Slurm, the private cluster of
  # tests/support/slurm/cluster.sh: four flights as a job array, one cut
  # short, and the summary job after it. Outputs, campaign.csv (but for the
  # machine and the run time) and the overlap check are those of the same
  # campaign run here; the failure is in the summary; a resume submits the
  # failed flight alone. Skipped where Slurm or MUNGE is missing.
  export PATH=$PATH:/usr/sbin:/sbin
  for p in munged slurmctld slurmd sbatch scontrol squeue sinfo scancel; do
    command -v "$p" >/dev/null || {
      echo "SKIP: $p is missing (Debian packages slurm-wlm and munge; scripts/setup installs them)"
      exit 77
    }
  done
  cluster=$here/../support/slurm/cluster.sh
  dir=$root/cluster
  trap '"$cluster" stop "$dir" >/dev/null 2>&1 || true; rm -rf "$root"' EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
  env=$("$cluster" start "$dir" --owner $$) || {
    fail "the Slurm cluster did not come up"
    exit 1
  }
  eval "$env"

  mkdir q
  i=0
  for lon in 9.000 9.003 9.006 9.009; do
    i=$((i + 1))
    simulate "q/f$i" $i --terrain 61,9,1 --heading 0 --lon $lon
  done
  cp q/f3/scan.dat whole.dat
  truncate -s $((210 + 1011 * 49 + 1005)) q/f3/scan.dat
  printf 'f1\nf2\nf3\tcut short\nf4\n' >q/flights.txt
  # campaign.csv but for the machine and the run time.
  masked() { sed -E 's/^("[^"]*","[^"]*","[^"]*",[^,]*,)"[^"]*",[0-9]+\.[0-9]+,/\1"M",T,/' "$1"; }
  flight_outputs=("${outputs[@]}" points.las)
  keep() { # into
    local f o
    mkdir "$1"
    masked q/campaign.csv >"$1/campaign.csv"
    cp q/overlap.csv q/overlap.png "$1/"
    for f in f1 f2 f3 f4; do
      mkdir "$1/$f"
      for o in "${flight_outputs[@]}"; do [ ! -e "q/$f/$o" ] || cp "q/$f/$o" "$1/$f/"; done
    done
  }
  expect_status "the campaign here" 1 tc q/flights.txt -j 2 -- --las points.las >here.txt 2>here.err
  keep here
  expect_status "the campaign on Slurm" 1 tc q/flights.txt --slurm --wait --restart --partition test \
    --time 10 -- --las points.las >out.txt 2>err.txt
  keep slurm
  for f in f1 f2 f3 f4; do
    for o in "${flight_outputs[@]}"; do
      if [ -e "here/$f/$o" ]; then
        cmp -s "here/$f/$o" "slurm/$f/$o" || fail "$f: $o on Slurm differs from the run here"
      else
        [ ! -e "slurm/$f/$o" ] || fail "$f: $o on Slurm, not here"
      fi
    done
  done
  [ -s here/f1/points.las ] || fail "no LAS file: the comparison proves little"
  for o in campaign.csv overlap.csv overlap.png; do
    cmp -s "here/$o" "slurm/$o" || fail "$o on Slurm differs from the run here: $(diff "here/$o" "slurm/$o")"
  done
  expect_eq "machines" "$(tail -n +2 q/campaign.csv | cut -d, -f5 | sort -u | tr '\n' ' ')" '"localhost" '
  stopline=$(tail -n 1 q/f3/console.log | sed 's/^ *//')
  [[ $stopline == '*** '* ]] || fail "the cut file did not stop torva: $stopline"
  grep -qF "\"cut short\",\"$root/q/f3\",\"failed\",1,\"localhost\"," q/campaign.csv ||
    fail "the failed flight not in campaign.csv: $(cat q/campaign.csv)"
  grep -qFx "cut short: $stopline" out.txt || fail "the stop line not in the summary: $(cat out.txt)"
  grep -qFx '4 flights: 3 finished, 1 not' out.txt || fail "campaign count: $(cat out.txt)"
  for f in f1 f2 f3 f4; do
    grep -qFx "exit $([ $f = f3 ] && echo 1 || echo 0)  $root/q/$f" out.txt || fail "$f not shown as it ended: $(cat out.txt)"
  done
  expect_eq "report line" "$(tail -n 1 out.txt)" "report: $root/q/campaign-report.html"
  [ -s q/campaign-report.html ] || fail "no page from Slurm"
  submitted() { sed -n 's/^array\t[0-9]*\t//p' q/campaign.slurm/jobs; }
  expect_eq "tasks submitted" "$(submitted)" "0-3"

  # Repaired, it runs again alone; the others' files are left as they were.
  cp whole.dat q/f3/scan.dat
  run_alone q/f3 alone3 --las points.las
  stamp() { stat -c '%y' q/f1/points.las q/f2/console.log q/f4/run.json; }
  done_before=$(stamp)
  expect_status "dry run of the resume" 0 tc q/flights.txt --slurm --dry-run -- --las points.las >dry.txt 2>&1
  grep -q -- "--array=2 " dry.txt || fail "the dry run would submit more: $(cat dry.txt)"
  expect_status "the resume on Slurm" 0 tc q/flights.txt --slurm --wait -- --las points.las >out.txt 2>err.txt
  expect_eq "tasks submitted on resume" "$(submitted)" "2"
  expect_eq "finished flights left alone" "$(stamp)" "$done_before"
  for o in "${outputs[@]}" points.las; do
    cmp -s "q/f3/$o" "alone3/$o" || fail "f3 repaired: $o differs from the run alone"
  done
  grep -qFx '4 flights: 4 finished, 0 not' out.txt || fail "campaign count after the resume: $(cat out.txt)"
  expect_row "f3 repaired" q/campaign.csv "$(expected_row "cut short" "$root/q/f3" alone3 | sed 's/,"local",/,"localhost",/')"
  # With every flight finished, only the summary job.
  expect_status "nothing left" 0 tc q/flights.txt --slurm --wait -- --las points.las >out.txt 2>err.txt
  grep -q '^submitted: the summary job [0-9]* alone' out.txt || fail "all finished: $(cat out.txt)"
  # Other options than the finished flights had are refused.
  expect_status "other options" 2 tc q/flights.txt --slurm -- --las points.las --threads 1 >out.txt 2>err.txt
  grep -qF "torva or its options differ" err.txt || fail "other options: $(cat err.txt)"

  # A flight cancelled while it runs: SIGTERM reaches torva, whose end the
  # task waits for (a second here) before it writes the flight's status.
  mkdir -p k/f1
  cp q/f1/control.txt k/f1/
  cat >slow-torva <<'EOF'
#!/bin/sh
cat >/dev/null
trap 'sleep 1; echo ended >ended; exit 143' TERM
echo started >started
i=0
while [ $i -lt 600 ]; do
  sleep 0.1
  i=$((i + 1))
done
EOF
  chmod +x slow-torva
  printf 'f1\n' >k/flights.txt
  expect_status "a slow flight submitted" 0 tc k/flights.txt --slurm --torva "$root/slow-torva" >out.txt 2>err.txt
  grep -q '^submitted: job array [0-9]*, 1 of 1 flights (--array=0), and the summary job [0-9]* after it$' out.txt ||
    fail "submission: $(cat out.txt)"
  for _ in $(seq 100); do
    [ ! -e k/f1/started ] || break
    sleep 0.1
  done
  array=$(sed -n 's/^array\t\([0-9]*\)\t.*/\1/p' k/campaign.slurm/jobs)
  scancel "$array" || fail "scancel $array"
  for _ in $(seq 100); do
    [ ! -e k/campaign.slurm/summary.status ] || break
    sleep 0.2
  done
  [ -e k/f1/ended ] || fail "the flight was not let end after SIGTERM"
  grep -qF "\"f1\",\"$root/k/f1\",\"killed (signal 15)\",143,\"localhost\"," k/campaign.csv ||
    fail "the cancelled flight: $(cat k/campaign.csv 2>&1)"
  "$cluster" stop "$dir" || fail "the cluster did not stop"
  ;;

outside)
  # Outputs a flight's control names outside its folder are run as asked but
  # said on standard error, with the flight that writes the same file before;
  # inputs outside, and outputs inside by any path, are not. (A name is 36
  # characters at most: the absolute ones are kept short.)
  mkdir -p o/s o/common
  for f in f1 f2 f3 f4; do simulate "o/$f" 1; done
  mv o/f4/scan.dat o/common/scan.dat
  set_line() { sed -i "$2s|.*|$3|" "o/$1/control.txt"; } # flight line text
  set_line f1 4 ../s/points.txt
  set_line f2 4 ../s/points.txt
  set_line f2 5 "$root/o/s/c.txt"
  mkdir o/f3/sub
  set_line f3 5 "$root/o/f3/sub/../centre.txt"
  set_line f4 1 ../common/scan.dat
  printf '%s\n' f1 f2 f3 f4 >o/flights.txt
  expect_status "outside" 0 tc o/flights.txt -j 1 >out.txt 2>err.txt
  cat >expected.txt <<EOF
torva-campaign: flight f1: its points file ../s/points.txt is outside its folder
torva-campaign: flight f2: its points file ../s/points.txt is outside its folder, the same file as flight f1's points file
torva-campaign: flight f2: its centre-point file $root/o/s/c.txt is outside its folder
EOF
  diff err.txt expected.txt >diff.txt || fail "outside: $(cat diff.txt)"
  for f in points.txt c.txt; do
    [ -s "o/s/$f" ] || fail "$f outside the folders not written"
  done

  # A LAS file named in torva's options, outside every folder.
  printf '%s\n' f3 f4 >o/las.txt
  rm -f o/campaign.*
  expect_status "outside --las" 0 tc o/las.txt -j 1 --las ../all.las >out.txt 2>err.txt
  cat >expected.txt <<EOF
torva-campaign: flight f3: its LAS file ../all.las is outside its folder
torva-campaign: flight f4: its LAS file ../all.las is outside its folder, the same file as flight f3's LAS file
torva-campaign: no overlap check: it needs the LAS files of two flights or more in their folders
EOF
  diff err.txt expected.txt >diff.txt || fail "outside --las: $(cat diff.txt)"
  ;;

links)
  # Names taken as they are: a flight folder and a manifest folder holding
  # backslash sequences are shown and written to as named. Files the
  # campaign writes over that are links stay links, their files written.
  top='l\tx'
  mkdir -p "$top/shared"
  simulate "$top/back\\nslash" 1
  simulate "$top/f2" 2
  ln -s ../shared/console.keep "$top/f2/console.log"
  ln -s shared/summary.csv "$top/campaign.csv"
  printf '%s\n' 'back\nslash' f2 >"$top/flights.txt"
  expect_status "links" 0 tc "$top/flights.txt" -j 1 >out.txt 2>err.txt
  grep -qFx "exit 0  $root/$top/back\\nslash" out.txt || fail "folder not shown as named: $(cat out.txt)"
  grep -qFx "summary: $root/$top/campaign.csv" out.txt || fail "summary not named: $(cat out.txt)"
  [ -L "$top/campaign.csv" ] || fail "campaign.csv, a link, was replaced"
  grep -qF "\"$root/$top/f2\",\"ok\"" "$top/shared/summary.csv" ||
    fail "the linked summary was not written: $(cat "$top/shared/summary.csv" 2>&1)"
  [ -L "$top/f2/console.log" ] || fail "console.log, a link, was replaced"
  grep -q "Total number of scans read" "$top/shared/console.keep" ||
    fail "the console did not go through the link"
  left=("$top"/*)
  expect_eq "files beside the manifest" "${left[*]##*/}" \
    "back\\nslash campaign.csv campaign.joblog campaign.jobs f2 flights.txt shared"

  # --restart empties the job log through its link.
  mv "$top/campaign.joblog" "$top/shared/joblog"
  ln -s shared/joblog "$top/campaign.joblog"
  expect_status "restart" 0 tc "$top/flights.txt" -j 1 --restart >/dev/null 2>&1
  [ -L "$top/campaign.joblog" ] || fail "campaign.joblog, a link, was replaced"
  expect_eq "flights in the linked job log" "$(tail -n +2 "$top/shared/joblog" | cut -f1 | sort | xargs)" "1 2"

  # A summary that cannot be written: a full device in place of the file.
  ln -sfn /dev/full "$top/campaign.csv"
  expect_status "full device" 1 tc "$top/flights.txt" -j 1 >/dev/null 2>err.txt
  grep -qF "the summary could not be written to $root/$top/campaign.csv" err.txt ||
    fail "full device not reported: $(cat err.txt)"
  [ -L "$top/campaign.csv" ] || fail "campaign.csv, a link to a device, was replaced"
  ;;

report)
  # Two flights in opposite directions side by side, writing LAS files: the
  # campaign ends with the overlap check and a page that a real browser
  # renders with the figures of overlap.csv, the flights of campaign.csv,
  # where and how it was made, and tables that fit a window 1280 pixels
  # wide, even beside a flight of a very long name.
  command -v chromium >/dev/null || {
    fail "chromium is missing (Debian package chromium; scripts/setup installs it)"
    exit 1
  }
  mkdir r
  simulate r/north 1 --heading 0 --lat 61 --lon 9
  # The scanning starts some 180 m past the start: the second flight's
  # start lies that far north of where the first one's scanning ends.
  simulate r/south 2 --heading 180 --lat 61.006 --lon 9.002
  long=south_$(printf 's%.0s' $(seq 150))
  printf '%s\n' 'north	north <1> & "a"' "south	$long" >r/flights.txt
  # A calibration made of these flights, one parameter not determined;
  # north was processed with its estimate (pitch kept), south with the
  # values it started from.
  printf '%s\n' parameter,control,estimate,correction,sigma,determined \
    roll,-0.010000,0.039992,0.049992,0.000071,yes pitch,0.020000,,,,no \
    heading,0.030000,0.131384,0.101384,0.000873,yes >r/calibration.csv
  printf '%s\n' flight_a,flight_b,cells_before,mean_dz_before_m,rmsdz_before_m,cells_after,mean_dz_after_m,rmsdz_after_m \
    north,south,594,0.0404,0.1166,584,0.0005,0.0081 >r/calibration-overlap.csv
  sed -i '12s/.*/0.020000 0.039992 0.131384/' r/north/control.txt
  sed -i '12s/.*/0.0200 -0.0100 0.0300/' r/south/control.txt
  # When the page was made, as reproducible builds fix it.
  SOURCE_DATE_EPOCH=1714650000 expect_status "campaign" 0 tc r/flights.txt -- --las points.las \
    >out.txt 2>err.txt
  for f in overlap.csv overlap.png campaign-report.html; do
    [ -s "r/$f" ] || fail "no $f beside the manifest"
  done
  expect_eq "verdict last of the check" "$(grep -c '^verdict: \(pass\|fail\) QL2' out.txt)" 1
  expect_eq "report line" "$(tail -n 1 out.txt)" "report: $root/r/campaign-report.html"
  page=r/campaign-report.html
  # Self-contained: nothing fetched, every picture inlined.
  sed 's/base64,[A-Za-z0-9+\/=]*//g' "$page" >page.txt
  grep -Eiq '<(script|link|iframe)|href=|url\(|https?:' page.txt && fail "the page refers elsewhere"
  [ "$(grep -o 'src="[^"]*"' page.txt | grep -vc '^src="data:image/png;')" -eq 0 ] ||
    fail "a picture not inlined: $(grep -o 'src="[^"]*"' page.txt)"
  expect_eq "pictures" "$(grep -o 'src="data:image/png;' page.txt | wc -l)" 3

  browse() { # tag option page: a fresh profile each time, nothing fetched
    timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-background-networking \
      --disable-component-update --disable-sync --no-first-run --user-data-dir="$root/chrome-$1" \
      --window-size=1280,2000 "$2" "file://$root/$3" 2>"chrome-$1.err"
  }
  browse dom --dump-dom "$page" >dom.html || fail "chromium could not read the page: $(tail -n 3 chrome-dom.err)"
  browse shot --screenshot="$root/shot.png" "$page" >/dev/null || fail "no screenshot: $(tail -n 3 chrome-shot.err)"
  [ "$(head -c 8 shot.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "the screenshot is not a PNG"
  [ "$(wc -c <shot.png)" -gt 20000 ] || fail "the screenshot is nearly empty"
  tables() { /usr/bin/python3 "$here/page_tables.py" dom.html "$@"; }

  # Nothing wider than the window: a copy of the page, once its pictures
  # are in, writes the document's width and whatever reaches past the
  # window's right edge into its body, which the browser's DOM then holds.
  cat >measure.js <<'EOF'
window.addEventListener("load", function () {
  var d = document.documentElement, past = [];
  document.querySelectorAll("body *").forEach(function (e) {
    if (e.getBoundingClientRect().right > d.clientWidth + 0.5)
      past.push(e.tagName + (e.id ? "#" + e.id : "") + (e.getAttribute("data-table") ? "[" + e.getAttribute("data-table") + "]" : ""));
  });
  document.body.setAttribute("data-scroll-width", d.scrollWidth);
  document.body.setAttribute("data-client-width", d.clientWidth);
  document.body.setAttribute("data-past", past.join(" "));
  document.body.setAttribute("data-measured", "yes");
});
EOF
  { sed '/<\/body>/,$d' "$page" && printf '<script>\n%s\n</script>\n</body>\n</html>\n' "$(cat measure.js)"; } \
    >r/measured.html
  browse width --dump-dom r/measured.html >width.html || fail "chromium could not measure the page"
  width() { /usr/bin/python3 "$here/page_tables.py" width.html attr "$1"; }
  expect_eq "the page measured" "$(width data-measured)" yes
  scroll=$(width data-scroll-width) client=$(width data-client-width)
  if [ -z "$client" ] || [ "$client" -gt 1280 ] || [ "$scroll" -gt "$client" ]; then
    fail "the page is $scroll px wide in a window of $client px (1280 with its scroll bar)"
  fi
  expect_eq "elements past the window's edge" "$(width data-past)" ""

  # Where, when and by what it was made.
  version=$("$torva" --version | awk '{ print $2 }')
  expect_eq "made" "$(tables fact made)" "2024-05-02 11:40:00 UTC"
  expect_eq "made by" "$(tables fact made_by)" "torva-campaign of TORVA $version"
  expect_eq "torva's version" "$(tables fact torva_version)" "$version"
  [[ $(tables fact torva_options) == "--las points.las"* ]] || fail "torva's options: $(tables fact torva_options)"
  [[ $(tables fact control) == "control.txt in each flight's folder"* ]] || fail "control: $(tables fact control)"
  expect_eq "coordinate system" "$(tables fact crs)" "WGS 84 longitude and latitude (no --crs)"
  expect_eq "cell" "$(tables fact cell)" "$(sed -n 's/^cell \([^;]*\);.*/\1/p' out.txt)"
  [[ $(tables fact quality) == "QL2 (USGS"*"RMSDz 0.08 m"* ]] || fail "quality level: $(tables fact quality)"
  expect_eq "geodesy" "$(tables fact geodesy)" classic
  # Each flight's control file, by its digest.
  tables csv controls | tail -n +2 >controls.csv
  expect_eq "controls" "$(cut -d, -f2- controls.csv | cut -d, -f1,2)" \
    "$(for f in north south; do printf '%s,%s\n' "$root/r/$f/control.txt" "$(sha256sum <"r/$f/control.txt" | cut -d' ' -f1)"; done)"

  # The flights as campaign.csv has them, names intact, under headers in
  # words with their units.
  tables same flights r/campaign.csv >diff.txt || fail "the page's flights differ from campaign.csv: $(cat diff.txt)"
  expect_eq "first flight's name" "$(tables csv flights | sed -n 2p | cut -c1-19)" '"north <1> & ""a"""'
  tables words flights >words.txt
  grep -qFx "$(printf 'runtime_s\tRun time (s)')" words.txt || fail "flights' headers: $(cat words.txt)"
  grep -qFx "$(printf 'slope_deg\tRoll slope (°)')" words.txt || fail "flights' headers: $(cat words.txt)"
  awk -F'\t' '$1 == $2' words.txt | grep . && fail "a column of the flights under its raw name"
  # The overlap table as the browser holds it, against overlap.csv; the
  # figures judged against QL2's limits carry their colour.
  tables same overlap r/overlap.csv >diff.txt || fail "the page's overlap table differs from overlap.csv: $(cat diff.txt)"
  expect_eq "overlap rows" "$(tables csv overlap | wc -l)" 2
  tables words overlap | grep -qFx "$(printf 'rmsdz_m\tRMSDz (m)')" || fail "overlap's headers: $(tables words overlap)"
  tables same calibration r/calibration.csv >diff.txt ||
    fail "the page's calibration table differs from calibration.csv: $(cat diff.txt)"
  tables same calibration-overlap r/calibration-overlap.csv >diff.txt ||
    fail "the page's before/after table differs from calibration-overlap.csv: $(cat diff.txt)"
  for col in rmsdz_m max_abs_dz_m verdict precision_a_m precision_b_m; do
    tables classes overlap $col | awk -F'\t' -v col=$col '{
      v = $1; cls = $2 == "" ? "none" : $2
      lim = col == "rmsdz_m" ? 0.08 : col == "max_abs_dz_m" ? 0.16 : 0.06
      want = col == "verdict" ? (v == "pass" ? "good" : v == "fail" ? "bad" : "unjudged") : (v + 0 <= lim ? "good" : "bad")
      if (cls != want) print col " " v " is " cls
    }'
  done >colours.txt
  [ ! -s colours.txt ] || fail "colours against QL2: $(cat colours.txt)"
  grep -qF "<p id=\"verdict\">$(grep '^verdict:' out.txt | sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g')</p>" dom.html ||
    fail "the page's verdict is not the check's"
  # Which controls the flights were processed with: control line 12 of
  # each, against the calibration.
  expect_eq "processed with" "$(tables csv processed-with | tail -n +2 | cut -d, -f2-)" \
    "$(printf '%s\n' 0.02,0.039992,0.131384,calibrated 0.02,-0.01,0.03,before\ calibration)"
  grep -q '<p id="processed-with-summary">[^<]*Not every flight was processed with the calibrated' dom.html ||
    fail "the calibration's flights not summarised: $(grep -o '<p id="processed-with-summary">[^<]*' dom.html)"
  # The picture shown is overlap.png.
  sed -n 's/.*id="separation"[^>]*src="data:image\/png;base64,\([^"]*\)".*/\1/p' dom.html | base64 -d >shown.png
  cmp -s shown.png r/overlap.png || fail "the page's picture is not overlap.png"
  # Each flight's picture is titled with its name: torva-look's picture of
  # its LAS file under that title, not under the file's name.
  look=$(dirname "$torva")/tools/torva-look/torva-look
  grep -o '<figure class="flight"><figcaption>[^<]*</figcaption><img[^>]*>' dom.html >figures.txt
  expect_eq "figures" "$(wc -l <figures.txt)" 2
  k=0
  for f in north south; do
    k=$((k + 1))
    name=$(sed -n "${k}p" r/flights.txt | cut -f2)
    sed -n "${k}p" figures.txt | sed 's/.*base64,\([^"]*\)".*/\1/' | base64 -d >shown-$f.png
    "$look" "r/$f/points.las" --title "$name" -o titled.png >/dev/null
    "$look" "r/$f/points.las" -o untitled.png >/dev/null
    cmp -s shown-$f.png titled.png || fail "$f: the page's picture is not torva-look's titled '$name'"
    cmp -s titled.png untitled.png && fail "$f: the title changed nothing: the comparison proves nothing"
    expect_eq "$f: caption" "$(sed -n "${k}p" figures.txt | sed 's/.*<figcaption>\([^<]*\)<.*/\1/')" \
      "$(printf '%s' "$name" | sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g')"
  done

  # A LAS file the check refuses: no page, no table, no picture; status 1.
  # The stand-in torva lies in no build, so the tools are those on the PATH,
  # here the build's under test, and not those of the build folder of the
  # tool's own tree: run from a copy in a tree whose build/ holds others.
  mkdir b b/one b/two
  for f in one two; do cp r/north/control.txt "b/$f/"; done
  printf '#!/bin/sh\nprintf "LASF but nothing more" >points.las\n' >bad-torva
  chmod +x bad-torva
  printf 'one\ntwo\n' >b/flights.txt
  mkdir -p tree/tools
  cp "$campaign" tree/tools/torva-campaign
  for t in torva-overlap torva-look; do
    mkdir -p "tree/build/tools/$t"
    printf '#!/bin/sh\necho "%s of another build" >&2\nexit 1\n' "$t" >"tree/build/tools/$t/$t"
    chmod +x "tree/build/tools/$t/$t"
  done
  build=$(dirname "$torva")
  PATH="$build/tools/torva-overlap:$build/tools/torva-look:$PATH" expect_status "refused check" 1 \
    tree/tools/torva-campaign b/flights.txt --torva "$root/bad-torva" -- --las points.las >out.txt 2>err.txt
  grep -q 'points.las: the LAS header is cut short' err.txt || fail "refusal not shown: $(cat err.txt)"
  for f in overlap.csv overlap.png campaign-report.html; do
    [ ! -e "b/$f" ] || fail "$f written although the check refused"
  done
  # One flight with a LAS file: nothing to compare, no check, status 0.
  mkdir o
  printf '../r/north\n' >o/one.txt
  expect_status "one flight" 0 tc o/one.txt -- --las points.las >out.txt 2>err.txt
  grep -q 'no overlap check' err.txt || fail "one flight: $(cat err.txt)"
  [ ! -e o/campaign-report.html ] || fail "one flight: a report page"
  # Without a calibration beside the manifest the page has no such table.
  mkdir n
  printf '../r/north\n../r/south\n' >n/flights.txt
  expect_status "no calibration" 0 tc n/flights.txt -- --las points.las >out.txt 2>err.txt
  [ -s n/campaign-report.html ] || fail "no page without a calibration"
  ! grep -q 'id="calibration"' n/campaign-report.html || fail "a calibration table without calibration.csv"
  # The page through a link: the link stays and the file it names gets the
  # page; through a link to a device, the device; a folder there is refused.
  mkdir n/shared
  mv n/campaign-report.html n/shared/page.html
  ln -s shared/page.html n/campaign-report.html
  : >n/shared/page.html
  expect_status "page through a link" 0 tc n/flights.txt -- --las points.las >out.txt 2>err.txt
  [ -L n/campaign-report.html ] || fail "campaign-report.html, a link, was replaced"
  grep -q '<h1>Campaign report' n/shared/page.html || fail "the page did not go through the link"
  ln -sfn /dev/null n/campaign-report.html
  expect_status "page to a device" 0 tc n/flights.txt -- --las points.las >out.txt 2>err.txt
  [ -L n/campaign-report.html ] || fail "campaign-report.html, a link to a device, was replaced"
  [ -c /dev/null ] || fail "/dev/null is no longer a device"
  left=(n/* n/shared/*)
  expect_eq "files beside the manifest" "${left[*]##*/}" \
    "campaign-report.html campaign.csv campaign.joblog campaign.jobs flights.txt overlap.csv overlap.png shared page.html"
  rm n/campaign-report.html
  mkdir n/campaign-report.html
  expect_status "page a folder" 2 tc n/flights.txt -- --las points.las >out.txt 2>err.txt
  grep -qF "campaign-report.html is not a file, where the report page goes" err.txt ||
    fail "page a folder: $(cat err.txt)"
  ;;

ssh)
  # Three flights on a second machine for real: an sshd of the test's own on
  # 127.0.0.2 (its own host and user keys, stopped at the end), reached
  # through ssh, with the flights copied there and back by rsync. The outputs
  # are those of the runs alone. (The machine shares this one's file system:
  # that the copies went and came back is told by rsync's statuses.)
  sshd=$(command -v sshd || echo /usr/sbin/sshd)
  [ -x "$sshd" ] || {
    fail "sshd is missing (Debian package openssh-server; scripts/setup installs it)"
    exit 1
  }
  mkdir -m 700 k
  ssh-keygen -q -t ed25519 -N '' -f k/host -C torva-test-host
  ssh-keygen -q -t ed25519 -N '' -f k/user -C torva-test-user
  cp k/user.pub k/authorized_keys
  port=$((20000 + RANDOM % 20000))
  cat >k/sshd_config <<EOF
ListenAddress 127.0.0.2:$port
HostKey $root/k/host
AuthorizedKeysFile $root/k/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
PidFile $root/k/sshd.pid
EOF
  printf '[127.0.0.2]:%s %s\n' "$port" "$(cut -d' ' -f1-2 k/host.pub)" >k/known_hosts
  cat >k/ssh_config <<EOF
Host torva-test-host
  HostName 127.0.0.2
  Port $port
  User $(id -un)
  IdentityFile $root/k/user
  IdentitiesOnly yes
  UserKnownHostsFile $root/k/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
EOF
  # sshd started by root wants its privilege separation folder.
  [ "$(id -u)" -ne 0 ] || mkdir -p /run/sshd
  "$sshd" -D -e -f "$root/k/sshd_config" 2>k/sshd.log &
  sshd_pid=$!
  trap 'kill "$sshd_pid" 2>/dev/null; wait "$sshd_pid" 2>/dev/null; rm -rf "$root"' EXIT
  login="ssh -F $root/k/ssh_config torva-test-host"
  up=0
  for _ in $(seq 50); do
    if $login true 2>/dev/null; then
      up=1
      break
    fi
    sleep 0.2
  done
  [ $up -eq 1 ] || {
    fail "sshd on 127.0.0.2:$port did not answer: $(tail -n 5 k/sshd.log)"
    exit 1
  }
  # shellcheck disable=SC2016 # expanded on the other machine
  expect_eq "the machine over ssh" "$($login 'echo $SSH_CONNECTION' | awk '{ print $3 }')" 127.0.0.2

  # Folder names that a shell, or rsync on the other side, would take apart.
  mkdir s
  dirs=("f1" "with blank" "it's \$(x)")
  for i in 0 1 2; do
    simulate "s/${dirs[i]}" $((i + 1))
    run_alone "s/${dirs[i]}" "alone$i"
  done
  printf '%s\n' "f1" "with blank	blank" "it's \$(x)	quoted" >s/flights.txt
  # An rsync in front of the real one logs every copy, its direction and its
  # status; asked to, it fails the copy of one folder there or back.
  mkdir bin
  cat >bin/rsync <<EOF
#!/bin/sh
for a; do src=\$dst; dst=\$a; done
case \$src in torva-test-host:*) way=back ;; *) way=out ;; esac
case \$way:\$src in
"back:torva-test-host:$root/s/\${FAIL_BACK:-none}/" | "out:$root/s/\${FAIL_OUT:-none}")
  echo "rsync: failing as asked" >&2
  status=23
  ;;
*) $(command -v rsync) "\$@" && status=0 || status=\$? ;;
esac
printf '%s %s %s\n' "\$way" "\$status" "\${src#torva-test-host:}" >>"$root/rsync.log"
exit \$status
EOF
  chmod +x bin/rsync
  # The ssh command goes to --ssh; the login is the host alone.
  fail_back="" fail_out=""
  remote() {
    FAIL_BACK=$fail_back FAIL_OUT=$fail_out PATH="$root/bin:$PATH" tc s/flights.txt --ssh "ssh -F $root/k/ssh_config" \
      -S 3/torva-test-host --transfer "$@"
  }
  expect_status "campaign over ssh" 0 remote >out.txt 2>err.txt
  for i in 0 1 2; do
    expect_same_outputs "${dirs[i]} over ssh" "s/${dirs[i]}" "alone$i"
    # Copied there and back, whatever its name.
    grep -qFx -- "out 0 $root/s/${dirs[i]}" rsync.log || fail "${dirs[i]}: not copied there: $(cat rsync.log)"
    grep -qFx -- "back 0 $root/s/${dirs[i]}/" rsync.log || fail "${dirs[i]}: not copied back: $(cat rsync.log)"
  done
  expect_eq "copies" "$(wc -l <rsync.log)" 6
  # All ran on the other machine: the summary names it.
  expect_eq "flights on the other machine" "$(grep -c ',"ok",0,"torva-test-host",' s/campaign.csv)" 3

  # A copy back that fails fails its flight, which runs again next time; so
  # does a copy there, and then nothing runs.
  fail_back="with blank" fail_out="it's \$(x)"
  expect_status "failed copies" 1 remote --restart >out.txt 2>err.txt
  fail_back="" fail_out=""
  for want in "\"blank\",\"$root/s/with blank\",\"failed\",255,\"torva-test-host\",T,\"copying the folder back from torva-test-host failed (rsync: exit 23)\"," \
    "\"quoted\",\"$root/s/it's \$(x)\",\"failed\",255,\"torva-test-host\",T,\"copying the folder to torva-test-host failed (rsync: exit 23)\","; do
    grep -qF -- "$want" <(csv_rows s/campaign.csv) || fail "failed copy not in the summary: $(cat s/campaign.csv)"
  done
  [ ! -e "s/it's \$(x)/console.log" ] || fail "torva ran although its folder was not copied there"
  expect_row "f1 with the others failing" s/campaign.csv \
    "$(expected_row f1 "$root/s/f1" alone0 | sed 's/,"local",/,"torva-test-host",/')"
  grep -qFx '3 flights: 1 finished, 2 not' out.txt || fail "campaign count: $(cat out.txt)"
  before=$(joblog_lines s)
  expect_status "copies repaired" 0 remote >out.txt 2>err.txt
  expect_eq "flights run again" "$(tail -n +$((before + 1)) s/campaign.joblog | cut -f1 | sort | xargs)" "2 3"
  for i in 0 1 2; do
    expect_same_outputs "${dirs[i]} after the repair" "s/${dirs[i]}" "alone$i"
  done
  grep -q 'Accepted publickey' k/sshd.log || fail "no login in the sshd log: $(tail -n 5 k/sshd.log)"
  ;;

*)
  echo "unknown section $section" >&2
  exit 2
  ;;
esac

[ $failures -eq 0 ] || exit 1
echo "campaign $section: ok"
