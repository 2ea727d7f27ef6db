// The status page in Chromium, driven the way the program drives it: the page
// object written into the page, states pushed with tolmSetState and
// tolmFinish, and the page's calls answered by the fake program.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  BindingError,
  FakeProgram,
  deferred,
  launchBrowser,
  pageText,
  pagesDir,
  screenshot,
  settle,
  startServer,
  statusBindings,
  statusPage,
  windowBindings,
} from "./harness.mjs";

const hostMsg = "请选择或填写 SSH 主机（~/.ssh/config 里的别名，或 user@主机）";
const defaultHint = "请检查网络、SSH 密钥，以及服务器上的面板服务是否在运行。";
const noHosts = "没有在 ~/.ssh/config 里找到主机，进入后可以手动填写服务器信息来添加。";

function wizardData({ hosts = [], ssh_err = "", reconfig = false, cur = {} } = {}) {
  return {
    hosts,
    ssh_err,
    reconfig,
    cur: { mode: "standalone", ssh_host: "my-vps", remote_port: 8090, url: "", theme: "dark", ...cur },
  };
}

function pageObject(state, data = {}, wizard = {}, theme = "dark") {
  return { state, theme, wizard: wizardData(wizard), ...data };
}

const localConnecting = {
  title: "正在启动本机面板…",
  lead: "通过 SSH 采集服务器状态。首次启动需要几秒。",
  target: "",
};
const keyRefused = {
  title: "服务器拒绝了你的密钥",
  hint: "登录被拒绝：这把私钥没有被这台服务器接受，或者用户名不对。请检查 ~/.ssh/config 里的 User 和 IdentityFile，以及服务器上的 authorized_keys。",
  detail: "ssh: exit status 255\nroot@192.0.2.7: Permission denied (publickey).",
};

let chrome;
let server;
before(async () => {
  chrome = await launchBrowser();
  server = await startServer();
});
after(async () => {
  await server?.close();
  await chrome?.close();
});

// Opens the status page with a page object (or the page text unfilled when
// pageObj is undefined) and the fake program behind it.
async function openStatus(t, pageObj, { answers = {}, colorScheme = "dark", controls = false, viewport } = {}) {
  const context = await chrome.browser.newContext({ colorScheme, viewport: viewport || { width: 1280, height: 800 } });
  t.after(() => context.close());
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const names = controls ? [...statusBindings, ...windowBindings] : statusBindings;
  const fake = await FakeProgram.attach(page, names, answers);
  if (controls) await page.addInitScript({ path: path.join(pagesDir, "wincontrols.js") });
  let loads = 0;
  page.on("load", () => loads++);
  const html = pageObj === undefined ? pageText("status.html") : statusPage(pageObj);
  await page.goto(server.put(html, "status.html"));
  t.after(() => {
    assert.deepEqual(errors, [], "the page threw");
    assert.deepEqual(fake.bad, [], "a binding was called with wrong arguments");
  });
  return { page, fake, loads: () => loads };
}

const setState = (page, obj) => page.evaluate((o) => window.tolmSetState && window.tolmSetState(o), obj);
const finish = (page) => page.evaluate(() => window.tolmFinish && window.tolmFinish());
const text = (page, sel) => page.$eval(sel, (el) => el.textContent);
const shownViews = (page) =>
  page.$$eval(".view", (vs) => vs.filter((v) => !v.hidden && getComputedStyle(v).display !== "none").map((v) => v.id));
const isOn = (page, sel) => page.$eval(sel, (el) => el.classList.contains("on"));

