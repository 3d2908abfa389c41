// `vesk-core` on a real legacy folder: the move to spaces, its backups and log lines, and the
// undo lines' words and the clocks from outside.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const bin = path.join(process.env.VESK_BIN ?? path.resolve("../../build/debug/bin"), "vesk-core");
const source = process.env.VESK_SOURCE_DIR ?? path.resolve("../..");
const fixtures = path.join(source, "core/model/testdata/migration");

const folders = [];
function legacyFolder() {
  folders.push(fs.mkdtempSync(path.join(os.tmpdir(), "vesk-move-")));
  const folder = folders.at(-1);
  fs.cpSync(path.join(fixtures, "legacy"), folder, { recursive: true });
  return folder;
}
after(() => {
  for (const made of folders) fs.rmSync(made, { recursive: true, force: true });
});

function run(...args) {
  const result = spawnSync(bin, args, { encoding: "utf8", timeout: 30000 });
  return { status: result.status, out: result.stdout, err: result.stderr };
}

function today() {
  const now = new Date();
  const pad = (n) => String(n).padStart(2, "0");
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

const oldFiles = ["favorites.json", "pinned.json", "session.json"];
const contents = (folder) =>
  Object.fromEntries(
    oldFiles.map((name) => [name, fs.readFileSync(path.join(folder, name), "utf8")]),
  );

test("a legacy folder moves to spaces, backed up and logged", () => {
  const folder = legacyFolder();
  const before = contents(folder);
  const moved = run("move", folder, "--arc", path.join(fixtures, "arc/StorableSidebar.json"));
  assert.equal(moved.status, 0);
  const date = today();
  const backups = oldFiles.map((name) => `${name}.pre-spaces-${date}`);
  // The report's fields, in their order.
  assert.equal(
    moved.out,
    JSON.stringify({
      pinnedRows: 5,
      favorites: 3,
      favoritesCopied: 1,
      unreadable: [],
      backups: ["pinned.json", "favorites.json", "session.json"].map(
        (name) => `${name}.pre-spaces-${date}`,
      ),
      held: false,
    }) + "\n",
  );
  assert.equal(
    moved.err,
    "[vesk] moved to spaces: 5 pinned rows, 3 favorites (1 copied to a second space)\n",
  );
  assert.deepEqual(fs.readdirSync(folder).sort(), [...oldFiles, ...backups, "spaces.json"].sort());
  assert.deepEqual(contents(folder), before);
  for (const name of oldFiles) {
    const backup = path.join(folder, `${name}.pre-spaces-${date}`);
    assert.equal(fs.readFileSync(backup, "utf8"), before[name]);
  }

  const spaces = JSON.parse(fs.readFileSync(path.join(folder, "spaces.json"), "utf8"));
  assert.deepEqual(
    spaces.spaces.map((space) => [space.id, space.name, space.color, space.pinned.length]),
    [
      ["personal", "Personal", "blue", 3],
      ["qel", "QEL", "purple", 1],
      ["work", "Work", "gray", 1],
    ],
  );
  assert.deepEqual(
    spaces.spaces.map((space) => space.favorites.map((favorite) => favorite.id)),
    [["f1", "f9"], ["f10", "f2"], []],
  );
  assert.equal(fs.statSync(path.join(folder, "spaces.json")).mode & 0o777, 0o600);

  // Once moved, the next start opens "spaces.json" and reports nothing.
  const again = run("move", folder);
  assert.equal(again.status, 0);
  assert.equal(again.out, "null\n");
  assert.equal(again.err, "");
});

test("an Arc sidebar Vesk cannot read holds the move with nothing written", () => {
  const folder = legacyFolder();
  const before = contents(folder);
  const held = run("move", folder, "--arc", path.join(fixtures, "arc_odd/StorableSidebar.json"));
  assert.equal(held.status, 0);
  const report = JSON.parse(held.out);
  assert.equal(report.held, true);
  assert.deepEqual(report.unreadable, ["StorableSidebar.json"]);
  assert.equal(
    held.err,
    "[vesk] holding the move to spaces: Arc's sidebar isn't one Vesk can read, so no " +
      "favorite's space is known; nothing is written this run\n",
  );
  assert.equal(fs.existsSync(path.join(folder, "spaces.json")), false);
  assert.deepEqual(contents(folder), before);

  // The next start tries again from the same files, with the next backup names.
  const arc = path.join(fixtures, "arc_odd/StorableSidebar.json");
  const again = JSON.parse(run("move", folder, "--arc", arc).out);
  assert.equal(again.backups[0], `pinned.json.pre-spaces-${today()}-2`);
  assert.equal(fs.existsSync(path.join(folder, "spaces.json")), false);
});

test("quoted words come back from words", () => {
  const words = ["it's", "", "-x", "--name", "two words", "back\\slash", "tab\there", "café", "p3"];
  const quoted = run("quote", ...words);
  assert.equal(quoted.status, 0);
  assert.equal(
    quoted.out,
    "'it'\\''s' '' '-x' '--name' 'two words' 'back\\slash' 'tab\there' 'café' p3\n",
  );
  const back = run("words", quoted.out.slice(0, -1));
  assert.equal(back.status, 0);
  assert.deepEqual(JSON.parse(back.out), words);
});

test("clock gives a checkpoint of this boot", () => {
  const checkpoint = JSON.parse(run("clock").out);
  assert.deepEqual(Object.keys(checkpoint), ["wall", "mono", "boot"]);
  assert.ok(Math.abs(checkpoint.wall - Date.now()) < 5000);
  const uptime = Number(fs.readFileSync("/proc/uptime", "utf8").split(" ")[0]) * 1000;
  assert.ok(Math.abs(checkpoint.mono - uptime) < 5000);
  assert.equal(checkpoint.boot, fs.readFileSync("/proc/sys/kernel/random/boot_id", "utf8").trim());
});

test("usage errors exit 2", () => {
  assert.equal(run("move").status, 2);
  assert.equal(run("move", "/tmp", "--arc").status, 2);
  assert.equal(run("move", "/tmp", "--other", "x").status, 2);
  assert.equal(run("words").status, 2);
});

test("a sidebar of 20,000 top-apps pairs sharing one list moves at once", () => {
  // Every pair's container holds the same list of 20,000 tabs: walked once per profile, not
  // once per pair (which took minutes).
  const pairs = 20000;
  const items = [];
  const ids = [];
  const tabs = [];
  for (let i = 0; i < pairs; i++) {
    const topApps = { _0: i % 2 ? { default: true } : { custom: { _0: { directoryBasename: "Profile 1" } } } };
    items.push({ id: `TA${i}`, childrenIds: ["L"], data: { itemContainer: { containerType: { topApps } } } });
    items.push({ id: `T${i}`, data: { tab: { savedURL: `https://site${i}.example.com/` } } });
    tabs.push(`T${i}`);
    ids.push(topApps._0, `TA${i}`);
  }
  items.push({ id: "L", childrenIds: tabs, data: { list: {} } });
  const folder = legacyFolder();
  const arc = path.join(folder, "StorableSidebar.json");
  fs.writeFileSync(arc, JSON.stringify({ sidebar: { containers: [{ items, topAppsContainerIDs: ids }] } }));
  const moved = run("move", folder, "--arc", arc);
  assert.equal(moved.status, 0, moved.err);
  assert.equal(JSON.parse(moved.out).held, false);
});
