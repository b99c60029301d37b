// The reference side of the MCP call benchmark: the official TypeScript SDK
// client making the same one-shot call as call_mcp_tool (spawn, connect,
// call "echo", close), timed inside this process. Prints the times as JSON.
//   node bench/mcp_sdk_client.mjs NPM_DIR NODE SERVER_SCRIPT [RUNS]
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";
import path from "node:path";

const [npmDir, node, server, runsText] = process.argv.slice(2);
const runs = Number(runsText ?? 10);
const require = createRequire(path.join(npmDir, "package.json"));
const load = (name) => import(pathToFileURL(require.resolve(name)).href);
const { Client } = await load("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = await load("@modelcontextprotocol/sdk/client/stdio.js");

const times = [];
for (let i = 0; i < runs; ++i) {
  const start = performance.now();
  const transport = new StdioClientTransport({ command: node, args: [server, "stdio"], stderr: "ignore" });
  const client = new Client({ name: "bench", version: "1.0.0" });
  await client.connect(transport);
  const result = await client.callTool({ name: "echo", arguments: { message: "bench" } });
  await client.close();
  if (result.content?.[0]?.text !== "Echo: bench") throw new Error(`unexpected result ${JSON.stringify(result)}`);
  times.push(performance.now() - start);
}
times.sort((a, b) => a - b);
const median = runs % 2 ? times[(runs - 1) / 2] : (times[runs / 2 - 1] + times[runs / 2]) / 2;
console.log(JSON.stringify({ median_ms: median, times_ms: times }));
