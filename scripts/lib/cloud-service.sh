# Shared by scripts/run and scripts/demo (sourced, not run): starts our cloud service on
# 127.0.0.1 and writes the override file that points an installation at it.

# start_cloud_service BIN OUTPUT_FILE [extra service arguments...]
# Sets service_pid, port (REST) and gateway_port; ends the script when the service fails.
start_cloud_service() {
  local bin="$1" out="$2"
  shift 2
  "$bin/cloudservice" --listen 127.0.0.1 --port "${MORVANE_CLOUD_PORT:-0}" "$@" >"$out" 2>&1 &
  service_pid=$!
  port=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's/^PORT=\([0-9]*\).*/\1/p' "$out" | head -n 1)
    [ -n "$port" ] && break
    kill -0 "$service_pid" 2>/dev/null || { cat "$out"; exit 1; }
    sleep 0.1
  done
  [ -n "$port" ] || { echo "the cloud service did not report its port"; cat "$out"; exit 1; }
  # The gateway listens on a port of its own, reported on the line after the REST port.
  gateway_port=""
  for _ in $(seq 1 50); do
    gateway_port=$(sed -n 's/^GATEWAY_PORT=\([0-9]*\).*/\1/p' "$out" | head -n 1)
    [ -n "$gateway_port" ] && break
    kill -0 "$service_pid" 2>/dev/null || { cat "$out"; exit 1; }
    sleep 0.1
  done
  [ -n "$gateway_port" ] || { echo "the cloud service did not report its gateway port"; cat "$out"; exit 1; }
}

# write_sconf HOME: the installation below HOME talks to the service started above.
write_sconf() {
  cat >"$1/SConf.ini" <<INI
[ServerWebSocket]
URL=ws://127.0.0.1
port=$gateway_port
[RestAPI]
URL=http://127.0.0.1
port=$port
[RestAPIAuth]
URL=http://127.0.0.1
port=$port
INI
}
