// `vesk-core session` on real files and `vesk-core call` on the session, closed-tab, switcher
// and sidebar values: the store keeps a damaged session aside and writes it back repaired.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const bin = path.join(process.env.VESK_BIN ?? path.resolve("../../build/debug/bin"), "vesk-core");
const source = process.env.VESK_SOURCE_DIR ?? path.resolve("../..");
const testdata = path.join(source, "core/model/testdata/session");

const folders = [];
function folder() {
  folders.push(fs.mkdtempSync(path.join(os.tmpdir(), "vesk-core-session-")));
  return folders.at(-1);
}
after(() => {
  for (const made of folders) fs.rmSync(made, { recursive: true, force: true });
});

function run(args, input) {
  const result = spawnSync(bin, args, { encoding: "utf8", input, timeout: 30000 });
  return { status: result.status, out: result.stdout, err: result.stderr };
}

// One answer per request, in order; a string is sent as it is (JavaScript numbers cannot hold
// every 64-bit integer).
function call(...requests) {
  const input =
    requests
      .map((request) => (typeof request === "string" ? request : JSON.stringify(request)))
      .join("\n") + "\n";
  const result = run(["call"], input);
  assert.equal(result.status, 0);
  assert.equal(result.err, "");
  const lines = result.out.split("\n").filter((line) => line !== "");
  assert.equal(lines.length, requests.length);
  return lines.map((line) => JSON.parse(line));
}

test("a damaged session is kept aside and written back repaired", () => {
  const file = path.join(folder(), "session.json");
  fs.copyFileSync(path.join(testdata, "focus_untagged_rows_count_for_shown_space.json"), file);
  const original = fs.readFileSync(file, "utf8");

  const first = run(["session", file]);
  assert.equal(first.status, 0);
  const kept = fs.readdirSync(path.dirname(file)).filter((name) => name !== "session.json");
  assert.equal(kept.length, 1);
  assert.match(kept[0], /^session\.json\.unreadable-\d+$/);
  assert.equal(fs.readFileSync(path.join(path.dirname(file), kept[0]), "utf8"), original);
  assert.equal(first.err, `[vesk] ${file} didn't load in full (kept as ${kept[0]}): parts of it didn't load\n`);

  const written = fs.readFileSync(file, "utf8");
  assert.equal(first.out, written + "\n");
  assert.equal(
    written,
    '{"version":2,"windows":[{"tabs":[{"url":"https:\\/\\/a.example\\/"},' +
      '{"url":"https:\\/\\/c.example\\/","space":"s1"},{"url":"https:\\/\\/d.example\\/"}],' +
      '"active":2,"space":"s2","spaceFocus":{"s1":{"today":0},"s2":{"pinned":"p1","today":1}}}]}',
  );

  // Now whole: read silently, nothing more kept, the same bytes.
  const second = run(["session", file]);
  assert.deepEqual([second.status, second.err, second.out], [0, "", written + "\n"]);
  assert.equal(fs.readdirSync(path.dirname(file)).length, 2);
});

test("a missing session file is written with no windows", () => {
  const file = path.join(folder(), "new", "session.json");
  const result = run(["session", file]);
  assert.deepEqual([result.status, result.err], [0, ""]);
  assert.equal(fs.readFileSync(file, "utf8"), '{"version":2,"windows":[]}');
});

