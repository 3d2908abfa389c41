// The reading and acting tools end to end: the MCP SDK client drives vesk-mcp, which drives
// vesk-host's Chromium, on the fixture pages in pages/page_tools served from 127.0.0.1.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startHost, startPages, command, eventually } from "./lib/host.mjs";
import { connect, text, ok, failed } from "./lib/mcp.mjs";

let host;
let pages;
let client;
let call;

before(async () => {
  pages = await startPages();
  host = await startHost();
  client = await connect({ env: { ...host.env, VESK_AGENT: "ada@page-tools" } });
  call = async (tool, args = {}) => {
    const result = await client.callTool({ name: tool, arguments: args });
    const image = result.content.find((c) => c.type === "image");
    return { text: text(result), isError: Boolean(result.isError), image };
  };
});

after(async () => {
  await client?.close().catch(() => {});
  await host?.stop();
  await pages?.close();
});

// Until this build carries the tools, there is nothing to drive.
async function skipWithoutTools(t) {
  const reply = await call("open", { url: "about:blank" });
  if (reply.text.includes("is not available yet")) {
    t.skip("this build of vesk-mcp lacks the tab or page tools");
    return true;
  }
  const probe = await call("snapshot");
  if (probe.text.includes("is not available yet")) {
    t.skip("this build of vesk-mcp lacks the page tools");
    return true;
  }
  return false;
}

/// Opens a fixture page, waits until it has loaded, and returns its tab id.
async function open(page) {
  const url = pages.url(`/page_tools/${page}`);
  const reply = ok(await call("open", { url }));
  const id = Number(reply.match(/Tab (\d+)/)[1]);
  // A new tab is about:blank, already "complete", until its own address commits.
  await eventually(async () => {
    const state = await call("evaluate", { expression: "document.readyState + ' ' + location.href" });
    return state.text === `complete ${url}`;
  }, { what: `load of ${page}` });
  return id;
}

/// The ref on the outline line that matches `pattern`.
function ref(outline, pattern) {
  const line = outline.split("\n").find((l) => pattern.test(l));
  assert.ok(line, `no line like ${pattern} in:\n${outline}`);
  const match = line.match(/\[ref=(e\d+)\]/);
  assert.ok(match, `no ref on ${line}`);
  return match[1];
}

const where = (id, title, url) => `Tab ${id}: ${title} · ${url}`;

test("scroll and a full-page screenshot of a page 3000 px tall", async (t) => {
  if (await skipWithoutTools(t)) return;
  await open("tall.html");
  const shot = await call("screenshot", { full_page: true });
  assert.equal(shot.isError, false, shot.text);
  assert.equal(jpegSize(Buffer.from(shot.image.data, "base64")).height, 3000);
  const max = 3000 - Number(ok(await call("evaluate", { expression: "innerHeight" })));
  assert.equal(ok(await call("scroll", { direction: "bottom" })), `Scrolled to ${max} of ${max} px.`);
  assert.equal(ok(await call("scroll", { direction: "top" })), `Scrolled to 0 of ${max} px.`);
  assert.match(ok(await call("scroll", { direction: "left" })), /^Scrolled to [1-9]\d* of \d+ px\.$/);
});

test("signs in: fill, tick, select by label and trimmed text, submit with Enter", async (t) => {
  if (await skipWithoutTools(t)) return;
  const id = await open("signin.html");
  const url = pages.url("/page_tools/signin.html");
  const outline = ok(await call("snapshot"));
  assert.ok(outline.startsWith(where(id, "Sign in", url) + "\n"), outline);
  assert.match(outline, /^ {2}- heading "Sign in to Fixture" \[level=1\]$/m);
  assert.match(outline, /- checkbox "Remember me" \[checked=false\] \[ref=e\d+\]/);
  // A closed select lists its options without refs: they are for `select`.
  assert.match(outline, /- combobox "Country" \[expanded=false\] \[ref=e\d+\]/);
  assert.match(outline, /- option "Norway"$/m);

  const email = ref(outline, /textbox "Email"/);
  const remember = ref(outline, /checkbox "Remember me"/);

  assert.equal(ok(await call("fill", { ref: email, text: "ada@example.com" })),
    `Filled. ${where(id, "Sign in", url)}`);
  assert.equal(ok(await call("click", { ref: `@${remember}` })), `Clicked. ${where(id, "Sign in", url)}`);
  assert.match(ok(await call("snapshot")), /- checkbox "Remember me" (\[focused\] )?\[checked\] \[ref=e\d+\]/);
  const again = ok(await call("snapshot", { interactive: true }));
  assert.ok(!/^ /m.test(again.split("\n").slice(1).join("\n")), again);

  assert.equal(ok(await call("select", { ref: ref(again, /combobox "Country"/), values: ["Sweden", "Denmark"] })),
    "Selected Sweden, Denmark.");
  assert.equal(ok(await call("select", { ref: ref(again, /combobox "Country"/), values: ["Kingdom of Sweden"] })),
    "Selected Sweden.");
  // A miss leaves the choice as it was.
  assert.equal(failed(await call("select", { ref: ref(again, /combobox "Country"/), values: ["Atlantis", "x\"y"] })),
    'No option matched ["Atlantis", "x\\"y"]. `snapshot` shows them under the select.');
  assert.equal(ok(await call("evaluate", { expression: "document.querySelector('select').value" })), "se");
  assert.equal(failed(await call("select", { ref: ref(again, /listbox "Fancy picker"/), values: ["red"] })),
    "That isn't a <select>. Click it open, take a `snapshot`, and click the option.");

  const done = ok(await call("fill", { ref: ref(again, /textbox "Password"/), text: "hunter2", submit: true }));
  assert.match(done, /^Filled\. Tab \d+: Welcome · http:\/\/127\.0\.0\.1:\d+\/page_tools\/welcome\.html\?/);
  assert.match(ok(await call("read")), /Signed in as ada@example\.com; remember yes; country se$/);

  assert.equal(failed(await call("click", { ref: "e999" })),
    `No ref e999 in tab ${id}'s last snapshot. Take a new \`snapshot\`.`);

  const shot = await call("screenshot");
  assert.equal(shot.isError, false, shot.text);
  assert.equal(shot.image.mimeType, "image/jpeg");
  assert.equal(Buffer.from(shot.image.data, "base64").subarray(0, 2).toString("hex"), "ffd8");
});

