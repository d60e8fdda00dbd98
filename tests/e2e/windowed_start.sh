# Shared by the end-to-end checks that start the windowed program in test
# mode. Sourcing it makes the check's temporary folder `work`, which holds the
# program's data and settings folders so that no check touches the person's
# own, and `fail`; the check removes the folder.
work="$(mktemp -d)"
export XDG_DATA_HOME="$work/xdg"
export XDG_CONFIG_HOME="$work/xdg-config"
fail() { echo "FAIL: $*" >&2; exit 1; }

# A fixture folder under $work with a throwaway certificate and the data
# folder $work/data.
make_fixture() {
  mkdir -p "$work/fixture"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 -days 1 \
    -keyout "$work/fixture/key.pem" -out "$work/fixture/cert.pem" 2>/dev/null || fail "no test certificate"
  cat > "$work/fixture/fixture.json" <<JSON
{"origin": "https://127.0.0.1:9", "content": "https://127.0.0.1:9/", "certificate": "cert.pem", "data": "$work/data"}
JSON
}

# The program's browser processes, found by the data folder they use.
browsers() { pgrep -f -- "--user-data-dir=$work/data" || true; }

# Starts the program windowed over the fixture, sets `pid`, and waits until
# its browser runs.
start_windowed() {
  "$1" --fixture "$work/fixture" >"$work/out.log" 2>&1 &
  pid=$!
  for _ in $(seq 300); do
    [ -n "$(browsers)" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended early: $(cat "$work/out.log")"
    sleep 0.1
  done
  fail "no browser started: $(cat "$work/out.log")"
}