test("closed tabs and the tab switcher through their operations", () => {
  const tab = (url, more = {}) => ({ url, title: url.toUpperCase(), index: 0, ...more });
  const record = (url, id) => ({
    url, title: url.toUpperCase(), favicon: null, index: 0, favoriteId: null, pinnedId: null,
    space: null, id,
  });
  const [closed, huge, switcher, single, emptied] = call(
    {
      call: "ClosedTabs",
      items: [tab("a", { id: 3 })],
      ops: [["pushAll", [tab("x"), tab("y"), tab("z")]], ["pop"], ["take", 0], ["takeId", 3],
        ["take", -1], ["newestFirst"], ["isEmpty"]],
    },
    '{"call": "ClosedTabs", "items": [{"url": "a", "title": "A", "index": 0, ' +
      '"id": 9223372036854775807}, {"url": "b", "title": "B", "index": 0, "id": 2}]}',
    { call: "TabSwitcher", recent: [1, 2, 3], order: [3, 1, 4, 2], step: -1,
      ops: [["selectedId"], ["move", -5], ["selectedId"], ["select", 1], ["remove", 1]] },
    { call: "TabSwitcher", recent: [5], order: [5], step: 1, ops: [["move", 1]] },
    { call: "TabSwitcher", recent: [1], order: [1, 2], step: 0,
      ops: [["remove", 1], ["remove", 2], ["move", 3], ["selectedId"]] },
  );
  assert.deepEqual(closed.results, [
    [record("x", 6), record("y", 5), record("z", 4)],
    record("x", 6), record("y", 5), record("a", 3), null, [record("z", 4)], false,
  ]);
  assert.deepEqual(closed.state, { items: [record("z", 4)], nextId: 7 });
  assert.deepEqual(huge.state.items.map((one) => one.id), [3, 2]);
  assert.equal(huge.state.nextId, 4);

  assert.deepEqual(switcher.results, [4, null, 1, null, true]);
  assert.deepEqual(switcher.state, { ids: [3, 2, 4], selected: 2 });
  assert.deepEqual(single, { results: [], state: null });
  assert.deepEqual(emptied.results, [false, false, null, null]);
  assert.deepEqual(emptied.state, { ids: [], selected: 0 });
});

test("swipes, transitions and space memory through their operations", () => {
  const [last, first, transition, memory] = call(
    { call: "SpaceSwipe", index: 2, count: 3,
      ops: [["move", [-4, 5]], ["move", [-76, 0]], ["target", -80], ["offset"], ["end"]] },
    { call: "SpaceSwipe", index: 0, count: 3, ops: [["move", [-80, 0]], ["end"]] },
    { call: "SpaceTransition",
      ops: [["start", "s1"], ["start", "s2"], ["finish", 1], ["heading", "home"], ["finish", 2],
        ["start", "s3"], ["cancel"], ["finish", 3], ["heading", "home"]] },
    { call: "SpaceMemory",
      ops: [["leave", ["a", "t1"]], ["leave", ["b", "t1"]], ["returning", ["a", ["t2"], ["t9", "t2"]]],
        ["forget", "t1"], ["showing", "a"]] },
  );
  assert.deepEqual(last, {
    results: [false, true, null, -20, null],
    state: { index: 2, count: 3, dx: -80, dy: 5, axis: "horizontal" },
  });
  assert.deepEqual(first.results, [true, 1]);
  assert.deepEqual(transition, {
    results: [1, 2, false, "s2", true, 3, null, false, "home"],
    state: { pending: null },
  });
  assert.deepEqual(memory, { results: [null, null, "t2", null, null], state: { last: {} } });
});

test("drop spots and the sliding page", () => {
  const rows = [{ minY: 0, maxY: 20, skipped: false }, { minY: 20, maxY: 60, skipped: false },
    { minY: 60, maxY: 80, skipped: true }];
  const cell = (minX, skipped = false) => ({ minX, minY: 0, maxX: minX + 40, maxY: 40, skipped });
  const answers = call(
    { call: "SidebarDrop.section", y: 44, rows: [], divider: { minY: 40, maxY: 50 } },
    { call: "SidebarDrop.section", y: 46,
      rows: [{ section: "pinned", minY: 0, maxY: 40 }, { section: "today", minY: 50, maxY: 70 }] },
    { call: "SidebarDrop.index", y: 100, frames: rows },
    { call: "SidebarDrop.pinnedSpot", y: 40, frames: rows, folders: [1, 9] },
    { call: "SidebarDrop.pinnedSpot", y: 22, frames: rows, folders: [1] },
    { call: "SidebarDrop.gridSpot", x: 46, y: 10, frames: [cell(0), cell(50)], margin: 8 },
    { call: "SidebarDrop.gridSpot", x: 200, y: 10, frames: [cell(0, true)], margin: 8 },
    { call: "SidebarSlide.pageLeavesRoom", pinned: true, sliding: true },
    { call: "SidebarSlide.sidebarX", shown: 0.25, width: 240 },
    { call: "SidebarSlide.pageFrame", in: { x: 0, y: 0, width: 1000, height: 800 },
      leavesRoom: false, fullScreen: true, sidebarWidth: 240, gutter: 8 },
    { call: "SidebarSlide.frame", from: { x: 0, y: 0, width: 100, height: 200 },
      to: { x: 100, y: 50, width: 300, height: 0 }, shown: 0.5 },
  );
  assert.deepEqual(answers, [
    "pinned", "today", 2, { index: 1, into: true }, { index: 1, into: false },
    { index: 1, after: false }, null, false, -180,
    { x: 0, y: 0, width: 1000, height: 800 }, { x: 50, y: 25, width: 200, height: 100 },
  ]);
});