test("a ref whose element was removed gives the element-gone message", async (t) => {
  if (await skipWithoutTools(t)) return;
  await open("signin.html");
  const outline = ok(await call("snapshot"));
  const vanish = ref(outline, /button "Vanish"/);
  ok(await call("click", { ref: vanish }));
  for (const tool of ["click", "fill", "scroll"]) {
    assert.match(failed(await call(tool, { ref: vanish, text: "x" })), /^That element is gone/, tool);
  }
});

test("fills a contenteditable field and empties an input", async (t) => {
  if (await skipWithoutTools(t)) return;
  await open("editor.html");
  const outline = ok(await call("snapshot"));
  ok(await call("fill", { ref: ref(outline, /textbox "Note"/), text: "Fresh words" }));
  assert.equal(ok(await call("evaluate", { expression: "document.getElementById('note').innerText" })),
    "Fresh words");
  ok(await call("fill", { ref: ref(outline, /textbox "Title"/), text: "" }));
  assert.equal(ok(await call("evaluate", { expression: "document.getElementById('title').value" })), "");
  assert.equal(ok(await call("press", { key: "Shift+a" })).split(". ")[0], "Pressed Shift+a");
  assert.equal(ok(await call("evaluate", { expression: "document.getElementById('title').value" })), "A");
  assert.equal(failed(await call("press", { key: "Hyper+a" })),
    "Unknown key Hyper+a. Try Enter, Tab, Escape, ArrowDown, a letter, or Meta+a.");
});

// `fill` looks at what it typed into: an element that takes no typing is refused before
// anything changes, with the tool that fits, and a field that refused the text says so.
test("fill refuses what is not a text field and says when a field refused the text", async (t) => {
  if (await skipWithoutTools(t)) return;
  await open("fields.html");
  const outline = ok(await call("snapshot"));
  const state = async () => ok(await call("evaluate", { expression:
    "JSON.stringify(['agree', 'fruit', 'code', 'age', 'pin', 'name', 'about'].map((id) => " +
    "{ const e = document.getElementById(id); return e.type === 'checkbox' ? e.checked : e.value; })" +
    ".concat([document.getElementById('notes').innerText, location.hash]))" }));
  const untouched = await state();
  const cases = [
    [/button "Go"/, "x", (r) => `${r} is a button (use \`click\`), not a text field. Nothing was filled.`],
    [/link "Next page"/, "x", (r) => `${r} is a link (use \`click\`), not a text field. Nothing was filled.`],
    [/checkbox "Agree"/, "x", (r) => `${r} is a checkbox (tick it with \`click\`), not a text field. Nothing was filled.`],
    [/combobox "Fruit"/, "Banana", (r) => `${r} is a select: choose its option with \`select\`. Nothing was filled.`],
    [/textbox "Code"/, "AB-2", (r) => `${r} is read-only: it takes no text. Nothing was filled.`],
    [/spinbutton "Age"/, "abc", (r) => `The number field ${r} refused the text; it is empty. Check what it takes with \`snapshot\`.`],
  ];
  for (const [line, text, expected] of cases) {
    const r = ref(outline, line);
    assert.equal(failed(await call("fill", { ref: r, text })), expected(r));
  }
  assert.equal(await state(), untouched);
  // What a field takes of the text is shown when it differs; the other fields take it all.
  assert.match(ok(await call("fill", { ref: ref(outline, /textbox "Pin"/), text: "997" })),
    /^Filled\. The field shows "99"\. Tab \d+: Fields · /);
  ok(await call("fill", { ref: ref(outline, /spinbutton "Age"/), text: "42" }));
  ok(await call("fill", { ref: ref(outline, /textbox "Name"/), text: "Ada" }));
  ok(await call("fill", { ref: ref(outline, /textbox "About"/), text: "Line one" }));
  ok(await call("fill", { ref: ref(outline, /textbox "Notes"/), text: "Jotted" }));
  assert.equal(await state(), JSON.stringify([false, "Apple", "XY-1", "42", "99", "Ada", "Line one", "Jotted", ""]));
});