function waitText(page, sel, want) {
  return page.waitForFunction(([s, w]) => document.querySelector(s)?.textContent === w, [sel, want], {
    timeout: 5000,
  });
}
function waitView(page, id) {
  return page.waitForFunction((v) => !document.getElementById(v).hidden, id, { timeout: 5000 });
}
// Records whether the burst's canvas has been shown, however briefly.
function watchBurst(page) {
  return page.evaluate(() => {
    window.__burstSeen = false;
    const c = document.getElementById("burst");
    new MutationObserver(() => {
      if (!c.hidden) window.__burstSeen = true;
    }).observe(c, { attributes: true, attributeFilter: ["hidden"] });
  });
}
const savedInput = (call) => JSON.parse(call.args[0]);

describe("status page", () => {
  test("first setup: a refused save keeps every entry, a good one moves on to connecting", async (t) => {
    const hosts = Array.from({ length: 12 }, (_, i) => `vps-${i + 1}`);
    const firstAnswer = deferred();
    const { page, fake, loads } = await openStatus(t, pageObject("wizard", {}, { hosts }), {
      answers: { tolmWizardSave: [() => firstAnswer.promise, ""] },
    });

    assert.equal(await text(page, "#w-pill"), "首次设置");
    assert.equal(await text(page, "#w-title"), "欢迎使用 Tolmbay");
    assert.deepEqual(await page.$$eval("#w-chips .chip", (cs) => cs.map((c) => c.textContent)), hosts.slice(0, 10));
    assert.equal(
      await text(page, "#w-hint"),
      "在 ~/.ssh/config 里找到 12 台主机，进入后点「导入 SSH 主机」即可添加到监控。",
    );
    assert.equal(await page.$$eval("#w-hosts option", (os) => os.length), 12);
    assert.equal(await page.isHidden("#w-warn"), true);
    assert.equal(await isOn(page, '.card[data-mode="standalone"]'), true);
    const folded = () => page.$eval('.card[data-mode="server"] .extra', (e) => e.inert && e.getBoundingClientRect().height === 0);
    assert.equal(await folded(), true, "the server card is folded");

    await page.click('.card[data-mode="server"] .card-title');
    await page.locator("#f-host").waitFor({ state: "visible", timeout: 5000 });
    await page.fill("#f-host", "");
    await page.fill("#f-port", "8443");
    await page.click('#w-theme button[data-v="light"]');
    assert.equal(await page.getAttribute("html", "data-theme"), "dark", "choosing a theme does not restyle");

    await page.click("#w-save");
    const first = await fake.waitFor("tolmWizardSave");
    assert.equal(await page.isDisabled("#w-save"), true, "the button waits for the answer");
    const sent = savedInput(first);
    assert.deepEqual(Object.keys(sent), ["mode", "ssh_host", "remote_port", "url", "theme"]);
    assert.deepEqual(sent, { mode: "server", ssh_host: "", remote_port: 8443, url: "", theme: "light" });

    firstAnswer.resolve(hostMsg);
    await waitText(page, "#w-err", hostMsg);
    assert.equal(await page.isEnabled("#w-save"), true);
    assert.deepEqual(await shownViews(page), ["v-wizard"]);
    assert.equal(await isOn(page, '.card[data-mode="server"]'), true);
    assert.equal(await page.inputValue("#f-port"), "8443");
    assert.equal(await isOn(page, '#w-theme button[data-v="light"]'), true);

    await watchBurst(page);
    await page.fill("#f-host", "root@192.0.2.7");
    await page.press("#f-host", "Enter");
    await waitView(page, "v-connecting");
    assert.deepEqual(savedInput(fake.callsOf("tolmWizardSave")[1]), {
      mode: "server",
      ssh_host: "root@192.0.2.7",
      remote_port: 8443,
      url: "",
      theme: "light",
    });
    assert.deepEqual(await shownViews(page), ["v-connecting"]);
    assert.equal(await text(page, "#c-title"), "正在启动…");
    assert.equal(await text(page, "#c-lead"), "马上就好。");
    assert.equal(await page.evaluate(() => window.__burstSeen), true, "the save sets off the burst");
    assert.equal(await text(page, "#w-err"), "", "a good save clears the error line");
    assert.equal(loads(), 1, "nothing reloaded the page");
  });

  test("a save's failure is shown beside the button and the button works again", async (t) => {
    const cases = [
      { name: "answered message", answer: "服务器上面板的端口应在 1–65535 之间", shown: "服务器上面板的端口应在 1–65535 之间" },
      { name: "rejected call", answer: () => { throw new BindingError("保存失败：磁盘已满"); }, shown: "保存失败：磁盘已满" },
    ];
    for (const c of cases) {
      await t.test(c.name, async (t) => {
        const { page, fake } = await openStatus(t, pageObject("wizard"), { answers: { tolmWizardSave: c.answer } });
        await page.click("#w-save");
        await waitText(page, "#w-err", c.shown);
        assert.equal(await page.isEnabled("#w-save"), true);
        assert.deepEqual(await shownViews(page), ["v-wizard"]);
        assert.equal(savedInput(fake.callsOf("tolmWizardSave")[0]).mode, "standalone");
        await page.click("#w-save");
        await fake.waitFor("tolmWizardSave", { count: 2 });
      });
    }
  });

  test("a state the program pushes while the save is answered keeps its own texts", async (t) => {
    const { page } = await openStatus(t, pageObject("wizard"), {
      answers: {
        tolmWizardSave: async () => {
          await setState(page, pageObject("connecting", { connecting: localConnecting }));
          return "";
        },
      },
    });
    await watchBurst(page);
    await page.click("#w-save");
    await page.waitForFunction(() => window.__burstSeen, null, { timeout: 5000 });
    assert.deepEqual(await shownViews(page), ["v-connecting"]);
    assert.equal(await text(page, "#c-title"), localConnecting.title);
    assert.equal(await text(page, "#c-lead"), localConnecting.lead);
  });

  test("connecting, finished, failed, retried and set up again, all without a reload", async (t) => {
    const { page, fake, loads } = await openStatus(t, pageObject("connecting", { connecting: localConnecting }));
    assert.deepEqual(await shownViews(page), ["v-connecting"]);
    assert.equal(await text(page, "#c-title"), localConnecting.title);
    assert.equal(await page.isHidden("#c-target"), true, "an empty target takes no line");
    const sliding = () =>
      page.$eval("#c-bar span", (s) => s.getAnimations().some((a) => a.animationName === "slide" && a.playState === "running"));
    assert.equal(await sliding(), true);

    const server = { title: "正在连接服务器…", lead: "正在打开面板，马上就好。", target: "ssh my-vps → 127.0.0.1:8090" };
    await setState(page, pageObject("connecting", { connecting: server }));
    assert.equal(await text(page, "#c-title"), server.title);
    assert.equal(await text(page, "#c-target"), server.target);
    assert.equal(await page.$eval("#c-target", (e) => getComputedStyle(e).userSelect), "text");

    await finish(page);
    assert.equal(await text(page, "#c-title"), "已就绪");
    assert.equal(await text(page, "#c-lead"), "正在打开面板…");
    assert.equal(await sliding(), false, "the bar stops sliding");
    await page.waitForFunction(
      () => {
        const bar = document.querySelector("#c-bar");
        const r = bar.firstElementChild.getBoundingClientRect();
        const b = bar.getBoundingClientRect();
        return Math.abs(r.left - b.left) < 0.5 && Math.abs(r.width - b.width) < 0.5;
      },
      null,
      { timeout: 5000 },
    );

    await setState(page, pageObject("error", { error: keyRefused }));
    assert.deepEqual(await shownViews(page), ["v-error"]);
    assert.equal(await text(page, "#e-title"), keyRefused.title);
    assert.equal(await text(page, "#e-hint"), keyRefused.hint);
    assert.equal(await text(page, "#e-detail"), keyRefused.detail);
    assert.equal(await page.$eval("#e-detail", (e) => getComputedStyle(e).whiteSpace), "pre-wrap");

    await page.click("#e-retry");
    await fake.waitFor("tolmRetry");
    await setState(page, pageObject("connecting", { connecting: server }));
    assert.deepEqual(await shownViews(page), ["v-connecting"]);
    assert.equal(await text(page, "#c-title"), server.title, "a new attempt starts from its own texts");
    assert.equal(await text(page, "#e-detail"), "", "the last failure is gone at once");
    assert.equal(await sliding(), true, "the bar slides again");
    assert.equal(await page.$eval("#c-bar span", (s) => s.style.width), "");

    await setState(page, pageObject("error", { error: keyRefused }));
    await page.click("#e-setup");
    await fake.waitFor("tolmSetup");
    await setState(page, pageObject("wizard", { reconfig: true }, { reconfig: true }));
    assert.deepEqual(await shownViews(page), ["v-wizard"]);
    assert.equal(await text(page, "#w-pill"), "设置");
    assert.equal(await text(page, "#w-title"), "重新设置");

    assert.equal(fake.callsOf("tolmRetry").length, 1);
    assert.equal(fake.callsOf("tolmSetup").length, 1);
    assert.equal(fake.callsOf("tolmReady").length, 1);
    assert.equal(loads(), 1);
  });

  test("the page object at load decides the view and its texts", async (t) => {
    const cases = [
      {
        name: "failure without title and hint takes the defaults",
        obj: pageObject("error", { error: { title: "", hint: "", detail: "dial tcp 192.0.2.7:22: i/o timeout" } }),
        view: "v-error",
        texts: { "#e-title": "没能连上面板", "#e-hint": defaultHint, "#e-detail": "dial tcp 192.0.2.7:22: i/o timeout" },
      },
      {
        name: "connecting without texts takes the defaults",
        obj: { state: "connecting", theme: "dark", wizard: wizardData() },
        view: "v-connecting",
        texts: { "#c-title": "正在连接…", "#c-lead": "马上就好。" },
      },
      {
        name: "an unknown state shows the wizard",
        obj: pageObject("bogus"),
        view: "v-wizard",
        texts: { "#w-title": "欢迎使用 Tolmbay" },
      },
      {
        name: "no hosts",
        obj: pageObject("wizard"),
        view: "v-wizard",
        texts: { "#w-hint": noHosts },
        counts: { "#w-chips .chip": 0, "#w-hosts option": 0 },
        hidden: ["#w-warn"],
      },
      {
        name: "no SSH client: the warning sits in the standalone card",
        obj: pageObject("wizard", {}, { ssh_err: "没有找到 ssh 命令（请安装 openssh-client）" }),
        view: "v-wizard",
        texts: { '.card[data-mode="standalone"] #w-warn': "没有找到 ssh 命令（请安装 openssh-client）" },
        visible: ["#w-warn"],
      },
      {
        name: "a server configuration fills the server card",
        obj: pageObject("wizard", {}, {
          hosts: ["edge"],
          cur: { mode: "server", ssh_host: "root@192.0.2.7", remote_port: 9000, url: "https://192.0.2.7:8443", theme: "light" },
        }),
        view: "v-wizard",
        on: ['.card[data-mode="server"]', '#w-theme button[data-v="light"]'],
        values: { "#f-host": "root@192.0.2.7", "#f-port": "9000", "#f-url": "https://192.0.2.7:8443" },
        visible: ["#f-host"],
      },
      {
        name: "a missing port and theme take 8090 and dark",
        obj: pageObject("wizard", {}, { cur: { remote_port: 0, theme: undefined } }),
        view: "v-wizard",
        on: ['.card[data-mode="standalone"]', '#w-theme button[data-v="dark"]'],
        values: { "#f-port": "8090" },
      },
      {
        name: "markup in the data stays text",
        obj: pageObject("error", { error: { title: "<i>t</i>", hint: "", detail: "</script><b>x</b>&amp;" } }, {
          hosts: ["<img src=x onerror=window.__pwned=1>"],
        }),
        view: "v-error",
        texts: { "#e-title": "<i>t</i>", "#e-detail": "</script><b>x</b>&amp;", "#w-chips": "<img src=x onerror=window.__pwned=1>" },
        counts: { "img, #e-detail b, #e-title i": 0 },
      },
      {
        name: "the page text as carried, before the program fills it",
        obj: undefined,
        view: "v-wizard",
        on: ['.card[data-mode="standalone"]', '#w-theme button[data-v="dark"]'],
        texts: { "#w-pill": "首次设置" },
      },
    ];
    for (const c of cases) {
      await t.test(c.name, async (t) => {
        const { page } = await openStatus(t, c.obj);
        assert.deepEqual(await shownViews(page), [c.view]);
        for (const [sel, want] of Object.entries(c.texts || {})) assert.equal(await text(page, sel), want, sel);
        for (const [sel, n] of Object.entries(c.counts || {})) assert.equal((await page.$$(sel)).length, n, sel);
        for (const [sel, v] of Object.entries(c.values || {})) assert.equal(await page.inputValue(sel), v, sel);
        for (const sel of c.on || []) assert.equal(await isOn(page, sel), true, sel);
        for (const sel of c.visible || []) await page.locator(sel).waitFor({ state: "visible", timeout: 5000 });
        for (const sel of c.hidden || []) assert.equal(await page.isHidden(sel), true, sel);
        assert.equal(await page.evaluate(() => window.__pwned), undefined);
      });
    }
  });

  test("a hidden page draws no radar frames and holds its animations", async (t) => {
    const { page } = await openStatus(t, pageObject("connecting", { connecting: localConnecting }));
    // The page's own frames, counted from here on.
    await page.evaluate(() => {
      window.__frames = 0;
      const raf = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (fn) => {
        window.__frames++;
        return raf(fn);
      };
    });
    const running = () =>
      page.evaluate(() => document.getAnimations().filter((a) => a.playState === "running").length);
    const setHidden = (hidden) =>
      page.evaluate((h) => {
        Object.defineProperty(document, "hidden", { configurable: true, get: () => h });
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (h ? "hidden" : "visible") });
        document.dispatchEvent(new Event("visibilitychange"));
      }, hidden);
    await page.waitForFunction(() => window.__frames > 3, null, { timeout: 5000 });
    assert.ok((await running()) > 0);

    await setHidden(true);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
    const before = await page.evaluate(() => window.__frames);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 400)));
    assert.equal(await page.evaluate(() => window.__frames), before, "the radar asks for no frames");
    assert.equal(await running(), 0, "every animation holds");

    await setHidden(false);
    await page.waitForFunction((n) => window.__frames > n + 3, before, { timeout: 5000 });
    assert.ok((await running()) > 0, "shown again, it moves again");
  });

  test("the theme is applied before the page is drawn", async (t) => {
    const cases = [
      { theme: "dark", scheme: "light", want: "dark", bg: "rgb(10, 12, 22)" },
      { theme: "light", scheme: "dark", want: "light", bg: "rgb(244, 245, 251)" },
      { theme: undefined, scheme: "light", want: "dark", bg: "rgb(10, 12, 22)" },
      { theme: "system", scheme: "light", want: "light", bg: "rgb(244, 245, 251)" },
      { theme: "system", scheme: "dark", want: "dark", bg: "rgb(10, 12, 22)" },
    ];
    for (const c of cases) {
      await t.test(`${c.theme} with a ${c.scheme} system`, async (t) => {
        const { page } = await openStatus(t, pageObject("wizard", {}, {}, c.theme), { colorScheme: c.scheme });
        assert.equal(await page.getAttribute("html", "data-theme"), c.want);
        assert.equal(await page.$eval("body", (b) => getComputedStyle(b).backgroundColor), c.bg);
      });
    }
  });

  test("a pushed state refreshes the wizard from its data while another view shows", async (t) => {
    const { page } = await openStatus(t, pageObject("wizard", {}, { cur: { ssh_host: "old-host" } }));
    await page.click('#w-theme button[data-v="system"]');
    const next = wizardData({ hosts: ["a", "b"], cur: { mode: "server", ssh_host: "new-host", remote_port: 2201 } });
    await setState(page, { state: "connecting", theme: "dark", wizard: next, connecting: localConnecting });
    assert.deepEqual(await shownViews(page), ["v-connecting"]);
    assert.equal(await page.inputValue("#f-host"), "new-host");
    await setState(page, { state: "wizard", theme: "dark", wizard: next });
    assert.deepEqual(await shownViews(page), ["v-wizard"]);
    assert.equal(await page.inputValue("#f-port"), "2201");
    assert.equal(await isOn(page, '.card[data-mode="server"]'), true);
    assert.equal(await isOn(page, '#w-theme button[data-v="dark"]'), true, "the control follows the data");
    const hl = await page.$eval("#w-theme .seg-hl", (h) => h.getBoundingClientRect().width);
    const btn = await page.$eval('#w-theme button[data-v="dark"]', (b) => b.getBoundingClientRect().width);
    assert.ok(Math.abs(hl - btn) < 0.5, "the highlight sits on the chosen button");
  });

  test("the window controls are mounted at once and the top 90 pixels drag the window", async (t) => {
    const { page, fake } = await openStatus(t, pageObject("wizard"), { controls: true });
    assert.equal(await page.$$eval(".tolm-fixed .tolm-wb", (bs) => bs.length), 3);
    assert.equal(await page.evaluate(() => window.__tolmChrome), true, "the fallback is cancelled");
    assert.equal(await page.$eval("html", (h) => h.classList.contains("tolm-fc")), false, "no room reserved");
    for (const [x, y] of [[200, 50], [200, 200], [400, 89], [400, 91]]) {
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.up();
    }
    await fake.flush(page);
    assert.equal(fake.callsOf("tolmWinDrag").length, 2, "a press below 90 pixels does not drag");
    await page.click(".tolm-fixed .tolm-close");
    await fake.waitFor("tolmWinClose");
  });

  test("screenshots of the views in both themes", async (t) => {
    const hosts = ["hk-main", "sg-edge-01", "tokyo-backup-node", "la-03", "fra-db", "syd", "ams-cache", "nyc-web"];
    const shots = [
      { name: "wizard", obj: (theme) => pageObject("wizard", {}, { hosts }, theme) },
      {
        name: "wizard-server",
        obj: (theme) => pageObject("wizard", {}, { hosts, ssh_err: "没有找到 ssh 命令（请安装 openssh-client）" }, theme),
        act: async (page) => {
          await page.click('.card[data-mode="server"] .card-title');
          await page.fill("#f-host", "");
          await page.click("#w-save");
          await waitText(page, "#w-err", hostMsg);
        },
        answers: { tolmWizardSave: hostMsg },
      },
      {
        name: "connecting",
        obj: (theme) =>
          pageObject("connecting", {
            connecting: { title: "正在连接服务器…", lead: "正在打开面板，马上就好。", target: "ssh my-vps → 127.0.0.1:8090" },
          }, { hosts }, theme),
      },
      { name: "failure", obj: (theme) => pageObject("error", { error: keyRefused }, { hosts }, theme) },
    ];
    const files = [];
    for (const theme of ["dark", "light"]) {
      for (const s of shots) {
        const { page } = await openStatus(t, s.obj(theme), {
          answers: s.answers,
          controls: true,
          viewport: { width: 1440, height: 900 },
        });
        if (s.act) await s.act(page);
        await page.mouse.move(330, 260);
        await settle(page);
        files.push(await screenshot(page, `status-${s.name}-${theme}.png`));
      }
    }
    t.diagnostic(files.join("\n"));
  });
});