test("window rules", () => {
  const spaces = [
    { id: "s1", name: "Work", profile: "qel", color: "blue" },
    { id: "s2", name: "Home", profile: "personal", color: "green" },
  ];
  const [shown, owner, nobody, tabSpace, sections, closed, archived] = call(
    { call: "SavedWindow.shownSpace", self: { space: "gone", profile: "qel", tabs: [] }, in: spaces },
    { call: "SavedWindow.tabOwner", self: { profile: "personal" }, in: spaces },
    { call: "SavedWindow.tabOwner", self: {}, in: [] },
    { call: "SavedWindow.space", of: { url: "u" }, window: "w", in: spaces },
    { call: "SavedWindow.restoredSections", window: "w", owner: { p1: "w" },
      self: { tabs: [{ url: "t" }], pinned: [{ url: "a", pinnedId: "p1" }, { url: "b", pinnedId: "p1" }] } },
    { call: "SavedWindow.closedTabs", window: "w",
      self: { closed: [{ url: "c", title: "C", index: 4 }, { url: "bad" }] } },
    { call: "Session.reopenedFromArchive",
      self: { windows: [{ tabs: [{ url: "a", fromArchive: "z" }], pinned: [{ url: "b", fromArchive: "y" }] }] } },
  );
  assert.deepEqual(shown, spaces[0]);
  assert.equal(owner, "s2");
  assert.equal(nobody, "personal");
  assert.equal(tabSpace, "w");
  const row = (url, pinnedId, space) => ({
    url, title: null, favicon: null, agent: null, lastViewed: null, pinnedId, fromArchive: null,
    agentTabId: null, caption: null, handover: null, unseen: null, task: null, space,
  });
  assert.deepEqual(sections, {
    pinned: [row("a", "p1", "w")],
    today: [row("t", null, null), row("b", null, "w")],
  });
  assert.deepEqual(closed, [
    { url: "c", title: "C", favicon: null, index: 4, favoriteId: null, pinnedId: null, space: "w", id: null },
  ]);
  assert.deepEqual(archived, ["y", "z"]);
});

test("bad requests get an error and the tool goes on", () => {
  const input = [
    "not json",
    "[1]",
    '{"call": 7}',
    '{"call": "Nope"}',
    '{"call": "TabSwitcher", "recent": "x", "order": [], "step": 0}',
    '{"call": "TabSwitcher", "recent": [1, 2], "order": [1, 2], "step": 2.5}',
    '{"call": "ClosedTabs", "ops": [["fly"]]}',
    '{"call": "ClosedTabs", "ops": [["take", -9223372036854775808], ["push", {"url": "u"}]]}',
    '{"call": "SpaceSwipe", "index": 0, "count": 3, "ops": [["move", [1]]]}',
    '{"call": "SidebarDrop.index", "y": "low", "frames": []}',
    "[".repeat(100000),
    '{"call": "SidebarSlide.sidebarX", "shown": 1, "width": 240}',
  ].join("\n");
  const result = run(["call"], input + "\n");
  assert.equal(result.status, 0);
  const answers = result.out.trimEnd().split("\n").map((line) => JSON.parse(line));
  assert.equal(answers.length, 12);
  for (const answer of answers.slice(0, 11)) {
    assert.equal(typeof answer.error, "string", JSON.stringify(answer));
  }
  assert.equal(answers[11], 0);
});
