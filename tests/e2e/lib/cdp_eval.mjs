// Evaluates one expression in a page as if the user had acted (so window.open opens a popup),
// over the browser's DevTools WebSocket. Run as
//   node --experimental-websocket cdp_eval.mjs <browser ws URL> <targetId> <expression>
// Node 20 keeps its WebSocket behind that flag, so the tests run this in a child process.
const [ws, targetId, expression] = process.argv.slice(2);
const socket = new WebSocket(ws);
let next = 0;
const waiting = new Map();
function send(method, params = {}, sessionId) {
  const id = ++next;
  socket.send(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }));
  return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
}
socket.addEventListener("message", ({ data }) => {
  const message = JSON.parse(data);
  const w = waiting.get(message.id);
  if (!w) return;
  waiting.delete(message.id);
  if (message.error) w.reject(new Error(message.error.message));
  else w.resolve(message.result);
});
socket.addEventListener("open", async () => {
  try {
    const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
    const { result } = await send("Runtime.evaluate", { expression, userGesture: true, returnByValue: true }, sessionId);
    process.stdout.write(JSON.stringify(result.value ?? null));
    process.exit(0);
  } catch (error) {
    process.stderr.write(String(error));
    process.exit(1);
  }
});
setTimeout(() => { process.stderr.write("timed out"); process.exit(2); }, 15000);
