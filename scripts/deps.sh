# Sourced by scripts/run, scripts/test and .ci/run: makes sure the build tools and libraries
# are there, installing missing Debian packages when running as root.
nandalg_ensure_deps() {
    local missing=()
    command -v cmake >/dev/null 2>&1 || missing+=(cmake)
    command -v g++ >/dev/null 2>&1 || missing+=(g++)
    command -v make >/dev/null 2>&1 || missing+=(make)
    [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
    [ -f /usr/include/gmock/gmock.h ] || missing+=(libgmock-dev)
    # The runner's command line and JSON summary.
    [ -f /usr/include/CLI/CLI.hpp ] || missing+=(libcli11-dev)
    [ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
    # The benchmarks (bench/, built when the library is there).
    [ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
    # zlib's crc32, the tests' second reference for the CRCs.
    [ -f /usr/include/zlib.h ] || missing+=(zlib1g-dev)
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages: ${missing[*]} (install them, or run as root to have them installed)" >&2
        return 1
    fi
    echo "installing: ${missing[*]}" >&2
    DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2 &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
}

# The build's job count: CMAKE_BUILD_PARALLEL_LEVEL when set (a shared or small-memory machine
# keeps the compilers to what it can hold), else the processor count.
nandalg_jobs() {
    if [ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]; then
        echo "$CMAKE_BUILD_PARALLEL_LEVEL"
    else
        nproc 2>/dev/null || echo 4
    fi
}

# Configures and builds quietly: one line saying what is built, the compiler's output only when
# the build fails. nandalg_build DIR TARGET-OR-"" [cmake options...]
nandalg_build() {
    local root=$1 dir=$2 target=$3
    shift 3
    local jobs what log
    jobs=$(nandalg_jobs)
    what=${target:-everything}
    echo "building $what in ${dir#"$root"/} ($*${*:+, }RelWithDebInfo, $jobs jobs)" >&2
    mkdir -p "$dir"
    log="$dir/build.log"
    if ! { cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" &&
        cmake --build "$dir" -j"$jobs" ${target:+--target "$target"}; } >"$log" 2>&1; then
        cat "$log" >&2
        echo "build failed (log: $log)" >&2
        return 1
    fi
}
