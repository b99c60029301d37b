// The reference side of the MCP call benchmark: the official TypeScript SDK
// client doing what our commands do, timed inside this process. Prints the
// times as JSON (milliseconds).
//   node bench/mcp_sdk_client.mjs call NPM_DIR NODE SERVER_SCRIPT [RUNS]
//     the one-shot call of "echo" (spawn, connect, call, close) on the npm
//     "everything" server: {"median_ms", "times_ms"}
//   node bench/mcp_sdk_client.mjs list NPM_DIR SCRIPTED_SERVER TOOL_COUNT [RUNS]
//     the tool list of the scripted server, in phases (spawn to the initialize
//     reply, the request, close): {"median_ms": {"connect", "request", "close", "total"}}
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";
import path from "node:path";

const [mode, npmDir, ...rest] = process.argv.slice(2);
const require = createRequire(path.join(npmDir, "package.json"));
const load = (name) => import(pathToFileURL(require.resolve(name)).href);
const { Client } = await load("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = await load("@modelcontextprotocol/sdk/client/stdio.js");

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  return n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
};

async function oneCall(node, server) {
  const start = performance.now();
  const transport = new StdioClientTransport({ command: node, args: [server, "stdio"], stderr: "ignore" });
  const client = new Client({ name: "bench", version: "1.0.0" });
  await client.connect(transport);
  const result = await client.callTool({ name: "echo", arguments: { message: "bench" } });
  await client.close();
  if (result.content?.[0]?.text !== "Echo: bench") throw new Error(`unexpected result ${JSON.stringify(result)}`);
  return performance.now() - start;
}

async function oneList(server, count) {
  const start = performance.now();
  const transport = new StdioClientTransport({ command: server, args: [`tools:${count}`], stderr: "ignore" });
  const client = new Client({ name: "bench", version: "1.0.0" });
  await client.connect(transport);
  const initialized = performance.now();
  const { tools } = await client.listTools();
  const listed = performance.now();
  await client.close();
  const closed = performance.now();
  if (tools.length !== count) throw new Error(`listed ${tools.length} tools, not ${count}`);
  return { connect: initialized - start, request: listed - initialized, close: closed - listed, total: closed - start };
}

if (mode === "call") {
  const [node, server, runsText] = rest;
  const times = [];
  for (let i = 0; i < Number(runsText ?? 10); ++i) times.push(await oneCall(node, server));
  console.log(JSON.stringify({ median_ms: median(times), times_ms: times }));
} else if (mode === "list") {
  const [server, countText, runsText] = rest;
  const runs = [];
  for (let i = 0; i < Number(runsText ?? 10); ++i) runs.push(await oneList(server, Number(countText)));
  const phases = {};
  for (const key of ["connect", "request", "close", "total"]) phases[key] = median(runs.map((r) => r[key]));
  console.log(JSON.stringify({ median_ms: phases }));
} else {
  throw new Error(`unknown mode ${mode}: call or list`);
}
