// The panel's views in Chromium, against the real stand-in panel watching a
// real sshd (views_harness): every view in both themes shows what the panel
// measured, with screenshots; the terminal runs ssh on a real pseudo-terminal;
// and a console socket without a session is refused.
//
// The pages run under the desktop's own script over the fake program's raw
// bindings, as they do in the desktop's window.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { after, before, describe, test } from "node:test";
import { FakeProgram, desktopBindings, desktopScript } from "../../pages/harness.mjs";
import { chromiumIn } from "../../pages/exit-harness.mjs";

const { chromium } = createRequire(path.resolve(import.meta.dirname, "../../pages/package.json"))("playwright-core");

const harnessPath = process.env.TOLM_VIEWS_HARNESS;
const shotsDir = process.env.TOLM_VIEWS_SHOTS || path.join(os.tmpdir(), "tolm-panel-views");
const skip = harnessPath ? false : "TOLM_VIEWS_HARNESS is not set (run through ctest)";

// The harness: one JSON line when ready, one per command after.
async function startHarness(root) {
  const child = spawn(harnessPath, ["--root", root], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const next = async (what) => {
    const { value, done } = await lines.next();
    if (done) throw new Error("the views harness ended before answering " + what);
    const j = JSON.parse(value);
    if (j.error !== undefined) throw new Error(`views harness (${what}): ${j.error}`);
    return j;
  };
  const info = await next("start");
  return {
    ...info,
    send: (cmd) => (child.stdin.write(cmd + "\n"), next(cmd)),
    async close() {
      if (child.exitCode !== null) return;
      const ended = new Promise((r) => child.once("exit", r));
      child.stdin.end("quit\n");
      const t = setTimeout(() => child.kill("SIGKILL"), 30000);
      await ended;
      clearTimeout(t);
    },
  };
}

// Waits until fn() is true, polling; for states the page reaches on its own time.
async function eventually(fn, what, bound = 30000) {
  const until = Date.now() + bound;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > until) throw new Error("not in time: " + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

describe("panel views", { skip, timeout: 280000 }, () => {
  let root, harness, browser;
  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), "tolm-views-"));
    harness = await startHarness(path.join(root, "panel"));
    const home = path.join(root, "home");
    fs.mkdirSync(home);
    browser = await chromium.launch({
      executablePath: chromiumIn(harness.netns, root),
      headless: true,
      args: ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
      env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"), XDG_CACHE_HOME: path.join(home, ".cache") },
    });
    fs.mkdirSync(shotsDir, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    await harness?.close();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  });

  // A page of the panel as the desktop shows it: the desktop script over the
  // fake program, whose desktop key logs the page in.
  async function openPanel(t, theme, answers = {}) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    t.after(() => context.close());
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    t.after(() => assert.deepEqual(errors, [], "the page threw"));
    const fake = await FakeProgram.attach(page, desktopBindings, {
      tolmDesktopKey: harness.key,
      tolmSSHHosts: {
        hosts: [
          { alias: harness.alias, hostname: "127.0.0.1", port: 22, user: "tolm" },
          { alias: "tolm-extra", hostname: "198.51.100.7", port: 2222, user: "root" },
        ],
        config: "/home/tolm/.ssh/config",
      },
      ...answers,
    });
    await page.addInitScript({ content: desktopScript("", theme) });
    return { page, fake, context };
  }
  async function visit(page, address) {
    await page.goto(harness.url + address);
    await page.waitForFunction(() => document.body.dataset.ready === "1");
  }
  const shot = (page, name) => page.screenshot({ path: path.join(shotsDir, name + ".png"), fullPage: true });

  for (const theme of ["dark", "light"]) {
    test(`every view shows the panel's data (${theme})`, async (t) => {
      const { page, fake } = await openPanel(t, theme);
      await visit(page, "/");
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);

      // 概览: the live server online with figures and its small chart; the
      // gone one offline with the reason.
      const live = page.locator(`#ov-cards .card[data-alias="${harness.alias}"]`);
      await live.locator(".spark canvas").waitFor();
      assert.match(await live.innerText(), /东京一号[\s\S]*在线/);
      assert.match(await live.innerText(), /CPU\s+\d+(\.\d)? %/);
      assert.match(await live.innerText(), /运行时间\s+\d+ (分钟|小时|天)/);
      const gone = page.locator(`#ov-cards .card[data-alias="${harness.gone}"]`);
      assert.match(await gone.innerText(), /旧服务器[\s\S]*离线/);
      assert.ok((await gone.locator(".why").innerText()).length > 0, "the reason it is offline");
      assert.match(await page.locator("#ov-summary").innerText(), /在线 [1-9]/);
      await shot(page, `overview-${theme}`);

      // 服务器: the list, then the live server's detail with its charts in
      // every range.
      await visit(page, "/admin#servers");
      const row = page.locator(`#srv-rows tr[data-alias="${harness.alias}"]`);
      assert.match(await row.innerText(), /东京一号\s+tolm-sshd\s+在线/);
      await shot(page, `servers-${theme}`);
      await row.click();
      await page.locator("#detail-cpu canvas").waitFor();
      assert.match(await page.locator("#srv-info").innerText(), /内核\s+Linux /);
      for (const range of ["24h", "7d", "1h"]) {
        await page.click(`#srv-range button[data-range="${range}"]`);
        await page.locator("#detail-net canvas").waitFor();
        assert.equal(await page.locator("#srv-charts canvas").count(), 6, range);
      }
      await shot(page, `server-detail-${theme}`);
      await page.click("#srv-back");

      // Adding goes to the desktop's dialog.
      await page.click("#add-server");
      await fake.waitFor("tolmOpenAddServer");

      // 延迟: a line and a row per server with readings.
      await visit(page, "/admin#ping");
      await page.locator("#ping-chart canvas").waitFor();
      assert.match(await page.locator("#ping-rows").innerText(), /东京一号\s+\d+(\.\d)? ms/);
      await shot(page, `ping-${theme}`);

      // 告警: the harness's rules and the gone server's alert.
      await visit(page, "/admin#alerts");
      await eventually(async () => (await page.locator("#event-rows tr").count()) > 0, "alert history");
      assert.match(await page.locator("#rule-rows").innerText(), /服务器离线\s+1 分钟/);
      assert.match(await page.locator("#rule-rows").innerText(), /CPU 使用率超过 95%\s+5 分钟/);
      assert.match(await page.locator("#event-rows").innerText(), /旧服务器/);
      await shot(page, `alerts-${theme}`);

      // 设置: the stored interval.
      await visit(page, "/admin#settings");
      await eventually(async () => (await page.inputValue("#set-interval")) === "2", "interval");
      assert.equal(await page.locator("#set-theme button.on").getAttribute("data-theme"), theme);
      await shot(page, `settings-${theme}`);

      // 终端, before connecting.
      await visit(page, "/admin#console");
      assert.equal(await page.inputValue("#con-server"), harness.alias);
      await shot(page, `console-${theme}`);
    });
  }

  test("rules, imports, removal and settings change what the panel keeps", async (t) => {
    const { page, fake } = await openPanel(t, "dark");
    await visit(page, "/admin#alerts");
    await page.selectOption("#rule-kind", "disk");
    await page.fill("#rule-th", "97");
    await page.fill("#rule-min", "10");
    await page.click("#rule-form button[type=submit]");
    const added = page.locator("#rule-rows tr", { hasText: "磁盘使用率超过 97%" });
    await added.waitFor();
    await added.locator("button").click();
    await added.waitFor({ state: "detached" });

    // 导入 SSH 主机 through the desktop's SSH configuration.
    await visit(page, "/admin#servers");
    await page.click("#import-ssh");
    await fake.waitFor("tolmSSHHosts");
    const dialog = page.locator("#dialog-body");
    assert.match(await dialog.locator("tr", { hasText: harness.alias }).innerText(), /已导入/);
    await dialog.locator('button[data-import="tolm-extra"]').click();
    await dialog.locator("tr", { hasText: "tolm-extra" }).getByText("已导入").waitFor();
    await page.click("#dialog-foot button");
    const extra = page.locator('#srv-rows tr[data-alias="tolm-extra"]');
    await extra.waitFor();
    await extra.locator("button[data-remove]").click();
    assert.match(await page.locator("#dialog-body").innerText(), /删除服务器「tolm-extra」/);
    await page.locator("#dialog-foot button.danger").click();
    await extra.waitFor({ state: "detached" });

    // 关机期间也记录 is kept for the server.
    await page.locator(`#srv-rows tr[data-alias="${harness.alias}"]`).click();
    await page.check("#srv-record");
    await page.getByText("已开启关机期间记录").waitFor();
    await page.reload();
    await page.locator(`#srv-rows tr[data-alias="${harness.alias}"]`).click();
    await eventually(async () => page.isChecked("#srv-record"), "the record switch stays on");
    await page.uncheck("#srv-record");
    await page.getByText("已关闭关机期间记录").waitFor();

    // The interval is kept, and the theme goes to the desktop too.
    await visit(page, "/admin#settings");
    await eventually(async () => (await page.inputValue("#set-interval")) === "2", "interval");
    await page.fill("#set-interval", "3");
    await page.click("#set-form button[type=submit]");
    await page.getByText("设置已保存").waitFor();
    await page.reload();
    await eventually(async () => (await page.inputValue("#set-interval")) === "3", "the new interval");
    await page.click('#set-theme button[data-theme="light"]');
    assert.deepEqual((await fake.waitFor("tolmSetTheme")).args, ["light"]);
    assert.equal(await page.evaluate(() => localStorage.getItem("tolm_theme")), "light");
    await page.fill("#set-interval", "2");
    await page.click("#set-form button[type=submit]");
    await page.getByText("设置已保存").waitFor();
  });

  test("a plain browser logs in with the admin password set in 设置", async (t) => {
    const { page } = await openPanel(t, "light");
    await visit(page, "/admin#settings");
    await page.fill("#pass-new", "tolm-test-pass");
    await page.fill("#pass-again", "tolm-other");
    await page.click("#pass-form button[type=submit]");
    assert.equal(await page.locator("#pass-error").innerText(), "两次输入的密码不一样");
    await page.fill("#pass-again", "tolm-test-pass");
    await page.click("#pass-form button[type=submit]");
    await page.getByText("管理密码已修改").waitFor();

    const context = await browser.newContext();
    t.after(() => context.close());
    const plain = await context.newPage();
    await plain.goto(harness.url + "/admin#servers");
    await plain.locator("#login").waitFor();
    assert.equal(await plain.evaluate(() => typeof window.tolmDesktop), "undefined");
    assert.ok(await plain.locator("#add-server").isHidden(), "adding needs the desktop");
    await plain.fill("#password", "wrong-password");
    await plain.click("#login-form button[type=submit]");
    await plain.getByText("密码不正确").waitFor();
    await plain.fill("#password", "tolm-test-pass");
    await plain.click("#login-form button[type=submit]");
    await plain.locator(`#srv-rows tr[data-alias="${harness.alias}"]`).waitFor();
    // Without the desktop, 导入 SSH 主机 lists the panel's own SSH configuration.
    await plain.click("#import-ssh");
    assert.match(await plain.locator("#dialog-body tr", { hasText: harness.alias }).innerText(), /已导入/);
  });

  test("a new alert becomes a notification while the page is open", async (t) => {
    const { page } = await openPanel(t, "dark");
    // The browser's notifications, allowed, as the desktop's window shows them.
    await page.addInitScript(() => {
      window.__shown = [];
      window.Notification = class {
        static permission = "granted";
        static requestPermission() { return Promise.resolve("granted"); }
        constructor(title, options) { window.__shown.push({ title, body: options && options.body }); }
      };
    });
    // What was already there when the page came is not news: none once the
    // page has looked for new ones.
    const looked = page.waitForResponse((r) => r.url().includes("/api/admin/alerts/new"));
    await visit(page, "/");
    await looked;
    assert.deepEqual(await page.evaluate(() => window.__shown), []);
    assert.equal((await harness.send("new-rule")).status, 200);
    await eventually(async () => (await page.evaluate(() => window.__shown)).length > 0, "a notification", 60000);
    const [n] = await page.evaluate(() => window.__shown);
    assert.equal(n.title, "Tolmbay 告警：旧服务器");
    assert.match(n.body, /「旧服务器」离线已超过 1 分钟/);
  });

  test("the terminal runs ssh to the server and ends with the page, ssh or the session", async (t) => {
    const { page, context } = await openPanel(t, "dark");
    await visit(page, "/admin#console");
    await page.selectOption("#con-server", harness.alias);
    await page.click("#con-open");
    await eventually(async () => /已连接/.test(await page.locator("#con-state").innerText()), "connected");
    const screen = () => page.locator("#con-term .xterm-rows").innerText();
    // The remote shell's own arithmetic: only a real shell at the far end prints it.
    await page.locator("#con-term").click();
    await page.keyboard.type("echo tolm-$((6*7)) $(id -un)\n");
    await eventually(async () => /tolm-42 \S+/.test(await screen()), "the command's output");
    // A wide terminal reaches the pseudo-terminal: stty sees the page's size.
    await page.keyboard.type("stty size\n");
    await eventually(async () => /^\d+ \d+$/m.test(await screen()), "stty size");
    const [rows, cols] = (await screen()).match(/^(\d+) (\d+)$/m).slice(1).map(Number);
    const xterm = await page.evaluate(() => [document.querySelector("#con-term .xterm-rows").children.length]);
    assert.equal(rows, xterm[0], "rows as the page shows them");
    assert.ok(cols > 80, `the terminal is as wide as the page (${cols} columns)`);
    await shot(page, "console-connected-dark");
    assert.equal((await harness.send("consoles")).consoles, 1);

    await page.close();
    await eventually(async () => (await harness.send("consoles")).consoles === 0, "ssh ends with the page");

    // Ending the shell ends the terminal in the page.
    const again = await context.newPage();
    await again.goto(harness.url + "/admin#console");
    await again.waitForFunction(() => document.body.dataset.ready === "1");
    await again.click("#con-open");
    await eventually(async () => /已连接/.test(await again.locator("#con-state").innerText()), "connected again");
    await again.locator("#con-term").click();
    await again.keyboard.type("exit\n");
    await eventually(async () => /连接已结束/.test(await again.locator("#con-state").innerText()), "ended");
    await eventually(async () => (await harness.send("consoles")).consoles === 0, "ssh is gone");

    // A logout ends an open terminal too.
    await again.click("#con-open");
    await eventually(async () => /已连接/.test(await again.locator("#con-state").innerText()), "connected a third time");
    assert.equal((await harness.send("consoles")).consoles, 1);
    assert.ok(await again.evaluate(async () => (await fetch("/api/auth/logout", { method: "POST" })).ok));
    await eventually(async () => (await harness.send("consoles")).consoles === 0, "ssh ends with the session");
    await eventually(async () => /连接已结束/.test(await again.locator("#con-state").innerText()), "ended by the logout");
  });

  test("a console socket is refused without a session and from another origin", async (t) => {
    const r = await harness.send("refusals");
    assert.deepEqual(r, { no_session: 401, other_origin: 403, no_origin: 403, unknown_alias: 404, forged_cookie: 401 });

    // A browser that has not logged in cannot open it either.
    const context = await browser.newContext();
    t.after(() => context.close());
    const page = await context.newPage();
    await page.goto(harness.url + "/api/public/info");
    const opened = await page.evaluate((alias) => new Promise((resolve) => {
      const ws = new WebSocket(`ws://${location.host}/api/admin/console?alias=${alias}`);
      ws.onopen = () => resolve(true);
      ws.onclose = () => resolve(false);
    }), harness.alias);
    assert.equal(opened, false);
    assert.equal((await harness.send("consoles")).consoles, 0);
  });

  // Last: the panel does not come back.
  test("a killed panel leaves no ssh of a terminal behind", async (t) => {
    const { page } = await openPanel(t, "dark");
    await visit(page, "/admin#console");
    await page.click("#con-open");
    await eventually(async () => /已连接/.test(await page.locator("#con-state").innerText()), "connected");
    assert.equal((await harness.send("consoles")).consoles, 1);
    await harness.send("kill-panel");
    await eventually(async () => (await harness.send("consoles")).consoles === 0, "ssh ends with the panel");
    await eventually(async () => /连接已结束/.test(await page.locator("#con-state").innerText()), "the page says so");
  });
});
