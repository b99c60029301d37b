#!/usr/bin/env bash
# MCP commands beside the official TypeScript SDK client doing the same, in one
# run (every ratio is against the SDK measured in the same run):
# - call_mcp_tool of "echo" on the npm "everything" server, product waits
#   included, median of ten;
# - list_mcp_tools of a scripted server that starts at once and lists N tools,
#   with the fixed pauses set to 0, median of ten, in phases (spawn to the
#   initialize reply, the request, close); the pauses the product adds are
#   shown apart.
#   bench/mcp_call_bench.sh [BUILD_DIR] [TOOL_COUNT]
#   (default: build/release if built, else build/dev; 10000 tools)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-}"
count="${2:-10000}"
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

ours=$(MCP_EVERYTHING="$server" MCP_NODE="$node" MCP_SCRIPTED_SERVER="$scripted" MCP_TOOL_COUNT="$count" \
  "$build/bench/mcp_call_bench" --benchmark_format=json 2>/dev/null)
sdk_call=$("$node" "$root/bench/mcp_sdk_client.mjs" call "$npm_dir" "$node" "$server" 10)
sdk_list=$("$node" "$root/bench/mcp_sdk_client.mjs" list "$npm_dir" "$scripted" "$count" 10)
python3 - "$build" "$count" "$ours" "$sdk_call" "$sdk_list" <<'PY'
import json, sys
build, count, ours, sdk_call, sdk_list = sys.argv[1], int(sys.argv[2]), *map(json.loads, sys.argv[3:])
medians = {b["run_name"].split("/")[0]: b for b in ours["benchmarks"] if b.get("aggregate_name") == "median"}
call = medians["BM_CallMcpToolEcho"]["real_time"]
whole = medians["BM_ListManyTools"]["real_time"]
phases = medians["BM_ListManyToolsPhases"]
sdk = sdk_list["median_ms"]
print(f"build: {build}")
print(f"call_mcp_tool echo, median of 10: {call:8.1f} ms  (includes the fixed 500 ms start pause and 100 ms stop pause)")
print(f"SDK client one-shot, median of 10: {sdk_call['median_ms']:8.1f} ms")
print(f"ratio (ours / SDK): {call / sdk_call['median_ms']:.2f}")
print()
print(f"list_mcp_tools of {count} tools, fixed pauses set to 0, medians of 10")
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
