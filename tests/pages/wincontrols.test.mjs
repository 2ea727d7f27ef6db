// The window-controls script in Chromium, installed the way the program
// installs it: as a script that runs at the start of every document, behind
// the five window bindings of the fake program.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { FakeProgram, launchBrowser, pagesDir, startServer, windowBindings } from "./harness.mjs";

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

const doc = (body, script = "") =>
  `<!doctype html><html><head><meta charset="utf-8"><style>
  body{margin:0;font:14px sans-serif} .app-header{display:flex;align-items:center;height:100px;padding:12px}
  </style></head><body>${body}<script>${script}</script></body></html>`;

// Opens a document with the script installed and time under the test's
// control: timers fire only when the test runs the clock forward.
async function open(t, html, { bindings = windowBindings, viewport = { width: 800, height: 600 } } = {}) {
  const context = await chrome.browser.newContext({ viewport });
  t.after(() => context.close());
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  const fake = await FakeProgram.attach(page, bindings);
  await page.addInitScript({ path: path.join(pagesDir, "wincontrols.js") });
  await page.goto(server.put(html));
  t.after(() => {
    assert.deepEqual(errors, [], "the page threw");
    assert.deepEqual(fake.bad, [], "a binding was called with wrong arguments");
  });
  return { page, fake };
}

const count = (page, sel) => page.$$eval(sel, (els) => els.length);

