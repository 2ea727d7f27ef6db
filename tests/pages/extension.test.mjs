// The routing extension in Debian's Chromium: the folder the program writes
// (writeExtension), loaded unpacked into a throw-away profile. Against the
// program's own exit runners and gates (exit-harness.mjs), Chromium runs in
// the harness's network namespace, where the pages it opens have names that
// only the exit's side can resolve.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import { chromium } from "playwright-core";
import { exitStatus, freePort, startOther } from "./extension-gate.mjs";
import { chromiumIn, harnessPath, startExit, writeFolder } from "./exit-harness.mjs";
import { screenshot } from "./harness.mjs";

const RED = [220, 38, 38, 255];
const GREEN = [22, 163, 74, 255];
const exitIP = "127.0.0.1"; // what the exit's far side sees inside the namespace
const skip = harnessPath ? false : "TOLM_EXIT_HARNESS is not set (run through ctest)";

// config.json as the program writes it: keys in order, empty ones left out,
// two-space indent, no line end at the end.
function configText(c) {
  const out = { v: 1, mode: c.mode, profile: "Default", profile_name: "测试" };
  if (c.exit_id) out.exit_id = c.exit_id;
  if (c.exit_name) out.exit_name = c.exit_name;
  if (c.port !== undefined) out.port = c.port;
  return JSON.stringify(out, null, 2);
}

