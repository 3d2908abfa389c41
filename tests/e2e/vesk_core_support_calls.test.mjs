// `vesk-core call` on the browser-support types: every form of request, the key file on a
// real folder, extensions read from the fixture folders, and cookies as Chromium gave them.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const bin = path.join(process.env.VESK_BIN ?? path.resolve("../../build/debug/bin"), "vesk-core");
const source = process.env.VESK_SOURCE_DIR ?? path.resolve("../..");
const testdata = path.join(source, "core/support/testdata");

const folders = [];
after(() => {
  for (const made of folders) fs.rmSync(made, { recursive: true, force: true });
});

function call(...requests) {
  const input = requests.map((request) => JSON.stringify(request)).join("\n") + "\n";
  const result = spawnSync(bin, ["call"], { encoding: "utf8", input, timeout: 30000 });
  assert.equal(result.status, 0);
  assert.equal(result.stderr, "");
  return result.stdout.trimEnd().split("\n").map((line) => JSON.parse(line));
}

test("vault requests, and the key file saved privately on a real folder", () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-core-vault-"));
  folders.push(root);
  const file = path.join(root, "new", "key.json");
  fs.mkdirSync(path.dirname(file));
  fs.writeFileSync(file, "old", { mode: 0o644 });
  const answers = call(
    { call: "VaultImage.attachArguments", image: "/v/Vault.sparsebundle", mountPoint: "/Volumes/Vault" },
    { call: "VaultImage.detachArguments", mountPoint: "/Volumes/Vault", force: false },
    { call: "VaultImage.stdin", password: "pé" },
    { call: "VaultImage.stdin", password: "ab\u0000cd" },
    { call: "VaultLock.idle", lastActivity: 100, now: 699 },
    { call: "VaultLock.idle", lastActivity: 100, now: 700 },
    { call: "VaultKeyFile.save", path: file, key: "AAEC", peer: "/w==" },
    { call: "VaultKeyFile.load", path: file },
    { call: "VaultKeyFile.decode", json: '{"version": 2, "key": "AAEC", "peer": "/w=="}' },
    { call: "VaultKeyFile.encoded", key: "AAE", peer: "/w==" },
  );
  assert.deepEqual(answers.slice(0, 6), [
    ["attach", "-stdinpass", "-nobrowse", "-noautoopen", "-owners", "on", "-mountpoint",
      "/Volumes/Vault", "-quiet", "/v/Vault.sparsebundle"],
    ["detach", "/Volumes/Vault", "-quiet"],
    "70c3a900",
    null,
    false,
    true,
  ]);
  assert.equal(answers[6], true);
  assert.equal(fs.statSync(file).mode & 0o777, 0o600);
  assert.deepEqual(answers[7], { version: 1, key: "AAEC", peer: "/w==" });
  assert.equal(answers[8], null);
  assert.match(answers[9].error, /Base64/);
});

test("extensions from their folders, their buttons and pins", () => {
  const extensions = path.join(testdata, "extensions");
  const [one, two, missing, order, pins, icon, text] = call(
    { call: "ExtensionInfo", folder: path.join(extensions, "keyed_one") },
    { call: "ExtensionInfo", folder: path.join(extensions, "keyed_two") },
    { call: "ExtensionInfo", folder: path.join(extensions, "none") },
    { call: "ExtensionInfo.toolbarOrder", pinned: ["c"],
      extensions: [{ id: "b", name: "beta", hasAction: true }, { id: "a", name: "Alpha", hasAction: true },
        { id: "c", name: "Zed", hasAction: true }, { id: "d", name: "Quiet", hasAction: false }] },
    { call: "ExtensionInfo.pinning", id: "a", pinned: true, at: -3, in: ["b", "a"] },
    { call: "ExtensionInfo.icon", value: { 16: "a.png", 32: "b.png" } },
    { call: "ExtensionInfo.localize", text: "__MSG_Title__", messages: { title: "Hi" } },
  );
  assert.equal(one.id, "hjbjmlilcoaajikmfffojknbdiemcdkh");
  assert.equal(two.id, one.id);
  assert.equal(one.path, path.join(extensions, "keyed_one"));
  assert.deepEqual(Object.keys(one), ["id", "name", "path", "iconPath", "hasAction"]);
  assert.equal(missing, null);
  assert.deepEqual(order.map((info) => info.id), ["c", "a", "b"]);
  assert.deepEqual(pins, ["a", "b"]);
  assert.equal(icon, "b.png");
  assert.equal(text, "Hi");
});

test("cookies, link text and the peek", () => {
  const cookies = JSON.parse(fs.readFileSync(path.join(testdata, "cookies/storage_get_cookies.json"), "utf8"));
  const [unknown, known, one, status, none, markdown, opens, keeps, tone, luminance, color, nan] = call(
    { call: "CookieCopy.cookies", cookies, partitionsKnown: false },
    { call: "CookieCopy.cookies", cookies, partitionsKnown: true },
    { call: "CookieCopy.properties", cookie: { name: "s", value: "v", domain: "x.test", expires: 5, sameSite: "Strict" } },
    { call: "LinkStatus", url: " https://user@WWW.Example.com/a#b " },
    { call: "LinkStatus", url: " \u2003" },
    { call: "markdownLink", title: " ", url: "https://x.test/" },
    { call: "PeekEdge.opens", from: { x: 50, y: 10 }, to: { x: -30, y: 10 }, window: { x: 0, y: 0, width: 800, height: 600 } },
    { call: "PeekEdge.keeps", point: { x: 100, y: 10 }, window: { x: 0, y: 0, width: 800, height: 600 }, sidebarWidth: 240 },
    { call: "PeekTone.choose", colors: [], contrast: 4.5 },
    { call: "PeekTone.RGB.luminance", self: { r: 1, g: 1, b: 1 } },
    { call: "CSSColor", computed: "rgba(0, 128, 255, 0.5)" },
    { call: "CSSColor", computed: "rgb(1e999, 0, 0)" },
  );
  const names = (list) => list.map((cookie) => cookie.name);
  assert.ok(names(known).length >= names(unknown).length);
  for (const name of names(unknown)) assert.ok(names(known).includes(name));
  assert.deepEqual(Object.keys(unknown[0]),
    ["name", "value", "domain", "path", "secure", "httpOnly", "expires", "sameSite"]);
  assert.equal(unknown.find((cookie) => cookie.name === "sess").expires, null);
  assert.equal(one.sameSite, "Strict");
  assert.equal(one.expires, 5);
  assert.deepEqual(status, { lead: "", host: "Example.com", rest: "/a#b" });
  assert.equal(none, null);
  assert.equal(markdown, "<https://x.test/>");
  assert.deepEqual(opens, { x: 1, y: 10 });
  assert.equal(keeps, true);
  assert.deepEqual(tone, { darkText: false, tint: 0, color: { r: 0, g: 0, b: 0 } });
  assert.equal(luminance, 1);
  assert.deepEqual(color, { red: 0, green: 128 / 255, blue: 1, alpha: 0.5 });
  assert.equal(nan, null);
});