// Once its own popup is in front, the opener is hidden and draws no frames: a click there
// must not wait for one (it took 5 s a click).
test("clicks on a page hidden behind its popup are as quick as before", async (t) => {
  if (await skipWithoutTools(t)) return;
  const id = await open("popup_counter.html");
  const outline = ok(await call("snapshot"));
  const button = ref(outline, /button "Add one"/);
  ok(await call("click", { ref: button }));
  ok(await call("click", { ref: ref(outline, /link "Open a popup"/) }));
  await eventually(async () =>
    ok(await call("evaluate", { tab: id, expression: "document.visibilityState" })) === "hidden",
  { what: "the opener hidden behind its popup" });
  for (let n = 2; n <= 4; n++) {
    const started = performance.now();
    ok(await call("click", { tab: id, ref: button }));
    const ms = performance.now() - started;
    assert.ok(ms < 2500, `click ${n} took ${Math.round(ms)} ms`);
    assert.equal(ok(await call("evaluate", { tab: id, expression: "count.textContent" })), String(n));
  }
});

test("alert, confirm and prompt opened by a click, answered with dialog", async (t) => {
  if (await skipWithoutTools(t)) return;
  const id = await open("dialogs.html");
  const url = pages.url("/page_tools/dialogs.html");
  const outline = ok(await call("snapshot"));
  const note = (what) => `\nThe page has a dialog open (${what}). Answer it with \`dialog\`.`;

  assert.equal(ok(await call("click", { ref: ref(outline, /button "Alert"/) })),
    `Clicked. Tab ${id}${note("alert: Saved!")}`);
  // Keys and clicks would be dropped behind the dialog; nothing is sent.
  assert.match(failed(await call("press", { key: "Enter" })), /dialog open \(alert: Saved!\).*`dialog`/);
  assert.match(failed(await call("click", { ref: ref(outline, /button "Confirm"/) })), /dialog open/);
  assert.equal(ok(await call("dialog", { accept: true })), `Answered. ${where(id, "Dialogs", url)}`);
  assert.equal(ok(await call("evaluate", { expression: "out.textContent" })), "alert closed");

  ok(await call("click", { ref: ref(outline, /button "Confirm"/) }));
  assert.equal(ok(await call("dialog", {})), `Answered. ${where(id, "Dialogs", url)}`);
  assert.equal(ok(await call("evaluate", { expression: "out.textContent" })), "confirm false");

  assert.match(ok(await call("click", { ref: ref(outline, /button "Prompt"/) })), /prompt: Your name\?/);
  ok(await call("dialog", { accept: true, text: "Ada" }));
  assert.equal(ok(await call("evaluate", { expression: "out.textContent" })), "prompt Ada");
  assert.match(failed(await call("dialog", { accept: true })), /No dialog is showing/);
});

test("frames: same-site refs continue the numbering and work; another site's gets a note", async (t) => {
  if (await skipWithoutTools(t)) return;
  await open("frames.html");
  const other = "- frame \"localhost\" (another site's frame; use `screenshot` to see it)";
  // The other site's frame is a target of its own, which may be listed a moment later; the
  // same site's frame loads on its own time too.
  let outline;
  for (const deadline = Date.now() + 30000; ; await new Promise((r) => setTimeout(r, 100))) {
    outline = ok(await call("snapshot"));
    const lines = outline.split("\n");
    if ((lines.includes(other) && lines.some((l) => /^ {2}.*button "Inner button"/.test(l))) ||
      Date.now() >= deadline) break;
  }
  const lines = outline.split("\n");
  const frameLine = lines.findIndex((l) => l === '- frame "127.0.0.1":');
  assert.ok(frameLine > 0, outline);
  assert.ok(lines.includes(other), outline);
  const outer = Number(ref(outline, /button "Outer button"/).slice(1));
  const inner = ref(outline, /^ {2}.*button "Inner button"/);
  assert.ok(Number(inner.slice(1)) > outer, outline);
  assert.match(ok(await call("click", { ref: inner })), /^Clicked\./);
  assert.match(ok(await call("snapshot")), /button "Inner clicked"/);
});

