// The desktop script in Chromium, built from its template the way the program
// builds it and installed to run at the start of every document, over the
// six raw bindings of the fake program.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { BindingError, FakeProgram, desktopBindings, desktopScript, launchBrowser, pageText, startServer } from "./harness.mjs";

const panelOrigin = "https://panel.example.test:8443";

// Records what the page's own first script sees.
const probePage = `<!doctype html><html><head><meta charset="utf-8"><script>
  window.__atParse = {
    desktop: typeof window.tolmDesktop,
    raw: ${JSON.stringify(desktopBindings)}.filter((n) => n in window),
    theme: (() => { try { return localStorage.getItem("tolm_theme"); } catch { return "no storage"; } })(),
    ran: window.__scriptsRan === true,
  };
</script></head><body><p>panel</p></body></html>`;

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

// A context whose every page runs the desktop script. Addresses other than the
// loopback server's are answered in the browser, without any network.
async function openContext(t, { origin = panelOrigin, theme = "dark", bindings = desktopBindings, answers = {} } = {}) {
  const context = await chrome.browser.newContext();
  t.after(() => context.close());
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.origin === server.origin || url.hostname === "localhost") return route.continue();
    return route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: probePage });
  });
  const fakes = [];
  const errors = [];
  const newPage = async () => {
    const page = await context.newPage();
    page.on("pageerror", (e) => errors.push(e.message));
    const fake = await FakeProgram.attach(page, bindings, answers);
    await page.addInitScript({ content: desktopScript(origin, theme) });
    await page.addInitScript(() => {
      window.__scriptsRan = true;
    });
    fakes.push(fake);
    return { page, fake };
  };
  t.after(() => {
    assert.deepEqual(errors, [], "a page threw or left a rejection unhandled");
    for (const f of fakes) assert.deepEqual(f.bad, [], "a binding was called with wrong arguments");
  });
  return { context, newPage };
}

const atParse = (page) => page.evaluate(() => window.__atParse);