describe("window controls", () => {
  test("the fallback appears 1.5 s after the document is ready unless the page mounted its own", async (t) => {
    const cases = [
      { name: "no controls of its own", script: "", before: 0, after: 1, fixedAfter: 1 },
      { name: "mounted in the header", script: "tolmWin.mount(document.querySelector('header'))", before: 1, after: 1, fixedAfter: 0 },
      { name: "mounted fixed", script: "tolmWin.mountFixed({})", before: 1, after: 1, fixedAfter: 1 },
      { name: "mounted in fallback mode", script: "tolmWin.mount(document.querySelector('header'), {fallback: true})", before: 1, after: 2, fixedAfter: 1 },
    ];
    for (const c of cases) {
      await t.test(c.name, async (t) => {
        const { page } = await open(t, doc('<header class="app-header"><b>Panel</b></header>', c.script));
        await page.clock.runFor(1499);
        assert.equal(await count(page, ".tolm-wc"), c.before);
        await page.clock.runFor(1);
        assert.equal(await count(page, ".tolm-wc"), c.after);
        await page.clock.runFor(5000);
        assert.equal(await count(page, ".tolm-wc"), c.after, "mounted once");
        assert.equal(await count(page, ".tolm-fixed"), c.fixedAfter);
        assert.equal(await count(page, ".tolm-wc .tolm-wb"), 3 * c.after);
      });
    }
  });

  test("the fallback drags the window from the top 40 pixels only", async (t) => {
    const { page, fake } = await open(t, doc("<main style='height:100vh'>text</main>"));
    await page.clock.runFor(1500);
    const press = async (x, y) => {
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.up();
    };
    await press(300, 20);
    await press(300, 60);
    await press(300, 40);
    await fake.flush(page);
    assert.equal(fake.callsOf("tolmWinDrag").length, 2);
    await page.locator(".tolm-fixed .tolm-max-btn").dblclick();
    await page.mouse.dblclick(300, 20);
    await fake.flush(page);
    assert.equal(fake.callsOf("tolmWinMax").length, 3, "the button's two clicks toggle twice, the area's double click once");
    assert.equal(fake.callsOf("tolmWinDrag").length, 4, "only the area's presses drag");
  });

  test("a press or double click inside a drag area moves or maximises only from free space", async (t) => {
    const header = `<header class="app-header" id="h">
      <span id="plain">Tolmbay</span>
      <button id="button"><span id="inbutton">保存</span></button>
      <a id="link" href="#x">链接</a>
      <input id="input" value="x">
      <label id="label">标签</label>
      <select id="select"><option>a</option></select>
      <textarea id="textarea" rows="1"></textarea>
      <details><summary id="summary">更多</summary></details>
      <span class="switch" id="switch"><i id="inswitch">开</i></span>
      <span class="dropdown" id="dropdown">菜单</span>
      <span data-nodrag id="nodrag"><em id="innodrag">自由</em></span>
    </header>`;
    const { page, fake } = await open(t, doc(header, "tolmWin.dragArea(document.getElementById('h'), {maxY: 80})"));
    const cases = [
      { target: "#plain", drags: true },
      { target: "#button", drags: false },
      { target: "#inbutton", drags: false },
      { target: "#link", drags: false },
      { target: "#input", drags: false },
      { target: "#label", drags: false },
      { target: "#select", drags: false },
      { target: "#textarea", drags: false },
      { target: "#summary", drags: false },
      { target: "#switch", drags: false },
      { target: "#inswitch", drags: false },
      { target: "#dropdown", drags: false },
      { target: "#innodrag", drags: false },
      { target: "#h", at: { x: 700, y: 90 }, drags: false },
    ];
    for (const c of cases) {
      const max = fake.callsOf("tolmWinMax").length;
      const drag = fake.callsOf("tolmWinDrag").length;
      if (c.at) await page.mouse.dblclick(c.at.x, c.at.y);
      else await page.locator(c.target).dblclick({ position: { x: 3, y: 3 } });
      await fake.flush(page);
      assert.equal(fake.callsOf("tolmWinMax").length - max, c.drags ? 1 : 0, `double click on ${c.target}`);
      assert.equal(fake.callsOf("tolmWinDrag").length - drag, c.drags ? 2 : 0, `presses on ${c.target}`);
    }
    await page.mouse.click(100, 30, { button: "right" });
    await page.mouse.click(100, 30, { button: "middle" });
    await fake.flush(page);
    assert.equal(fake.callsOf("tolmWinDrag").length, 2, "other mouse buttons do not drag");
  });

  test("the buttons call their bindings and the maximise button follows the window", async (t) => {
    const { page, fake } = await open(
      t,
      doc('<header class="app-header"><b>Panel</b></header><div id="bare"></div>',
        "tolmWin.mount(document.querySelector('header')); tolmWin.mount(document.getElementById('bare'), {inline: false})"),
    );
    const tips = await page.$$eval("header .tolm-wb", (bs) => bs.map((b) => b.title));
    assert.deepEqual(tips, ["最小化", "最大化", "关闭"]);
    assert.equal(await page.$eval("header .tolm-wc", (g) => getComputedStyle(g).borderLeftStyle), "solid");
    assert.equal(await page.$eval("#bare .tolm-wc", (g) => getComputedStyle(g).borderLeftStyle), "none");
    assert.deepEqual(await page.$eval("header .tolm-wb", (b) => [b.offsetWidth, b.offsetHeight]), [34, 30]);

    const buttons = [
      { sel: "header .tolm-min", binding: "tolmWinMin" },
      { sel: "header .tolm-max-btn", binding: "tolmWinMax" },
      { sel: "header .tolm-close", binding: "tolmWinClose" },
    ];
    for (const b of buttons) {
      await page.click(b.sel);
      await fake.waitFor(b.binding);
    }
    await page.evaluate(() => {
      tolmWin.min();
      tolmWin.max();
      tolmWin.close();
      tolmWin.drag();
    });
    for (const name of ["tolmWinMin", "tolmWinMax", "tolmWinClose"]) await fake.waitFor(name, { count: 2 });
    await fake.waitFor("tolmWinDrag");

    await page.hover("header .tolm-close");
    await page.waitForFunction(
      () => getComputedStyle(document.querySelector("header .tolm-close")).backgroundColor === "rgb(229, 72, 77)",
      null,
      { timeout: 5000 },
    );

    const state = () =>
      page.evaluate(() => ({
        tips: [...document.querySelectorAll(".tolm-max-btn")].map((b) => b.title),
        cls: document.documentElement.classList.contains("tolm-max"),
        strips: [...document.querySelectorAll(".tolm-rz")].filter((s) => getComputedStyle(s).display !== "none").length,
        isMax: tolmWin.isMax(),
      }));
    assert.deepEqual(await state(), { tips: ["最大化", "最大化"], cls: false, strips: 8, isMax: false });
    await page.evaluate(() => window.__tolmMaxChanged(true));
    assert.deepEqual(await state(), { tips: ["还原", "还原"], cls: true, strips: 0, isMax: true });
    await page.evaluate(() => window.__tolmMaxChanged(false));
    assert.deepEqual(await state(), { tips: ["最大化", "最大化"], cls: false, strips: 8, isMax: false });
  });

  test("the resize strips start a resize from their edge", async (t) => {
    const { page, fake } = await open(t, doc("<main>text</main>"));
    await page.clock.runFor(1500);
    const cases = [
      { edge: "n", x: 400, y: 1, cursor: "ns-resize" },
      { edge: "s", x: 400, y: 598, cursor: "ns-resize" },
      { edge: "w", x: 1, y: 300, cursor: "ew-resize" },
      { edge: "e", x: 798, y: 300, cursor: "ew-resize" },
      { edge: "nw", x: 3, y: 3, cursor: "nwse-resize" },
      { edge: "ne", x: 796, y: 3, cursor: "nesw-resize" },
      { edge: "sw", x: 3, y: 596, cursor: "nesw-resize" },
      { edge: "se", x: 796, y: 596, cursor: "nwse-resize" },
    ];
    for (const [i, c] of cases.entries()) {
      assert.equal(
        await page.evaluate(([x, y]) => getComputedStyle(document.elementFromPoint(x, y)).cursor, [c.x, c.y]),
        c.cursor,
        c.edge,
      );
      await page.mouse.move(c.x, c.y);
      await page.mouse.down();
      await page.mouse.up();
      const call = await fake.waitFor("tolmWinResize", { count: i + 1 });
      assert.deepEqual(call.args, [c.edge]);
    }
    await fake.flush(page);
    assert.equal(fake.callsOf("tolmWinDrag").length, 0, "a strip inside the fallback's drag area does not drag");
    await page.mouse.click(400, 1, { button: "right" });
    await page.evaluate(() => window.__tolmMaxChanged(true));
    await page.mouse.move(400, 1);
    await page.mouse.down();
    await page.mouse.up();
    await fake.flush(page);
    assert.equal(fake.callsOf("tolmWinResize").length, cases.length, "no resize by the right button or while maximised");
    assert.equal(fake.callsOf("tolmWinDrag").length, 1, "while maximised the top edge belongs to the drag area");
  });

  test("reserving room pads the page header while the window is narrow", async (t) => {
    const { page } = await open(t, doc('<header class="app-header"><b>Panel</b></header>', "tolmWin.mountFixed({reserve: true})"), {
      viewport: { width: 1400, height: 700 },
    });
    const pad = () => page.$eval(".app-header", (h) => [getComputedStyle(h).paddingRight, getComputedStyle(h).paddingTop]);
    assert.equal(await page.$eval("html", (h) => h.classList.contains("tolm-fc")), true);
    assert.deepEqual(await pad(), ["150px", "12px"]);
    await page.setViewportSize({ width: 1800, height: 700 });
    assert.deepEqual(await pad(), ["12px", "12px"]);
    await page.evaluate(() => window.__tolmMaxChanged(true));
    assert.deepEqual(await pad(), ["12px", "8px"]);
    const box = await page.$eval(".tolm-fixed", (b) => {
      const r = b.getBoundingClientRect();
      return { top: r.top, right: innerWidth - r.right, height: r.height, z: getComputedStyle(b).zIndex };
    });
    assert.deepEqual(box, { top: 14, right: 14, height: 68, z: "2147483000" });
  });

  test("the script takes the bindings away and needs all five", async (t) => {
    const probe = () =>
      page_.evaluate(() => ({
        win: typeof window.tolmWin,
        left: ["tolmWinMin", "tolmWinMax", "tolmWinClose", "tolmWinDrag", "tolmWinResize"].filter((n) => n in window),
        strips: document.querySelectorAll(".tolm-rz").length,
        fade: getComputedStyle(document.documentElement).animationName,
      }));
    let page_;
    const cases = [
      { name: "all five", bindings: windowBindings, want: { win: "object", left: [], strips: 8, fade: "tolm-in" } },
      { name: "none", bindings: [], want: { win: "undefined", left: [], strips: 0, fade: "none" } },
      {
        name: "one missing",
        bindings: windowBindings.filter((n) => n !== "tolmWinResize"),
        want: { win: "undefined", left: [], strips: 0, fade: "none" },
      },
    ];
    for (const c of cases) {
      await t.test(c.name, async (t) => {
        const { page } = await open(t, doc("<main>text</main>"), { bindings: c.bindings });
        page_ = page;
        await page.clock.runFor(5000);
        assert.deepEqual(await probe(), c.want);
        assert.equal(await count(page, ".tolm-wc"), c.want.win === "object" ? 1 : 0);
      });
    }
  });

  test("frames are left alone", async (t) => {
    const inner = server.put(doc("<p>frame</p>"));
    const { page } = await open(t, doc(`<iframe src="${inner}"></iframe>`));
    const frame = await (await page.waitForSelector("iframe")).contentFrame();
    await frame.waitForLoadState("load");
    assert.equal(await frame.evaluate(() => typeof window.tolmWin), "undefined");
    assert.equal(await frame.evaluate(() => typeof window.tolmWinMax), "function", "the frame keeps its globals");
    assert.equal(await frame.evaluate(() => document.querySelectorAll(".tolm-rz").length), 0);
    assert.equal(await page.evaluate(() => typeof window.tolmWin), "object");
  });
});
