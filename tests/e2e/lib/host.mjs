// Starts vesk-host with Chromium in a temporary folder, serves the fixture pages over HTTP
// on 127.0.0.1, and talks to the host's control socket directly.
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";
import { binDir } from "./mcp.mjs";

export const hostBin = path.join(binDir, "vesk-host");
const pagesDir = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "pages");

/// Calls `probe` until it returns something truthy and resolves with that; rejects with the
/// last value seen after `ms`. For states a page or process reaches at its own pace: the bound
/// is generous because a loaded or sanitizer build may be several times slower than usual.
export async function eventually(probe, { ms = 30000, every = 100, what = "the condition" } = {}) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() >= deadline) throw new Error(`no ${what} within ${ms} ms; last: ${JSON.stringify(last)}`);
    await new Promise((r) => setTimeout(r, every));
  }
}

/// Resolves when `predicate(line)` holds for a line already seen or still to come.
function lineWatcher() {
  const lines = [];
  const waiters = [];
  return {
    lines,
    push(line) {
      lines.push(line);
      for (const w of [...waiters]) {
        if (w.predicate(line)) {
          waiters.splice(waiters.indexOf(w), 1);
          clearTimeout(w.timer);
          w.resolve(line);
        }
      }
    },
    wait(predicate, ms, what) {
      const seen = lines.find(predicate);
      if (seen !== undefined) return Promise.resolve(seen);
      return new Promise((resolve, reject) => {
        const w = { predicate, resolve };
        w.timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(w), 1);
          reject(new Error(`no ${what} within ${ms} ms; stderr:\n${lines.join("\n")}`));
        }, ms);
        waiters.push(w);
      });
    },
  };
}

/// Runs vesk-host in `folder` (a fresh temporary one by default), with `env` added to this
/// process's environment, and waits for "ready".
/// The result: { folder, socket, child, stderr (lines), env (for vesk-mcp), chromiumPid(),
/// waitForStderr(re), stop() }.
export async function startHost({ folder, args = [], env = {}, timeoutMs = 60000 } = {}) {
  const ownFolder = !folder;
  folder ??= fs.mkdtempSync(path.join(os.tmpdir(), "vesk-e2e-"));
  const child = spawn(hostBin, ["--profile", folder, ...args], {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, ...env },
  });
  const err = lineWatcher();
  const out = lineWatcher();
  readline.createInterface({ input: child.stderr }).on("line", (l) => err.push(l));
  readline.createInterface({ input: child.stdout }).on("line", (l) => out.push(l));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));

  let ready;
  try {
    ready = await Promise.race([
      out.wait((l) => l.startsWith("ready"), timeoutMs, '"ready" line'),
      exited.then(({ code }) => {
        throw new Error(`vesk-host exited with ${code} before it was ready:\n${err.lines.join("\n")}`);
      }),
    ]);
  } catch (error) {
    // Leaves no host (and so no Chromium) behind to disturb the tests after this one.
    child.kill("SIGTERM");
    if (ownFolder) fs.rmSync(folder, { recursive: true, force: true });
    throw error;
  }
  const host = {
    folder,
    socket: ready.slice("ready ".length),
    child,
    exited,
    stderr: err.lines,
    env: { VESK_PROFILE: folder },
    /// The pid of the Chromium now running (from the host's "Chromium is up" lines).
    chromiumPid() {
      const ups = err.lines.filter((l) => /Chromium is up \(pid \d+\)/.test(l));
      return Number(ups.at(-1).match(/pid (\d+)/)[1]);
    },
    waitForStderr(re, ms = 30000) {
      return err.wait((l) => re.test(l), ms, String(re));
    },
    /// SIGTERM, then SIGKILL after 15 s; removes the temporary folder it made.
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 15000);
        await exited;
        clearTimeout(timer);
      }
      if (ownFolder) fs.rmSync(folder, { recursive: true, force: true });
      return exited;
    },
  };
  return host;
}

/// Serves tests/e2e/pages on 127.0.0.1. "/slow/<ms>/<page>" answers after <ms> ms;
/// "/held/<key>/<page>" answers once `release(key)` is called. `requested(path)` resolves when
/// a request for that path (without its query) has arrived; `paths()` lists those that have.
export async function startPages() {
  const seen = lineWatcher();
  const gates = new Map();
  const gate = (key) => {
    if (!gates.has(key)) {
      let open;
      const opened = new Promise((resolve) => (open = resolve));
      gates.set(key, { opened, open });
    }
    return gates.get(key);
  };
  const server = http.createServer((req, res) => {
    let pathname = decodeURIComponent(new URL(req.url, "http://x").pathname);
    seen.push(pathname);
    let delay = 0;
    let held = Promise.resolve();
    const slow = pathname.match(/^\/slow\/(\d+)(\/.*)$/);
    if (slow) {
      delay = Number(slow[1]);
      pathname = slow[2];
    }
    const hold = pathname.match(/^\/held\/([^/]+)(\/.*)$/);
    if (hold) {
      held = gate(hold[1]).opened;
      pathname = hold[2];
    }
    const file = path.join(pagesDir, path.normalize(pathname === "/" ? "/index.html" : pathname));
    held.then(() => setTimeout(() => {
      if (!file.startsWith(pagesDir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
        res.writeHead(404, { "content-type": "text/plain" }).end("not found");
        return;
      }
      const type = file.endsWith(".html") ? "text/html; charset=utf-8" : "application/octet-stream";
      res.writeHead(200, { "content-type": type, "cache-control": "no-store" });
      res.end(fs.readFileSync(file));
    }, delay));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    url: (p) => `http://127.0.0.1:${port}${p.startsWith("/") ? p : "/" + p}`,
    release: (key) => gate(key).open(),
    requested: (p, ms = 30000) => seen.wait((l) => l === p, ms, `request for ${p}`),
    paths: () => [...seen.lines],
    close: () => {
      for (const { open } of gates.values()) open();
      return new Promise((resolve) => { server.closeAllConnections?.(); server.close(resolve); });
    },
  };
}

/// Sends one request (words, or raw bytes as a Buffer/string) to a control socket and
/// resolves with the reply text (up to its first line feed, or all of it at close).
export function control(socket, words) {
  const bytes = Array.isArray(words)
    ? words.map((w) => w.replaceAll("\n", "\x1e")).join("\x1f") + "\n"
    : words;
  return new Promise((resolve, reject) => {
    const conn = net.createConnection(socket);
    let reply = "";
    conn.setEncoding("utf8");
    conn.on("connect", () => conn.write(bytes));
    conn.on("data", (d) => {
      reply += d;
      if (reply.includes("\n")) {
        conn.destroy();
        resolve(reply);
      }
    });
    conn.on("end", () => resolve(reply));
    conn.on("error", reject);
  });
}

/// `control` with the reply parsed as JSON.
export async function command(socket, words) {
  return JSON.parse(await control(socket, words));
}