describe("desktop script", () => {
  test("the template holds each inserted value once and runs unfilled", () => {
    const text = pageText("desktop.js");
    for (const marker of ['/*ORIGIN*/""', '/*THEME*/"system"']) {
      assert.equal(text.split(marker).length - 1, 1, marker);
    }
    assert.doesNotThrow(() => new Function(text));
    assert.doesNotThrow(() => new Function(desktopScript("https://a.example", "light")));
  });

  test("the raw bindings are gone everywhere and tolmDesktop exists only on allowed documents", async (t) => {
    const local = () => server.put(probePage);
    const cases = [
      { name: "the local panel", url: local, allowed: true },
      { name: "loopback on another port", url: () => "http://127.0.0.1:9/admin", allowed: true },
      { name: "the configured origin", url: () => `${panelOrigin}/admin#servers`, allowed: true },
      { name: "localhost by name", url: () => local().replace("127.0.0.1", "localhost"), allowed: false },
      { name: "the panel host on another port", url: () => "https://panel.example.test/", allowed: false },
      { name: "the panel port over plain http", url: () => "http://panel.example.test:8443/", allowed: false },
      { name: "loopback over https", url: () => "https://127.0.0.1:8443/", allowed: false },
      { name: "another site", url: () => "https://elsewhere.example.test/", allowed: false },
      { name: "a page set as HTML", url: () => `data:text/html,${encodeURIComponent(probePage)}`, allowed: false },
      { name: "the blank document", url: () => "about:blank", allowed: false, noParse: true },
      { name: "no configured origin", origin: "", url: () => `${panelOrigin}/`, allowed: false },
      { name: "no configured origin, local panel", origin: "", url: local, allowed: true },
    ];
    for (const c of cases) {
      await t.test(c.name, async (t) => {
        const { newPage } = await openContext(t, { origin: c.origin ?? panelOrigin });
        const { page } = await newPage();
        await page.goto(c.url());
        const now = await page.evaluate((names) => ({
          ran: window.__scriptsRan === true,
          raw: names.filter((n) => n in window),
          desktop: typeof window.tolmDesktop,
        }), desktopBindings);
        assert.deepEqual(now, { ran: true, raw: [], desktop: c.allowed ? "object" : "undefined" });
        if (!c.noParse) {
          const seen = await atParse(page);
          assert.equal(seen.ran, true);
          assert.deepEqual(seen.raw, [], "the page's own scripts never see the raw bindings");
          assert.equal(seen.desktop, c.allowed ? "object" : "undefined");
        }
        if (c.allowed) {
          assert.deepEqual(
            await page.evaluate(() => [tolmDesktop.version, Object.isFrozen(tolmDesktop), Object.keys(tolmDesktop)]),
            ["1.3", true, ["version", "sshHosts", "readKey", "desktopKey", "setTheme", "openSplit", "addServer"]],
          );
        }
      });
    }
  });

  test("a frame of another site inside the panel gets nothing", async (t) => {
    const { newPage } = await openContext(t);
    const { page } = await newPage();
    await page.goto(server.put(`<!doctype html><iframe src="https://elsewhere.example.test/"></iframe>`));
    const frame = await (await page.waitForSelector("iframe")).contentFrame();
    await frame.waitForFunction(() => window.__atParse !== undefined, null, { timeout: 5000 });
    const seen = await frame.evaluate(() => window.__atParse);
    assert.deepEqual([seen.ran, seen.raw, seen.desktop], [true, [], "undefined"]);
    assert.equal(await page.evaluate(() => typeof window.tolmDesktop), "object");
  });

  test("tolmDesktop passes calls and answers through", async (t) => {
    const hosts = { hosts: [{ Alias: "edge", HostName: "192.0.2.7" }], config: "/home/u/.ssh/config" };
    const key = { path: "/home/u/.ssh/id_ed25519", key: "-----BEGIN OPENSSH PRIVATE KEY-----\n", encrypted: false };
    const { newPage } = await openContext(t, {
      answers: {
        tolmSSHHosts: hosts,
        tolmReadKey: [key, () => { throw new BindingError("已取消：你没有允许读取该私钥"); }],
        tolmDesktopKey: "a".repeat(64),
        tolmSetTheme: () => { throw new BindingError("ignored"); },
      },
    });
    const { page, fake } = await newPage();
    await page.goto(server.put(probePage));
    const got = await page.evaluate(async () => {
      const d = window.tolmDesktop;
      const out = {};
      out.hosts = await d.sshHosts();
      out.key = await d.readKey();
      out.refused = await d.readKey("~/.ssh/other").then(() => "resolved", (e) => e);
      out.desktopKey = await d.desktopKey();
      out.returns = [d.setTheme("light"), d.setTheme(5), d.openSplit(), d.addServer()];
      d.version = "9";
      out.version = d.version;
      return out;
    });
    assert.deepEqual(got.hosts, hosts);
    assert.deepEqual(got.key, key);
    assert.equal(got.refused, "已取消：你没有允许读取该私钥");
    assert.equal(got.desktopKey, "a".repeat(64));
    assert.deepEqual(got.returns, [undefined, undefined, undefined, undefined], "fire-and-forget calls return nothing");
    assert.equal(got.version, "1.3");
    await fake.flush(page);
    assert.deepEqual(fake.callsOf("tolmReadKey").map((c) => c.args), [[""], ["~/.ssh/other"]]);
    assert.deepEqual(fake.callsOf("tolmSetTheme").map((c) => c.args), [["light"], ["5"]]);
    assert.equal(fake.callsOf("tolmOpenSplit").length, 1);
    assert.equal(fake.callsOf("tolmOpenAddServer").length, 1);
  });

  test("tolmDesktop leaves out what the program did not bind", async (t) => {
    const without = (...names) => desktopBindings.filter((n) => !names.includes(n));
    const cases = [
      { name: "no split page", bindings: without("tolmOpenSplit", "tolmOpenAddServer"), want: { desktop: "object", openSplit: "undefined", addServer: "undefined" } },
      { name: "no theme binding", bindings: without("tolmSetTheme"), want: { desktop: "object", openSplit: "function", addServer: "function" } },
      { name: "no host list", bindings: without("tolmSSHHosts"), want: { desktop: "undefined" } },
    ];
    for (const c of cases) {
      await t.test(c.name, async (t) => {
        const { newPage } = await openContext(t, { bindings: c.bindings });
        const { page } = await newPage();
        await page.goto(server.put(probePage));
        const got = await page.evaluate((names) => {
          const d = window.tolmDesktop;
          if (!d) return { desktop: typeof d, raw: names.filter((n) => n in window) };
          d.setTheme("dark");
          return { desktop: "object", openSplit: typeof d.openSplit, addServer: typeof d.addServer, raw: names.filter((n) => n in window) };
        }, desktopBindings);
        assert.deepEqual(got, { ...c.want, raw: [] });
      });
    }
  });

  test("the configured theme is pushed once per browsing session, before the panel reads it", async (t) => {
    for (const theme of ["dark", "light", "system"]) {
      await t.test(theme, async (t) => {
        const pushed = theme === "system" ? null : theme;
        const { newPage } = await openContext(t, { theme });
        const url = server.put(probePage);
        const first = await newPage();
        await first.page.goto(url);
        assert.equal((await atParse(first.page)).theme, pushed);
        assert.equal(await first.page.evaluate(() => sessionStorage.getItem("tolm_theme_sync")), pushed && "1");

        await first.page.evaluate(() => localStorage.setItem("tolm_theme", "panel-choice"));
        await first.page.reload();
        assert.equal((await atParse(first.page)).theme, "panel-choice", "the same session keeps the panel's choice");

        const second = await newPage();
        await second.page.goto(url);
        assert.equal((await atParse(second.page)).theme, pushed ?? "panel-choice", "a new session is pushed again");

        const stranger = await newPage();
        await stranger.page.goto("https://elsewhere.example.test/");
        assert.equal(await stranger.page.evaluate(() => localStorage.getItem("tolm_theme")), null);
      });
    }
  });

  test("a theme in the address is stored and taken out of the address", async (t) => {
    const cases = [
      { path: "/admin?tolm_theme=light#servers", want: "/admin#servers", stored: "light" },
      { path: "/?a=1&tolm_theme=dark&b=2", want: "/?a=1&b=2", stored: "dark" },
      { path: "/?tolm_theme=dark&tolm_theme=light", want: "/", stored: "dark" },
      { path: "/?tolm_theme=blue", want: "/?tolm_theme=blue", stored: null },
      { path: "/?tolm_theme=dark", theme: "light", want: "/", stored: "dark" },
      { path: "/?tolm_theme=light", host: "https://elsewhere.example.test", want: "/?tolm_theme=light", stored: null },
    ];
    for (const c of cases) {
      await t.test(`${c.host || "panel"} ${c.path}`, async (t) => {
        const { newPage } = await openContext(t, { theme: c.theme || "system" });
        const { page } = await newPage();
        await page.goto((c.host || panelOrigin) + c.path);
        const got = await page.evaluate(() => ({
          address: location.pathname + location.search + location.hash,
          stored: localStorage.getItem("tolm_theme"),
          entries: history.length,
        }));
        assert.deepEqual(got, { address: c.want, stored: c.stored, entries: 2 });
        assert.equal((await atParse(page)).theme, c.stored, "stored before the page's own scripts ran");
      });
    }
  });
});
