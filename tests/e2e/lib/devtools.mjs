// A raw DevTools client on npm `ws`, for talking to the host's agent endpoint the way a peer
// would: no session bookkeeping of its own, every message seen as it is.
import WebSocket from "ws";

/// Connects to `url`. `send(method, params, sessionId)` resolves with the whole reply message
/// (result or error); messages without a pending id collect in `events`.
export async function devtools(url) {
  const socket = new WebSocket(url, { perMessageDeflate: false, maxPayload: 256 * 1024 * 1024 });
  await new Promise((resolve, reject) => {
    socket.once("open", resolve);
    socket.once("error", reject);
  });
  let nextId = 1;
  const waiting = new Map();
  const events = [];
  const closed = new Promise((resolve) => socket.once("close", (code) => resolve(code)));
  socket.on("message", (data) => {
    const message = JSON.parse(data.toString());
    if (message.id !== undefined && waiting.has(message.id)) {
      waiting.get(message.id)(message);
      waiting.delete(message.id);
    } else {
      events.push(message);
    }
  });
  return {
    events,
    closed,
    send(method, params = {}, sessionId) {
      const id = nextId++;
      const message = { id, method, params };
      if (sessionId !== undefined) message.sessionId = sessionId;
      socket.send(JSON.stringify(message));
      return new Promise((resolve) => waiting.set(id, resolve));
    },
    /// Sends `text` exactly as written (a shape or spelling `send` would never produce) and
    /// resolves with the reply to `id`, which must be one `send` hasn't used.
    sendText(id, text) {
      socket.send(text);
      return new Promise((resolve) => waiting.set(id, resolve));
    },
    close() {
      socket.close();
      return closed;
    },
  };
}
