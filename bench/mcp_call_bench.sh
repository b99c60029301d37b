#!/usr/bin/env bash
# MCP commands beside the official TypeScript SDK client doing the same, in one
# run, samples interleaved (ours, SDK, SDK, ours ...: each sample one process
# of each side, so drift of the machine falls on both; every ratio is against
# the SDK measured in the same run):
# - call_mcp_tool of "echo" on the npm "everything" server, product waits
#   included, median of ten;
# - list_mcp_tools of a scripted server that starts at once and lists N tools,
#   with the fixed pauses set to 0, median of ten, in phases (spawn to the
#   initialize reply, the request, close); the pauses the product adds are
#   shown apart.
#   bench/mcp_call_bench.sh [BUILD_DIR] [TOOL_COUNT] [SAMPLES]
#   (default: build/release if built, else build/dev; 10000 tools; 10 samples)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-}"
count="${2:-10000}"
samples="${3:-10}"
if [[ -z "$build" ]]; then
  build="$root/build/release"
  [[ -x "$build/bench/mcp_call_bench" ]] || build="$root/build/dev"
fi
build="$(cd "$build" && pwd)"  # the servers' commands must be absolute paths
"$root/scripts/prebuild.d/mcp-servers"
cmake --build "$build" --target mcp_call_bench mcp-scripted-server >&2
npm_dir="$root/tests/integration/mcp/npm"
node="$(command -v node)"
server="$npm_dir/node_modules/@modelcontextprotocol/server-everything/dist/index.js"
scripted="$build/tests/integration/mcp/mcp-scripted-server"
[[ -d "$npm_dir/node_modules/@modelcontextprotocol/sdk" ]] || {
  echo "the SDK client is missing: run scripts/prebuild.d/mcp-servers" >&2
  exit 1
}

samples_dir="$(mktemp -d)"
trap 'rm -rf "$samples_dir"' EXIT
one_ours() {
  MCP_REPETITIONS=1 MCP_EVERYTHING="$server" MCP_NODE="$node" MCP_SCRIPTED_SERVER="$scripted" MCP_TOOL_COUNT="$count" \
    "$build/bench/mcp_call_bench" --benchmark_format=json 2>/dev/null >"$samples_dir/ours-$1.json"
}
one_sdk() {
  "$node" "$root/bench/mcp_sdk_client.mjs" call "$npm_dir" "$node" "$server" 1 >"$samples_dir/sdk-call-$1.json"
  "$node" "$root/bench/mcp_sdk_client.mjs" list "$npm_dir" "$scripted" "$count" 1 >"$samples_dir/sdk-list-$1.json"
}
for ((i = 0; i < samples; i++)); do
  if ((i % 2 == 0)); then one_ours "$i"; one_sdk "$i"; else one_sdk "$i"; one_ours "$i"; fi
done
python3 - "$build" "$count" "$samples" "$samples_dir" <<'PY'
import json, os, statistics, sys
build, count, samples, folder = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
def load(name, i):
    with open(os.path.join(folder, f"{name}-{i}.json")) as f:
        return json.load(f)
runs = [{b["run_name"].split("/")[0]: b for b in load("ours", i)["benchmarks"] if b.get("run_type") == "iteration"}
        for i in range(samples)]
median = statistics.median
call = median(r["BM_CallMcpToolEcho"]["real_time"] for r in runs)
whole = median(r["BM_ListManyTools"]["real_time"] for r in runs)
phases = {k: median(r["BM_ListManyToolsPhases"][k] for r in runs) for k in ("connect_ms", "request_ms", "close_ms")}
sdk_call = {"median_ms": median(load("sdk-call", i)["median_ms"] for i in range(samples))}
sdk = {k: median(load("sdk-list", i)["median_ms"][k] for i in range(samples))
       for k in ("connect", "request", "close", "total")}
print(f"build: {build}")
print(f"call_mcp_tool echo, median of {samples}: {call:8.1f} ms  (includes the fixed 500 ms start pause and 100 ms stop pause)")
print(f"SDK client one-shot, median of {samples}: {sdk_call['median_ms']:8.1f} ms")
print(f"ratio (ours / SDK): {call / sdk_call['median_ms']:.2f}")
print()
print(f"list_mcp_tools of {count} tools, fixed pauses set to 0, medians of {samples}, interleaved")
print(f"{'phase':<28}{'ours ms':>10}{'SDK ms':>10}{'ratio':>8}")
rows = [("spawn to initialize reply", phases["connect_ms"], sdk["connect"]),
        ("request (tools/list)", phases["request_ms"], sdk["request"]),
        ("close", phases["close_ms"], sdk["close"]),
        ("whole command", whole, sdk["total"])]
for name, a, b in rows:
    print(f"{name:<28}{a:>10.1f}{b:>10.1f}{a / b:>8.2f}")
print("fixed pauses of the product, not in the figures above: start pause 500 ms (after the spawn),"
      " stop pause 100 ms (in close)")
PY
