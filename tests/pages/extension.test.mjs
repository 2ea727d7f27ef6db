// The routing extension in Debian's Chromium: loaded unpacked into a
// throw-away profile, pointed by its config.json at a loopback gate.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, test } from "node:test";
import { chromium } from "playwright-core";
import { exitStatus, freePort, startGate, startOther, startSite } from "./extension-gate.mjs";
import { screenshot } from "./harness.mjs";

const extSource = path.resolve(import.meta.dirname, "../../chromeext");
const extFiles = ["manifest.json", "background.js", "popup.html", "popup.js"];
const RED = [220, 38, 38, 255];
const GREEN = [22, 163, 74, 255];
const siteName = "exit-only.test";
const exitIPs = ["203.0.113.7", "2001:db8::7"];

// config.json as the program writes it: keys in order, empty ones left out,
// two-space indent, no line end at the end.
function configText(c) {
  const out = { v: 1, mode: c.mode, profile: c.profile ?? "Default", profile_name: c.profile_name ?? "测试" };
  if (c.exit_id) out.exit_id = c.exit_id;
  if (c.exit_name) out.exit_name = c.exit_name;
  if (c.port) out.port = c.port;
  if (c.ip_url) out.ip_url = c.ip_url;
  return JSON.stringify(out, null, 2);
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

// Chromium with the extension, and any extra unpacked extensions, loaded
// into a fresh profile under a throw-away home.
async function launch(config, { extra = [] } = {}) {
  const home = tempDir("tolm-ext-home-");
  const userData = path.join(home, "user-data");
  const ext = path.join(home, "extension");
  fs.mkdirSync(ext);
  for (const f of extFiles) fs.copyFileSync(path.join(extSource, f), path.join(ext, f));
  const writeConfig = (text) => {
    fs.writeFileSync(path.join(ext, "config.json.tmp"), text);
    fs.renameSync(path.join(ext, "config.json.tmp"), path.join(ext, "config.json"));
  };
  writeConfig(typeof config === "string" ? config : configText(config));
  const all = [ext, ...extra].join(",");
  const context = await chromium.launchPersistentContext(userData, {
    executablePath: "/usr/bin/chromium",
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
  const ours = (w) => w.url().endsWith("/background.js") && fs.existsSync(ext);
  const firstWorker =
    context.serviceWorkers().find(ours) ?? (await context.waitForEvent("serviceworker", { predicate: ours, timeout: 10000 }));
  const id = new URL(firstWorker.url()).host;
  const worker = () => context.serviceWorkers().find((w) => new URL(w.url()).host === id);
  const b = {
    context,
    id,
    writeConfig: (c) => writeConfig(configText(c)),
    popupURL: `chrome-extension://${id}/popup.html`,
    // The badge, the proxy setting and the privacy settings as Chrome has them.
    async state() {
      const w = await waitFor("the extension's worker", worker);
      return w.evaluate(async () => ({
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
    // Asks the worker for a pass the way the popup does; resolves when it ended.
    async refresh() {
      const page = await context.newPage();
      try {
        await page.goto(b.popupURL);
        assert.equal(await page.evaluate(() => chrome.runtime.sendMessage("refresh")), true);
      } finally {
        await page.close();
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

async function waitPopup(page, want, what) {
  let rows;
  try {
    await waitFor(what, async () => {
      rows = await popupRows(page);
      return !rows.busy && Object.entries(want).every(([k, v]) => rows[k] === v);
    }, 20000);
  } catch (e) {
    e.message += `\nrows: ${JSON.stringify(rows)}`;
    throw e;
  }
}

const okStatus = (port, fields = {}) =>
  exitStatus({ exit_id: "e1", name: "东京", host: "tokyo", port, state: "ok", ips: exitIPs, ...fields });

describe("routing extension", { concurrency: true }, () => {
  test("passing exit loads pages through the gate; a cut exit blocks them", async () => {
    const site = await startSite(exitIPs[0]);
    const gate = await startGate({ status: null, names: { [siteName]: site.port }, passing: true });
    gate.status = okStatus(gate.port);
    const b = await launch({
      mode: "proxy", exit_id: "e1", exit_name: "东京", port: gate.port, ip_url: `http://${siteName}:${site.port}/ip`,
    });
    try {
      const s = await b.waitState("the passing exit", (s) => s.title.includes("走「东京」"));
      assert.equal(s.text, "东");
      assert.deepEqual(s.color, GREEN);
      assert.equal(s.title, "Tolmbay 分流：走「东京」出口 203.0.113.7 / 2001:db8::7");
      assertPinned(s, gate.port);
      assert.deepEqual(
        s.alarms.map((a) => [a.name, a.periodInMinutes]),
        [["tolm-tick", 0.5]],
      );
      assert.ok(gate.hellos.includes("Default"), "the status poll names the profile's folder");

      const page = await b.context.newPage();
      await page.goto(`http://${siteName}:${site.port}/`);
      assert.equal(await page.title(), "exit page");
      assert.ok(gate.relayed.includes(`${siteName}:${site.port}`), "the host name went to the exit unresolved");

      const popup = await b.popup();
      await waitPopup(popup, {
        profile: "测试（Default）",
        exit: "东京",
        state: "正常",
        ips: "203.0.113.7\n2001:db8::7",
        measured: "203.0.113.7",
        msg: "正常：本用户经「东京」上网。",
        msgKind: "good",
        dot: "good",
      }, "popup for a passing exit");
      await screenshot(popup, "extension-popup-ok.png");

      // The exit goes down: the gate refuses SOCKS but still answers the status.
      gate.cut();
      gate.status = exitStatus({ exit_id: "e1", name: "东京", port: gate.port, state: "retry", msg: "正在重连" });
      const before = site.connections;
      // A pass already running may have read the old status; the next one counts.
      await b.refresh();
      const down = await b.waitState("the cut exit", (s) => s.title.includes("正在重连"));
      assert.equal(down.text, "!");
      assert.deepEqual(down.color, RED);
      assert.equal(down.title, "Tolmbay 分流：出口「东京」正在重连，已断网");
      assertPinned(down, gate.port);
      await assert.rejects(page.goto(`http://${siteName}:${site.port}/`, { timeout: 15000 }));
      assert.ok(gate.socksRefused > 0, "the page went to the gate");
      assert.equal(site.connections, before, "nothing reached the target by another path");

      await popup.click("#recheck");
      await waitPopup(popup, {
        state: "重连中（已断网）",
        ips: "—",
        measured: "打不开（已断网）",
        msg: "本用户已断网，不会走其它网络。正在重连",
        msgKind: "warn",
        dot: "bad",
      }, "popup for a cut exit");
      await screenshot(popup, "extension-popup-cut.png");
    } finally {
      await b.close();
      await gate.close();
      await site.close();
    }
  });

  test("nothing on the gate port keeps the proxy on it", async () => {
    const port = await freePort();
    const b = await launch({ mode: "proxy", exit_id: "e1", exit_name: "东京", port });
    try {
      const s = await b.waitState("the unreachable title", (s) => s.title.includes("连不上"));
      assert.equal(s.text, "!");
      assert.deepEqual(s.color, RED);
      assert.equal(s.title, "Tolmbay 分流：连不上 Tolmbay（出口「东京」），已断网。请打开 Tolmbay");
      assertPinned(s, port);
      const popup = await b.popup();
      await waitPopup(popup, {
        state: "Tolmbay 没有运行",
        measured: "打不开（已断网）",
        msg: "本用户已断网，不会走其它网络。打开 Tolmbay 后自动恢复。",
        dot: "bad",
      }, "popup without the program");
    } finally {
      await b.close();
    }
  });

  const others = [
    { name: "our program, another exit", body: (port) => JSON.stringify(okStatus(port, { exit_id: "e2" })) },
    { name: "another program's JSON", body: () => JSON.stringify({ app: "other", exit_id: "e1", ok: true }) },
    { name: "another program's web page", body: () => "<!doctype html><p>hello", type: "text/html" },
  ];
  for (const c of others) {
    test(`a port answered by ${c.name} sends traffic to port 9`, async () => {
      const port = await freePort();
      const other = await startOther(c.body(port), c.type);
      const b = await launch({ mode: "proxy", exit_id: "e1", exit_name: "东京", port: other.port });
      try {
        const s = await b.waitState("the port taken", (s) => s.title === "端口被其他程序占用，已断网");
        assertPinned(s, 9);
        assert.equal(s.text, "!");
        assert.deepEqual(s.color, RED);
      } finally {
        await b.close();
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
  for (const c of invalid) {
    test(`config.json with ${c.name} counts as none: port 9`, async () => {
      const b = await launch(c.text);
      try {
        const s = await b.waitState("the configuration failure", (s) => s.title === "Tolmbay 分流：扩展配置读取失败，已断网。请在 Tolmbay 分流页重新生成扩展");
        assertPinned(s, 9);
        assert.equal(s.text, "!");
        assert.deepEqual(s.color, RED);
      } finally {
        await b.close();
      }
    });
  }

  test('mode "off" hands the network back and leaves no badge', async () => {
    const gate = await startGate({ status: null, passing: true });
    gate.status = okStatus(gate.port);
    const b = await launch({ mode: "proxy", exit_id: "e1", exit_name: "东京", port: gate.port });
    try {
      await b.waitState("the passing exit", (s) => s.title.includes("走「东京」"));
      b.writeConfig({ mode: "off", profile_name: "" });
      await b.refresh();
      const s = await b.waitState("the unbound title", (s) => s.title.includes("已取消分流"));
      assert.equal(s.text, "");
      assert.equal(s.title, "Tolmbay 分流：这个用户已取消分流，可以移除本扩展");
      for (const setting of [s.proxy, s.webrtc, s.prediction]) {
        assert.equal(setting.levelOfControl, "controllable_by_this_extension");
      }
      assert.equal(s.proxy.value.mode, "system");

      const popup = await b.popup();
      await waitPopup(popup, {
        profile: "Default",
        exit: "不分流",
        state: "—",
        measured: "—",
        msg: "这个用户已在 Tolmbay 里取消分流，网络恢复为浏览器默认（FlClash）。可以移除本扩展。",
        msgKind: "good",
      }, "popup for an unbound profile");
      await screenshot(popup, "extension-popup-off.png");
    } finally {
      await b.close();
      await gate.close();
    }
  });

  test("another extension holding the proxy turns the badge red", async () => {
    const gate = await startGate({ status: null, passing: true });
    gate.status = okStatus(gate.port);
    const rival = tempDir("tolm-ext-rival-");
    fs.writeFileSync(
      path.join(rival, "manifest.json"),
      JSON.stringify({ manifest_version: 3, name: "rival", version: "1.0", permissions: ["proxy"], background: { service_worker: "bg.js" } }),
    );
    fs.writeFileSync(path.join(rival, "bg.js"), 'chrome.proxy.settings.set({ value: { mode: "direct" }, scope: "regular" });\n');
    const b = await launch({ mode: "proxy", exit_id: "e1", exit_name: "东京", port: gate.port }, { extra: [rival] });
    try {
      await waitFor("the rival to hold the proxy", async () => {
        await b.refresh();
        return (await b.state()).proxy.levelOfControl === "controlled_by_other_extensions";
      });
      const s = await b.state();
      assert.equal(s.text, "!");
      assert.deepEqual(s.color, RED);
      assert.equal(s.title, "Tolmbay 分流：代理设置被其他扩展或策略接管了，本用户可能没有走出口");
      const popup = await b.popup();
      await waitPopup(popup, {
        state: "正常",
        msg: "代理设置被其他扩展或策略接管了：本用户可能没有走 Tolmbay 出口。请停用其他代理类扩展。",
        dot: "bad",
      }, "popup with a rival extension");
    } finally {
      await b.close();
      await gate.close();
      fs.rmSync(rival, { recursive: true, force: true });
    }
  });

  test("a rewritten config.json is followed by the alarm alone", async () => {
    const a = await startGate({ status: null, passing: true });
    a.status = okStatus(a.port);
    const o = await startGate({ status: null, passing: true });
    o.status = okStatus(o.port, { exit_id: "e2", name: "大阪", ips: ["198.51.100.9"] });
    const b = await launch({ mode: "proxy", exit_id: "e1", exit_name: "东京", port: a.port });
    try {
      await b.waitState("the passing exit", (s) => s.title.includes("走「东京」"));
      b.writeConfig({ mode: "proxy", exit_id: "e2", exit_name: "大阪", port: o.port });
      const s = await b.waitState("the new exit", (s) => s.title.includes("走「大阪」"), 40000);
      assert.equal(s.text, "大");
      assertPinned(s, o.port);
      assert.equal(s.title, "Tolmbay 分流：走「大阪」出口 198.51.100.9");
      assert.ok(o.hellos.includes("Default"));
    } finally {
      await b.close();
      await a.close();
      await o.close();
    }
  });
});
