// `vesk-core` on real files: the spaces store opens, repairs and keeps aside what it finds.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const bin = path.join(process.env.VESK_BIN ?? path.resolve("../../build/debug/bin"), "vesk-core");
const source = process.env.VESK_SOURCE_DIR ?? path.resolve("../..");
const testdata = path.join(source, "core/model/testdata");

const folders = [];
function folder() {
  folders.push(fs.mkdtempSync(path.join(os.tmpdir(), "vesk-core-")));
  return folders.at(-1);
}
after(() => {
  for (const made of folders) fs.rmSync(made, { recursive: true, force: true });
});

function run(...args) {
  const result = spawnSync(bin, args, { encoding: "utf8", timeout: 30000 });
  return { status: result.status, out: result.stdout, err: result.stderr };
}

function spacesFile(fixture) {
  const file = path.join(folder(), "spaces.json");
  if (fixture !== undefined) fs.copyFileSync(path.join(testdata, fixture), file);
  return file;
}

const asides = (file) =>
  fs.readdirSync(path.dirname(file)).filter((name) => name.startsWith("spaces.json.unreadable-"));

test("a damaged file is kept aside once and replaced", () => {
  const file = spacesFile();
  fs.writeFileSync(file, '{"spaces": [', { mode: 0o640 });
  const first = run("spaces", file);
  assert.equal(first.status, 0);
  const kept = asides(file);
  assert.equal(kept.length, 1);
  assert.match(kept[0], /^spaces\.json\.unreadable-\d+$/);
  assert.equal(fs.readFileSync(path.join(path.dirname(file), kept[0]), "utf8"), '{"spaces": [');
  assert.equal(
    first.err,
    `[vesk] ${file} didn't load in full (kept as ${kept[0]}): the data isn't valid JSON\n`,
  );
  // The built-in spaces, written over the damaged file.
  const written = fs.readFileSync(file, "utf8");
  assert.equal(first.out, written + "\n");
  assert.deepEqual(
    JSON.parse(written).spaces.map((space) => [space.id, space.name, space.color]),
    [
      ["personal", "Personal", "blue"],
      ["qel", "QEL", "purple"],
    ],
  );
  assert.equal(fs.statSync(file).mode & 0o777, 0o640);

  const second = run("spaces", file);
  assert.equal(second.status, 0);
  assert.equal(second.err, "");
  assert.equal(asides(file).length, 1);
});

test("a missing file gets the built-in spaces in a new private file, silently", () => {
  const file = path.join(folder(), "new", "spaces.json");
  const result = run("spaces", file);
  assert.equal(result.status, 0);
  assert.equal(result.err, "");
  assert.equal(result.out, fs.readFileSync(file, "utf8") + "\n");
  assert.equal(fs.statSync(file).mode & 0o777, 0o600);
  assert.deepEqual(asides(file), []);
});

test("a partly read file is kept aside, and the part that read is saved", () => {
  const file = spacesFile("spaces_clean.json");
  const text = fs.readFileSync(file, "utf8").replace('"title":"Mail"', '"title":7');
  fs.writeFileSync(file, text);
  const result = run("spaces", file);
  assert.equal(result.status, 0);
  assert.match(result.err, /didn't load in full \(kept as spaces\.json\.unreadable-\d+\): parts of it didn't load\n$/);
  assert.equal(asides(file).length, 1);
  assert.ok(!fs.readFileSync(file, "utf8").includes('"p3"'));
  assert.equal(run("spaces", file).err, "");
  assert.equal(asides(file).length, 1);
});

test("duplicate pinned ids are repaired and saved", () => {
  const file = spacesFile("spaces_duplicate_p4.json");
  const result = run("spaces", file);
  assert.equal(result.status, 0);
  assert.equal(result.err, "");
  const saved = JSON.parse(fs.readFileSync(file, "utf8"));
  assert.equal(saved.nextId, 6);
  const ids = Object.fromEntries(saved.spaces.map((space) => [space.id, space.pinned.map((item) => item.id)]));
  assert.deepEqual(ids, { s2: ["p5"], s1: ["p4", "p1", "p2"] });
  assert.equal(result.out, fs.readFileSync(file, "utf8") + "\n");
});

test("a clean file is not rewritten", () => {
  const file = spacesFile("spaces_clean.json");
  const before = fs.statSync(file);
  const bytes = fs.readFileSync(file, "utf8");
  const result = run("spaces", file);
  assert.equal(result.status, 0);
  assert.equal(result.err, "");
  assert.equal(result.out, bytes);
  assert.equal(fs.readFileSync(file, "utf8"), bytes);
  assert.equal(fs.statSync(file).mtimeMs, before.mtimeMs);
  assert.deepEqual(asides(file), []);
});

test("rows draw the pinned tree, collapsed folders hidden unless shown", () => {
  const file = spacesFile("spaces_clean.json");
  assert.deepEqual(run("rows", file, "s1"), { status: 0, out: "p1\np3\n", err: "" });
  assert.equal(run("rows", file, "s1", "p2").out, "p1\n  p2\np3\n");
  assert.equal(run("rows", file, "nowhere").out, "");
});

test("pick finds a space by number, id or name", () => {
  const file = spacesFile("spaces_clean.json");
  const cases = [
    ["2", "s2\n", 0],
    [" qel ", "s2\n", 0],
    ["s1", "s1\n", 0],
    ["0", "", 1],
    ["nobody", "", 1],
  ];
  for (const [query, out, status] of cases) {
    const result = run("pick", file, query);
    assert.deepEqual([result.out, result.status], [out, status], query);
  }
});

test("usage errors exit 2", () => {
  for (const args of [[], ["spaces"], ["pick", "f"], ["rows", "f"], ["nope", "f"], ["spaces", "a", "b"]]) {
    const result = run(...args);
    assert.equal(result.status, 2, args.join(" "));
    assert.equal(result.out, "");
    assert.match(result.err, /usage:/);
  }
});

test("a FIFO or a device in place of the file is neither read nor waited on nor replaced", () => {
  const fifo = spacesFile();
  spawnSync("mkfifo", [fifo]);
  for (const [verb, file] of [["spaces", fifo], ["session", fifo], ["spaces", "/dev/zero"], ["session", "/dev/zero"]]) {
    const started = Date.now();
    const result = spawnSync(bin, [verb, file], { encoding: "utf8", timeout: 10000 });
    assert.equal(result.signal, null, `${verb} ${file} finished`);
    assert.ok(Date.now() - started < 10000);
    assert.match(result.stderr, /is not a regular file, so Vesk neither reads it nor writes over it/);
    assert.equal(asides(fifo).length, 0);
  }
  assert.ok(fs.lstatSync(fifo).isFIFO());
});
