#!/usr/bin/env bash
# Median wall time of ten call_mcp_tool calls of "echo" on the npm "everything"
# server, beside the official TypeScript SDK client making the same one-shot
# call, and their ratio.
#   bench/mcp_call_bench.sh [BUILD_DIR]   (default: build/release if built, else build/dev)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-}"
if [[ -z "$build" ]]; then
  build="$root/build/release"
  [[ -x "$build/bench/mcp_call_bench" ]] || build="$root/build/dev"
fi
"$root/scripts/prebuild.d/mcp-servers"
[[ -x "$build/bench/mcp_call_bench" ]] || cmake --build "$build" --target mcp_call_bench >&2
npm_dir="$root/tests/integration/mcp/npm"
node="$(command -v node)"
server="$npm_dir/node_modules/@modelcontextprotocol/server-everything/dist/index.js"

ours=$(MCP_EVERYTHING="$server" MCP_NODE="$node" "$build/bench/mcp_call_bench" --benchmark_format=json 2>/dev/null |
  python3 -c 'import json,sys; d=json.load(sys.stdin); print([b["real_time"] for b in d["benchmarks"] if b.get("aggregate_name")=="median"][0])')
sdk=$("$node" "$root/bench/mcp_sdk_client.mjs" "$npm_dir" "$node" "$server" 10 |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["median_ms"])')
python3 - "$ours" "$sdk" "$build" <<'PY'
import sys
ours, sdk, build = float(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
print(f"build: {build}")
print(f"call_mcp_tool echo, median of 10: {ours:8.1f} ms  (includes the fixed 500 ms start pause and 100 ms stop pause)")
print(f"SDK client one-shot, median of 10: {sdk:8.1f} ms")
print(f"ratio (ours / SDK): {ours / sdk:.2f}")
PY