// Replaces a file whole, as the program does, so that no read sees half of it.
function replace(file, text) {
  fs.writeFileSync(file + ".tmp", text);
  fs.renameSync(file + ".tmp", file);
}

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Waits for check() to return a truthy value, at most timeout ms.
async function waitFor(what, check, timeout = 10000) {
  const until = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > until) throw new Error(`${what} within ${timeout} ms; last: ${JSON.stringify(last?.message ?? last)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Chromium with the extension folder `ext`, and any extra unpacked
// extensions, in a fresh profile under a throw-away home; inside the network
// namespace `netns` when given.
async function launch(ext, { extra = [], netns } = {}) {
  const home = tempDir("tolm-ext-home-");
  const userData = path.join(home, "user-data");
  const all = [ext, ...extra].join(",");
  const context = await chromium.launchPersistentContext(userData, {
    executablePath: netns ? chromiumIn(netns, home) : "/usr/bin/chromium",
    headless: true,
    args: [
      `--load-extension=${all}`,
      `--disable-extensions-except=${all}`,
      "--disable-gpu",
      "--no-first-run",
      "--disable-quic",
      "--disable-component-update",
      "--disable-sync",
    ],
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"), XDG_CACHE_HOME: path.join(home, ".cache") },
  });
  const ours = (w) => w.url().endsWith("/background.js");
  const firstWorker =
    context.serviceWorkers().find(ours) ?? (await context.waitForEvent("serviceworker", { predicate: ours, timeout: 10000 }));
  const id = new URL(firstWorker.url()).host;
  const worker = () => context.serviceWorkers().find((w) => new URL(w.url()).host === id);
  const b = {
    context,
    popupURL: `chrome-extension://${id}/popup.html`,
    // The badge, the proxy setting and the privacy settings as Chrome has them.
    async state() {
      const w = await waitFor("the extension's worker", worker);
      return w.evaluate(async () => ({
        name: chrome.runtime.getManifest().name,
        text: await chrome.action.getBadgeText({}),
        color: await chrome.action.getBadgeBackgroundColor({}),
        title: await chrome.action.getTitle({}),
        proxy: await chrome.proxy.settings.get({ incognito: false }),
        webrtc: await chrome.privacy.network.webRTCIPHandlingPolicy.get({}),
        prediction: await chrome.privacy.network.networkPredictionEnabled.get({}),
        alarms: await chrome.alarms.getAll(),
      }));
    },
    async waitState(what, pred, timeout) {
      let seen;
      try {
        return await waitFor(what, async () => pred((seen = await b.state())) && seen, timeout);
      } catch (e) {
        e.message += `\nstate: ${JSON.stringify(seen)}`;
        throw e;
      }
    },
    // Asks the worker for a pass the way the popup does; resolves when it
    // ended. A pass already running may have read the old state; this one
    // reads the new.
    async refresh() {
      const page = await context.newPage();
      try {
        await page.goto(b.popupURL);
        assert.equal(await page.evaluate(() => chrome.runtime.sendMessage("refresh")), true);
      } finally {
        await page.close();
      }
    },
    // Passes until the state fits `pred`: a pass that was already running
    // when the world changed is shared by the next request and may show the
    // old state.
    async passUntil(what, pred, timeout) {
      let seen;
      try {
        return await waitFor(what, async () => {
          await b.refresh();
          return pred((seen = await b.state())) && seen;
        }, timeout);
      } catch (e) {
        e.message += `\nstate: ${JSON.stringify(seen)}`;
        throw e;
      }
    },
    async popup() {
      const page = await context.newPage();
      await page.setViewportSize({ width: 300, height: 320 });
      await page.goto(b.popupURL);
      return page;
    },
    async close() {
      await context.close();
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
  return b;
}

function assertPinned(s, port) {
  assert.equal(s.proxy.levelOfControl, "controlled_by_this_extension");
  assert.deepEqual(s.proxy.value, {
    mode: "fixed_servers",
    rules: { singleProxy: { scheme: "socks5", host: "127.0.0.1", port } },
  });
  assert.equal(s.webrtc.value, "disable_non_proxied_udp");
  assert.equal(s.prediction.value, false);
}

function assertRed(s) {
  assert.equal(s.text, "!");
  assert.deepEqual(s.color, RED);
}

async function popupRows(page) {
  return page.evaluate(() => ({
    profile: document.getElementById("profile").textContent,
    exit: document.getElementById("exit").textContent,
    state: document.getElementById("state").textContent,
    ips: document.getElementById("ips").textContent,
    measured: document.getElementById("measured").textContent,
    msg: document.getElementById("msg").textContent,
    msgKind: document.getElementById("msg").className,
    msgShown: getComputedStyle(document.getElementById("msg")).display !== "none",
    dot: document.getElementById("dot").className,
    busy: document.getElementById("recheck").disabled,
  }));
}

// Waits until every row of `want` shows its value (a string, or a pattern).
async function waitPopup(page, want, what) {
  let rows;
  const fits = (v, got) => (v instanceof RegExp ? v.test(got) : v === got);
  try {
    await waitFor(what, async () => {
      rows = await popupRows(page);
      return !rows.busy && Object.entries(want).every(([k, v]) => fits(v, rows[k]));
    }, 20000);
  } catch (e) {
    e.message += `\nrows: ${JSON.stringify(rows)}`;
    throw e;
  }
}

async function keepShot(page, name) {
  const file = await screenshot(page, name);
  console.log(`screenshot: ${file}`);
}

// A page that does not load; Chromium gives up on a refused proxy at once.
async function assertBlocked(page, url) {
  await assert.rejects(page.goto(url, { timeout: 15000 }), /ERR_(SOCKS|PROXY)_CONNECTION_FAILED/);
}

// The harness's exit, Chromium in its namespace, and the clean-up of both.
async function withExit(opts, fn) {
  const root = tempDir("tolm-ext-root-");
  const exit = await startExit(root, opts);
  let b;
  try {
    b = await launch(exit.folder, { netns: exit.netns });
    await fn(exit, b);
  } finally {
    await b?.close();
    await exit.close();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

// A folder written by the program for a gate on `port`, config.json then
// replaced by `config` when given.
async function withFolder(port, config, fn, opts = {}) {
  const root = tempDir("tolm-ext-root-");
  const folder = writeFolder(root, port);
  if (config !== undefined) replace(path.join(folder, "config.json"), config);
  const b = await launch(folder, opts);
  b.folder = folder;
  try {
    await fn(b);
  } finally {
    await b.close();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

const passing = (s) => s.title.includes("走「东京」");

describe("routing extension", { concurrency: true, skip }, () => {
  test("through the program's exit: ok, cut, the program stopped and started, then unbound", async () => {
    await withExit({}, async (exit, b) => {
      const port = exit.ports.e1;
      const s = await b.waitState("the passing exit", passing);
      assert.equal(s.name, "Tolmbay 分流 · 测试");
      assert.equal(s.text, "东");
      assert.deepEqual(s.color, GREEN);
      assert.equal(s.title, `Tolmbay 分流：走「东京」出口 ${exitIP}`);
      assertPinned(s, port);
      assert.deepEqual(
        s.alarms.map((a) => [a.name, a.periodInMinutes]),
        [["tolm-tick", 0.5]],
      );
      assert.ok((await exit.send("status")).hellos.includes("Default@e1"), "the status poll named the profile's folder");

      // Only the exit's side knows this name: a page that loads came through it.
      const page = await b.context.newPage();
      await page.goto(exit.site);
      assert.equal(await page.title(), "exit page");
      assert.ok((await exit.send("status")).site_connections > 0);

      const popup = await b.popup();
      await waitPopup(popup, {
        profile: "测试（Default）",
        exit: "东京",
        state: "正常",
        ips: exitIP,
        measured: exitIP,
        msg: "正常：本用户经「东京」上网。",
        msgKind: "good",
        dot: "good",
      }, "popup for a passing exit");
      await keepShot(popup, "extension-popup-ok.png");

      // The exit's server goes away: its forward drops and the runner retries.
      const cut = await exit.send("cut");
      const down = await b.passUntil("the cut exit", (s) => s.title !== `Tolmbay 分流：走「东京」出口 ${exitIP}`);
      assertRed(down);
      assert.match(down.title, /^Tolmbay 分流：出口「东京」(SSH 连接|正在重新连接).*，已断网$/);
      assertPinned(down, 9);
      await assertBlocked(page, exit.site);
      assert.equal((await exit.send("status")).site_connections, cut.site_connections, "nothing reached the site by another path");

      await popup.click("#recheck");
      await waitPopup(popup, {
        state: "重连中（已断网）",
        ips: "—",
        measured: "打不开（已断网）",
        msg: /^本用户已断网，不会走其它网络。(SSH 连接|正在重新连接)/,
        msgKind: "warn",
        dot: "bad",
      }, "popup for a cut exit");
      await keepShot(popup, "extension-popup-cut.png");

      // The program stops: nothing answers on the port, which anyone may take
      // now, so the proxy goes to port 9 until the gate answers again.
      await exit.send("stop");
      const gone = await b.passUntil("the unreachable title", (s) => s.title.includes("连不上"));
      assertRed(gone);
      assert.equal(gone.title, "Tolmbay 分流：连不上 Tolmbay（出口「东京」），已断网。请打开 Tolmbay");
      assertPinned(gone, 9);
      await assertBlocked(page, exit.site);
      await popup.click("#recheck");
      await waitPopup(popup, {
        state: "Tolmbay 没有运行",
        measured: "打不开（已断网）",
        msg: "本用户已断网，不会走其它网络。打开 Tolmbay 后自动恢复。",
        dot: "bad",
      }, "popup without the program");
      assert.equal((await exit.send("status")).site_connections, cut.site_connections);

      // Started again with its server back: green, and pages load.
      await exit.send("restore");
      assertPinned(await b.passUntil("the exit back", passing), port);
      await page.goto(exit.site);
      assert.equal(await page.title(), "exit page");

      // Unbound in the program: the network goes back to the browser.
      await exit.send("off");
      const off = await b.passUntil("the unbound title", (s) => s.title.includes("已取消分流"));
      assert.equal(off.text, "");
      assert.equal(off.title, "Tolmbay 分流：这个用户已取消分流，可以移除本扩展");
      for (const setting of [off.proxy, off.webrtc, off.prediction]) {
        assert.equal(setting.levelOfControl, "controllable_by_this_extension");
      }
      assert.equal(off.proxy.value.mode, "system");
      await popup.reload();
      await waitPopup(popup, {
        profile: "测试（Default）",
        exit: "不分流",
        state: "—",
        measured: "—",
        msg: "这个用户已在 Tolmbay 里取消分流，网络恢复为浏览器默认（FlClash）。可以移除本扩展。",
        msgKind: "good",
      }, "popup for an unbound profile");
      await keepShot(popup, "extension-popup-off.png");
    });
  });

  test("an exit IP that does not match blocks pages; another exit_id of ours sends traffic to port 9", async () => {
    await withExit({}, async (exit, b) => {
      await b.waitState("the passing exit", passing);
      const page = await b.context.newPage();

      const m = await exit.send("mismatch");
      const s = await b.passUntil("the mismatch", (s) => s.title.includes("不一样"));
      assertRed(s);
      assert.equal(
        s.title,
        `Tolmbay 分流：出口「东京」实际 IP ${exitIP} 和确认过的（203.0.113.0/24）不一样，已断网；5 分钟后重新核对，已断网`,
      );
      assertPinned(s, 9);
      await assertBlocked(page, exit.site);
      assert.equal((await exit.send("status")).site_connections, m.site_connections, "nothing reached the site by another path");
      const popup = await b.popup();
      await waitPopup(popup, {
        state: "出口 IP 不符（已断网）",
        ips: "—",
        measured: "打不开（已断网）",
        msg: /^本用户已断网，不会走其它网络。实际 IP /,
        dot: "bad",
      }, "popup for a mismatch");

      await exit.send("restore");
      await b.passUntil("the exit back", passing);

      // Our program answers the port, but for another exit than config.json names.
      await exit.send("exit-id e9");
      const taken = await b.passUntil("the port taken", (s) => s.title === "端口被其他程序占用，已断网");
      assertRed(taken);
      assertPinned(taken, 9);
    });
  });

  test("config.json rewritten for another exit is followed by the alarm alone", async () => {
    await withExit({ exits: 2 }, async (exit, b) => {
      await b.waitState("the passing exit", passing);
      await exit.send("bind e2");
      const s = await b.waitState("the new exit", (s) => s.title.includes("走「大阪」"), 40000);
      assert.equal(s.text, "大");
      assertPinned(s, exit.ports.e2);
      assert.equal(s.title, `Tolmbay 分流：走「大阪」出口 ${exitIP}`);
      assert.ok((await exit.send("status")).hellos.includes("Default@e2"));
    });
  });

  // The real gate has nothing to add here: the status only has to say "ok".
  test("another extension holding the proxy turns the badge red", async () => {
    const gate = await startOther(JSON.stringify(exitStatus({ exit_id: "e1", name: "东京", state: "ok", ips: [exitIP] })));
    const rival = tempDir("tolm-ext-rival-");
    fs.writeFileSync(
      path.join(rival, "manifest.json"),
      JSON.stringify({ manifest_version: 3, name: "rival", version: "1.0", permissions: ["proxy"], background: { service_worker: "bg.js" } }),
    );
    fs.writeFileSync(path.join(rival, "bg.js"), 'chrome.proxy.settings.set({ value: { mode: "direct" }, scope: "regular" });\n');
    try {
      await withFolder(gate.port, undefined, async (b) => {
        await waitFor("the rival to hold the proxy", async () => {
          await b.refresh();
          return (await b.state()).proxy.levelOfControl === "controlled_by_other_extensions";
        });
        const s = await b.state();
        assertRed(s);
        assert.equal(s.title, "Tolmbay 分流：代理设置被其他扩展或策略接管了，本用户可能没有走出口");
        const popup = await b.popup();
        await waitPopup(popup, {
          state: "正常",
          msg: "代理设置被其他扩展或策略接管了：本用户可能没有走 Tolmbay 出口。请停用其他代理类扩展。",
          dot: "bad",
        }, "popup with a rival extension");
      }, { extra: [rival] });
    } finally {
      await gate.close();
      fs.rmSync(rival, { recursive: true, force: true });
    }
  });

  const others = [
    { name: "another program's JSON", body: JSON.stringify({ app: "other", exit_id: "e1", ok: true }) },
    { name: "another program's web page", body: "<!doctype html><p>hello", type: "text/html" },
  ];
  for (const c of others) {
    test(`a port answered by ${c.name} sends traffic to port 9`, async () => {
      const other = await startOther(c.body, c.type);
      try {
        await withFolder(other.port, undefined, async (b) => {
          const s = await b.waitState("the port taken", (s) => s.title === "端口被其他程序占用，已断网");
          assertPinned(s, 9);
          assertRed(s);
        });
      } finally {
        await other.close();
      }
    });
  }

  const invalid = [
    { name: "port 1024", text: configText({ mode: "proxy", exit_id: "e1", exit_name: "东京", port: 1024 }) },
    { name: "port 65536", text: configText({ mode: "proxy", exit_id: "e1", exit_name: "东京", port: 65536 }) },
    { name: "port as a string", text: configText({ mode: "proxy", exit_id: "e1", exit_name: "东京", port: "30000" }) },
    { name: "port with a fraction", text: configText({ mode: "proxy", exit_id: "e1", exit_name: "东京", port: 30000.5 }) },
    { name: "unknown mode", text: configText({ mode: "socks", exit_id: "e1", exit_name: "东京", port: 30000 }) },
    { name: "not JSON", text: '{"v": 1, "mode": "proxy", "port": 3' },
  ];
  // One browser for every case: before each, a good config.json whose port
  // answers as the gate, so that each case is seen turning the proxy to port 9.
  test("config.json that does not count sends traffic to port 9", async (t) => {
    const gate = await startOther(JSON.stringify(exitStatus({ exit_id: "e1", name: "东京", state: "ok", ips: [exitIP] })));
    try {
      await withFolder(gate.port, undefined, async (b) => {
        const file = path.join(b.folder, "config.json");
        const good = fs.readFileSync(file, "utf8");
        for (const c of invalid) {
          await t.test(c.name, async () => {
            replace(file, good);
            assertPinned(await b.passUntil("the good config", passing), gate.port);
            replace(file, c.text);
            const s = await b.passUntil("the configuration failure", (s) => s.title === "Tolmbay 分流：扩展配置读取失败，已断网。请在 Tolmbay 分流页重新生成扩展");
            assertPinned(s, 9);
            assertRed(s);
          });
        }
      });
    } finally {
      await gate.close();
    }
  });
});
