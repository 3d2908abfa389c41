import { test } from "node:test";
import { startHost, startPages, command } from "./lib/host.mjs";
import { devtools } from "./lib/devtools.mjs";
test("dbg", async () => {
  const pages = await startPages();
  const host = await startHost({ args: ["--read-only-agent", "deep-reader"] });
  console.error("host up");
  const opened = await command(host.socket, ["agent", "open", "--agent", "steady", pages.url("/")]);
  console.error("opened", JSON.stringify(opened));
  const ep = await command(host.socket, ["agent", "endpoint", "--agent", "steady"]);
  console.error("ep", JSON.stringify(ep));
  const client = await devtools(ep.ws);
  console.error("connected");
  const attached = await client.send("Target.attachToTarget", { targetId: opened.targetId, flatten: true });
  console.error("attached", JSON.stringify(attached));
  await client.close(); await host.stop(); await pages.close();
});