test("navigate: an address that does not resolve, words, back", async (t) => {
  if (await skipWithoutTools(t)) return;
  const id = await open("welcome.html");
  const editor = pages.url("/page_tools/editor.html");
  assert.equal(ok(await call("navigate", { url: editor })), where(id, "Editor", editor));
  assert.match(ok(await call("navigate", { url: "back" })), new RegExp(`^Tab ${id}: Welcome · `));
  assert.match(ok(await call("navigate", { url: "forward" })), new RegExp(`^Tab ${id}: Editor · `));
  assert.match(ok(await call("navigate", { url: "reload" })), new RegExp(`^Tab ${id}: Editor · `));
  assert.match(failed(await call("navigate", { url: "nowhere.invalid" })),
    /^Couldn't load https:\/\/nowhere\.invalid: net::ERR_NAME_NOT_RESOLVED$/);
  // Words are searched for as words: "+", "&" and "=" are encoded, not read as syntax.
  for (const [words, query] of [["c++ tutorial", "c%2B%2B%20tutorial"], ["a&b=c", "a%26b%3Dc"]]) {
    const reply = await call("navigate", { url: words });
    const address = `https://www.google.com/search?q=${query}`;
    if (reply.isError) assert.ok(reply.text.startsWith(`Couldn't load ${address}: `), reply.text);
    else assert.ok(reply.text.includes(address), reply.text);
  }
});

test("wait for text that appears later, and time out on text that never does", async (t) => {
  if (await skipWithoutTools(t)) return;
  const id = await open("delayed.html");
  const url = pages.url("/page_tools/delayed.html");
  assert.equal(ok(await call("wait", { text: "Results are ready", timeout_ms: 30000 })),
    `Found "Results are ready". ${where(id, "Delayed", url)}`);
  assert.equal(ok(await call("wait", { gone: "Loading" })), `"Loading" is gone. ${where(id, "Delayed", url)}`);
  const started = Date.now();
  assert.equal(failed(await call("wait", { text: "never", timeout_ms: 1500 })),
    `Timed out after 1 s. ${where(id, "Delayed", url)}`);
  assert.ok(Date.now() - started >= 1400);
});

test("evaluate answers values, the ones JSON can't carry, and throws", async (t) => {
  if (await skipWithoutTools(t)) return;
  await open("welcome.html");
  const cases = [
    ["1+1", "2"],
    ["({b: 1, a: {d: 'x/y', c: [true, null]}})", '{"a":{"c":[true,null],"d":"x\\/y"},"b":1}'],
    ["undefined", "undefined"],
    ["null", "undefined"],
    ["'plain'", "plain"],
    ["true", "1"],
    ["0.1 + 0.2", "0.30000000000000004"],
    ["NaN", "NaN"],
    ["-Infinity", "-Infinity"],
    ["-0", "-0"],
    ["10n ** 20n", "100000000000000000000n"],
    ["Promise.resolve(7)", "7"],
  ];
  for (const [expression, expected] of cases) {
    assert.equal(ok(await call("evaluate", { expression })), expected, expression);
  }
  assert.match(failed(await call("evaluate", { expression: "throw new Error('boom')" })), /^Error: boom/);
  assert.equal(failed(await call("evaluate", { expression: "throw 'bare'" })), "Uncaught");
});

test("snapshot and read cut at max_chars, a negative one counting as 0", async (t) => {
  if (await skipWithoutTools(t)) return;
  const id = await open("welcome.html");
  const url = pages.url("/page_tools/welcome.html");
  const note = "\n\u2026 cut at 0 characters. Use `interactive: true`, `read`, or a larger `max_chars`.";
  assert.equal(ok(await call("snapshot", { max_chars: 0 })), `${where(id, "Welcome", url)}\n${note}`);
  assert.equal(ok(await call("snapshot", { max_chars: -5 })), `${where(id, "Welcome", url)}\n${note}`);
  assert.equal(ok(await call("read", { max_chars: 7 })),
    `${where(id, "Welcome", url)}\nWelcome\n\u2026 cut at 7 characters.`);
  for (const max_chars of [1e300, "12", null, [], { a: 1 }, -1e20, 2 ** 63]) {
    assert.equal((await call("snapshot", { max_chars })).isError, false, String(max_chars));
  }
  ok(await call("navigate", { url: "about:blank" }));
  assert.equal(ok(await call("snapshot")),
    `Tab ${id}: (no title) · about:blank\n(the page has no accessible content yet; try \`wait\` or \`screenshot\`)`);
});

/// Width and height from a JPEG's start-of-frame marker.
function jpegSize(bytes) {
  let at = 2;
  while (at < bytes.length) {
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xc3) {
      return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
    }
    at += 2 + length;
  }
  return {};
}
