// The split page under test: snapshots built from small records, the page
// opened with the fake program behind it and time under the test's control,
// and helpers that drive the page's polling and asynchronous jobs.
import assert from "node:assert/strict";
import { FakeProgram, launchBrowser, splitBindings, splitPage, startServer } from "./harness.mjs";

export const flagHost = "https://flagcdn.com/";

export function profile(dir, over = {}) {
  return {
    dir,
    name: "",
    chrome_name: dir,
    account: "",
    email: "",
    exit: "",
    state: "none",
    ext: "missing",
    ext_others: [],
    ext_alive: false,
    ext_folder: `tolm-${dir.toLowerCase().replace(/ /g, "-")}`,
    ext_dir: `C:\\Users\\me\\AppData\\Local\\TolmVPS\\chrome-ext\\tolm-${dir.toLowerCase().replace(/ /g, "-")}`,
    ...over,
  };
}

export function exit(id, over = {}) {
  return {
    id,
    name: `出口 ${id}`,
    host: "tokyo",
    port: 18401,
    enabled: true,
    state: "ok",
    msg: "",
    hint: "",
    ips: ["203.0.113.10"],
    expect: ["203.0.113.10"],
    cc: "JP",
    place: "东京",
    landing: "",
    landing_name: "",
    users: [],
    ...over,
  };
}

export function line(host, over = {}) {
  return { host, name: host, cc: "JP", place: "东京", online: "yes", ip: "203.0.113.10", ...over };
}

export function landing(id, over = {}) {
  return { id, name: `住宅 ${id}`, addr: "198.51.100.7:1080", cc: "US", place: "洛杉矶", ips: ["198.51.100.7"], checked: 0, used: [], ...over };
}

export function snapshot(over = {}) {
  return {
    exits: [],
    landings: [],
    profiles: [],
    profiles_err: "",
    order: null,
    browsers: [],
    lines: [],
    lines_src: "panel",
    site: "",
    autostart: false,
    cfg_err: "",
    chrome_err: "",
    ssh_err: "",
    now: 1767160000,
    ...over,
  };
}

// A small flag per country code, so no test reaches the network; the code
// "XX" fails to load.
function flagSVG(cc) {
  const hue = ((cc.charCodeAt(0) * 31 + cc.charCodeAt(1) * 17) % 360 + 360) % 360;
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 30 20"><rect width="30" height="20" fill="hsl(${hue},62%,48%)"/>` +
    `<rect y="7" width="30" height="6" fill="#fff"/><circle cx="15" cy="10" r="3" fill="hsl(${(hue + 180) % 360},70%,45%)"/></svg>`;
}

export function setup() {
  const env = { chrome: null, server: null };
  env.start = async () => {
    env.chrome = await launchBrowser();
    env.server = await startServer();
  };
  env.stop = async () => {
    await env.server?.close();
    await env.chrome?.close();
  };
  return env;
}

// Opens the split page. The snapshot answer is `view.snap` at the time of each
// read (or a function's answer), so a test changes what the next read sees by
// assigning it. Jobs started with tolmSplitAsync are answered by the test.
export async function openSplit(t, env, opt = {}) {
  const {
    snap = snapshot(),
    data = { platform: "windows", nav: true, add: false, record: true, theme: "dark", site: "", version: "1.7.0" },
    answers = {},
    colorScheme = "dark",
    viewport = { width: 1280, height: 860 },
    addServer = "",
    init,
  } = opt;
  const context = await env.chrome.browser.newContext({ colorScheme, viewport });
  t.after(() => context.close());
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (url.startsWith(env.server.origin)) return route.continue();
    const m = url.startsWith(flagHost) && /\/([a-z]{2})\.svg$/.exec(url);
    if (m && m[1] !== "xx") return route.fulfill({ status: 200, contentType: "image/svg+xml", body: flagSVG(m[1].toUpperCase()) });
    return route.fulfill({ status: 404, body: "" });
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  const view = { page, snap, jobs: [] };
  const fake = await FakeProgram.attach(page, splitBindings, {
    tolmSplitState: () => (typeof view.snap === "function" ? view.snap() : view.snap),
    tolmSplitAsync: "",
    tolmSplitUse: { id: "", error: "" },
    tolmSplitUnbind: "",
    tolmSplitRename: "",
    tolmSplitOrder: "",
    tolmSplitSetExit: "",
    tolmSplitDeleteExit: "",
    tolmSplitDeleteLanding: "",
    tolmSplitDeleteBrowser: "",
    tolmSplitSaveBrowser: "",
    tolmSplitStopBrowser: "",
    tolmSplitFolder: "",
    tolmSplitAutostart: "",
    tolmServerSteps: [],
    ...answers,
  });
  view.fake = fake;
  if (init) await page.addInitScript(init);
  await page.goto(env.server.put(splitPage(data, addServer), "split.html"));
  await fake.waitFor("tolmSplitState");
  t.after(() => {
    assert.deepEqual(errors, [], "the page threw");
    assert.deepEqual(fake.bad, [], "a binding was called with wrong arguments");
  });
  return view;
}

// Waits until fn (run in the page) returns something truthy, and returns it.
export async function until(page, fn, arg) {
  const h = await page.waitForFunction(fn, arg, { timeout: 5000, polling: 25 });
  return h.jsonValue();
}

// Lets the 2-second timer fire once and waits for the read it starts.
export async function tick(view) {
  const n = view.fake.callsOf("tolmSplitState").length;
  await view.page.clock.runFor(2000);
  await view.fake.waitFor("tolmSplitState", { count: n + 1 });
  await view.fake.flush(view.page);
  await view.page.evaluate(() => new Promise((r) => queueMicrotask(r)));
}

// The job calls of an operation, in order.
export function jobs(view, op) {
  return view.fake.callsOf("tolmSplitAsync").filter((c) => c.args[1] === op);
}

// Waits for the count-th job of an operation and returns { token, arg }.
export async function job(view, op, count = 1) {
  const deadline = Date.now() + 5000;
  for (;;) {
    const seen = jobs(view, op);
    if (seen.length >= count) return { token: seen[count - 1].args[0], arg: seen[count - 1].args[2] };
    if (Date.now() > deadline) throw new Error(`no job ${op} #${count}`);
    await view.fake.waitFor("tolmSplitAsync", { count: view.fake.callsOf("tolmSplitAsync").length + 1, timeout: deadline - Date.now() });
  }
}

// Answers a job the way the program does.
export async function answer(view, token, result) {
  await view.page.evaluate(([t, r]) => window.__splitDone && window.__splitDone(t, r), [token, result]);
}

export const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));
export const dialogTitle = (page) => page.evaluate(() => (document.getElementById("layer").hidden ? null : document.getElementById("dlg-title").textContent));
export const toasts = (page) => texts(page, "#toasts .toast");
export const card = (dir) => `.card[data-dir="${dir}"]`;
