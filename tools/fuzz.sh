#!/usr/bin/env bash
# Runs the libFuzzer targets of fuzz/ (clang with libFuzzer: tools/install-deps.sh --tests).
#
#   tools/fuzz.sh [-t SECONDS] [-j JOBS] [-b BUILD_DIR] [TARGET...]
#       Builds the targets in BUILD_DIR (default build-fuzz) and runs every TARGET (default: all
#       of fuzz/CMakeLists.txt) at once for SECONDS (default 300), each in JOBS processes
#       (default 1), so JOBS x targets cores. Each grows its working corpus BUILD_DIR/corpus/NAME,
#       seeded from fuzz/corpus/NAME; crashes, leaks, timeouts and out-of-memory inputs go to
#       BUILD_DIR/findings/NAME, logs to BUILD_DIR/logs/NAME. Prints, per target, the executions,
#       libFuzzer's coverage (cov: edges, ft: features) and the findings.
#   tools/fuzz.sh --merge [-b BUILD_DIR] [TARGET...]
#       Adds to fuzz/corpus/NAME the inputs of the working corpus, of 2 KB at most, that reach
#       coverage the checked-in corpus does not.
#   tools/fuzz.sh --seeds
#       Writes the seed corpora afresh into fuzz/corpus, from the archive writer and the demo
#       island (needs the normal build in build/).
# Flags for one target (such as -max_len) are the lines of fuzz/NAME.options.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

seconds=300
jobs=1
build=build-fuzz
mode=run
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
    -t) seconds="$2"; shift 2 ;;
    -j) jobs="$2"; shift 2 ;;
    -b) build="$2"; shift 2 ;;
    --merge) mode=merge; shift ;;
    --seeds) mode=seeds; shift ;;
    -h | --help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 1 ;;
    *) targets+=("$1"); shift ;;
    esac
done

# The runs change folder: the build folder is made absolute first.
case "$build" in
/*) ;;
*) build="$root/$build" ;;
esac

if [ "$mode" = seeds ]; then
    cmake --build build --target velmora-fuzz-seeds demo
    rm -rf fuzz/corpus.new
    build/fuzz/velmora-fuzz-seeds build/demo fuzz/corpus.new
    # Inputs kept from fuzzing runs (findings and merged coverage) stay.
    for dir in fuzz/corpus/*/; do
        name=$(basename "$dir")
        mkdir -p "fuzz/corpus.new/$name"
        find "$dir" -type f \( -name 'finding-*' -o -regex '.*/[0-9a-f]\{40\}' \) -exec cp {} "fuzz/corpus.new/$name/" \;
    done
    rm -rf fuzz/corpus
    mv fuzz/corpus.new fuzz/corpus
    exit 0
fi

if [ ${#targets[@]} -eq 0 ]; then
    mapfile -t targets < <(sed -n 's/^velmora_fuzz_target(\([a-z0-9_]*\) .*/\1/p' fuzz/CMakeLists.txt)
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON \
        -DVELMORA_TESTS=OFF -DVELMORA_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build" -j"$(( $(nproc) < 4 ? $(nproc) : 4 ))" --target "${targets[@]/#/fuzz_}" >/dev/null

options() {
    [ -f "$root/fuzz/$1.options" ] && grep -v '^#' "$root/fuzz/$1.options" | tr '\n' ' '
    return 0
}

if [ "$mode" = merge ]; then
    for t in "${targets[@]}"; do
        before=$(find "fuzz/corpus/$t" -type f | wc -l)
        # Only small inputs are candidates, so that the checked-in corpora stay small.
        candidates="$build/merge/$t"
        rm -rf "$candidates"
        mkdir -p "$candidates"
        find "$build/corpus/$t" -type f -size -2049c -exec cp {} "$candidates/" \;
        # shellcheck disable=SC2046
        "$build/fuzz/fuzz_$t" -merge=1 -close_fd_mask=3 $(options "$t") "fuzz/corpus/$t" \
            "$candidates" 2>/dev/null || true
        echo "$t: $before -> $(find "fuzz/corpus/$t" -type f | wc -l) inputs," \
            "$(find "fuzz/corpus/$t" -type f -printf '%s\n' | awk '{s += $1} END {print s}') bytes"
    done
    exit 0
fi

for t in "${targets[@]}"; do
    mkdir -p "$build/corpus/$t" "$build/findings/$t" "$build/logs/$t"
    rm -f "$build/logs/$t"/fuzz-*.log
    # The parser's warnings would fill the logs: standard error is closed, not libFuzzer's reports.
    # shellcheck disable=SC2046
    (cd "$build/logs/$t" && "$build/fuzz/fuzz_$t" -jobs="$jobs" -workers="$jobs" -max_total_time="$seconds" \
        -close_fd_mask=2 -artifact_prefix="$build/findings/$t/" $(options "$t") \
        "$build/corpus/$t" "$root/fuzz/corpus/$t" >/dev/null 2>&1) &
done
wait

printf '\n%-14s %14s %8s %8s %9s  %s\n' target executions cov ft corpus findings
for t in "${targets[@]}"; do
    logs=("$build/logs/$t"/fuzz-*.log)
    # The last count of each process (a process that was stopped prints no "Done").
    runs=0
    for log in "${logs[@]}"; do
        n=$(tr '\r' '\n' <"$log" | sed -n 's/^#\([0-9][0-9]*\).*/\1/p' | tail -1)
        runs=$((runs + ${n:-0}))
    done
    cov=$(cat "${logs[@]}" | sed -n 's/.* cov: \([0-9]*\) .*/\1/p' | sort -n | tail -1)
    ft=$(cat "${logs[@]}" | sed -n 's/.* ft: \([0-9]*\) .*/\1/p' | sort -n | tail -1)
    corpus=$(find "$build/corpus/$t" -type f | wc -l)
    findings=$(find "$build/findings/$t" -type f | wc -l)
    printf '%-14s %14s %8s %8s %9s  %s\n' "$t" "$runs" "${cov:-?}" "${ft:-?}" "$corpus" "$findings"
done
