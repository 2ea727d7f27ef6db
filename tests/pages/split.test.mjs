// The split page's frame in Chromium: polling, cards, redraws, toasts, the
// dialog mechanism, the header, reordering, the advanced section and the
// scroll bar, against the fake program.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { BindingError } from "./harness.mjs";
import {
  card,
  dialogTitle,
  exit,
  flagHost,
  job,
  answer,
  openSplit,
  profile,
  setup,
  snapshot,
  texts,
  tick,
  toasts,
  until,
} from "./split-fixture.mjs";
import { busyState } from "./split-scenes.mjs";

const env = setup();
before(env.start);
after(env.stop);

const tokyo = exit("a1b2c3d4", { name: "东京", host: "tokyo", users: ["工作"] });
const la = exit("b2c3d4e5", { name: "洛杉矶", host: "la", cc: "US", ips: ["198.51.100.7"], expect: ["198.51.100.7"], users: ["购物"] });
const cardInfo = (page, dir) =>
  page.$eval(card(dir), (c) => ({
    pill: c.querySelector(".pill").textContent,
    colour: c.querySelector(".pill").className.replace(/^pill /, ""),
    hint: c.querySelector(".hint")?.textContent ?? null,
    hintRed: !!c.querySelector(".hint.red"),
    route: c.querySelector(".route-name").textContent,
    buttons: [...c.querySelectorAll(".card-acts button")].map((b) => b.textContent),
    grip: !!c.querySelector(".grip"),
  }));
const cardOrder = (page) => page.$$eval("#cards .card", (cs) => cs.map((c) => c.dataset.dir));
const alertText = (page) => page.$eval("#alert", (a) => (a.hidden ? null : a.textContent));

describe("split page", () => {
  test("a card through every state of the pill table", async (t) => {
    const other = profile("Profile 9", { name: "其他" });
    const rows = [
      { state: "ok", ext: "ok", pill: "正常", colour: "green", hint: null, buttons: ["打开 Chrome", "更换"] },
      { state: "connecting", ext: "ok", pill: "连接中", colour: "amber pulse", hint: null, buttons: ["打开 Chrome", "更换"] },
      {
        state: "down", ext: "ok", exitOver: { state: "retry", hint: "连不上服务器，正在重试" },
        pill: "已断网", colour: "red", hint: "连不上服务器，正在重试", red: true, buttons: ["马上重连", "更换"],
      },
      {
        state: "down", ext: "ok", exitOver: { state: "mismatch" },
        pill: "已断网", colour: "red", hint: "出口断开了，正在重连", red: true, buttons: ["重新核对", "更换"],
      },
      {
        state: "down", ext: "ok", exitOver: { state: "off", enabled: false },
        pill: "已断网", colour: "red", hint: "出口断开了，正在重连", red: true, buttons: ["启用", "更换"],
      },
      { state: "need_ext", ext: "missing", pill: "还没装扩展", colour: "amber", hint: "装好扩展后才会生效，现在用的还是原来的网络。", buttons: ["装扩展", "更换"] },
      {
        state: "wrong_ext", ext: "wrong", others: [{ folder: "tolm-profile-9", name: "其他", exit: "" }],
        pill: "装错扩展", colour: "red", red: true,
        hint: "工作 装成了 其他 的扩展，现在没有走分流出口，不是 东京。请移除后改装 tolm-default。 复制 tolm-default 的路径",
        buttons: ["去改正", "更换"],
      },
      {
        state: "extra_ext", ext: "extra", others: [{ folder: "tolm-profile-9", name: "其他", exit: "a1b2c3d4" }],
        pill: "多装了扩展", colour: "red", red: true,
        hint: "工作 除了自己的扩展，还装了 其他 的扩展，两个会互相抢，走哪个出口说不准。请移除 其他 的扩展（文件夹 tolm-profile-9），只留 tolm-default。 复制 tolm-default 的路径",
        buttons: ["去改正", "更换"],
      },
      { state: "ext_off", ext: "off", pill: "扩展没打开", colour: "amber", hint: "扩展装好了，但被关掉了，现在用的是原来的网络。请在 chrome://extensions 里打开它的开关。", buttons: ["查看扩展", "更换"] },
      { state: "ext_off", ext: "dev_off", pill: "扩展没打开", colour: "amber", hint: "「开发者模式」关着，扩展没有运行，现在用的是原来的网络。请在 chrome://extensions 右上角打开它。", buttons: ["查看扩展", "更换"] },
      { state: "ext_unknown", ext: "unknown", pill: "没法确认", colour: "amber", hint: "没法确认扩展装没装对，所以也没法确认现在走的是不是这个出口。 怎么检查", buttons: ["查看扩展", "更换"] },
      { state: "connecting", ext: "pending", pill: "连接中", colour: "amber pulse", hint: "扩展已经连上，正在等 Chrome 写好安装记录，一般十几秒。", buttons: ["查看扩展", "更换"] },
      { state: "idle", ext: "ok", pill: "未打开", colour: "grey", hint: "Chrome 里没有打开这个用户。 检查扩展", buttons: ["打开 Chrome", "更换"] },
      { state: "none", ext: "missing", bound: false, pill: "不分流", colour: "grey", hint: null, route: "这台电脑原来的网络", buttons: ["选择出口"] },
      { state: "ok", ext: "ok", exitId: "0badbeef", pill: "不分流", colour: "grey", hint: null, route: "这台电脑原来的网络", buttons: ["选择出口"] },
      {
        state: "none", ext: "wrong", bound: false, others: [{ folder: "tolm-profile-9", name: "其他", exit: "a1b2c3d4" }],
        pill: "装错扩展", colour: "red", red: true, hint: "工作 没有选分流出口，却装了 其他 的扩展，现在走的是 东京。请移除它。",
        route: "这台电脑原来的网络", buttons: ["去改正", "选择出口"],
      },
    ];
    const view = await openSplit(t, env);
    for (const r of rows) {
      const p = profile("Default", {
        name: "工作", state: r.state, ext: r.ext, ext_others: r.others || [],
        exit: r.bound === false ? "" : r.exitId || "a1b2c3d4",
      });
      view.snap = snapshot({ profiles: [p, other], exits: [{ ...tokyo, ...r.exitOver }] });
      await tick(view);
      const got = await cardInfo(view.page, "Default");
      const label = `${r.state}/${r.ext}`;
      assert.equal(got.pill, r.pill, label);
      assert.equal(got.colour, r.colour, label);
      assert.equal(got.hint, r.hint, label);
      assert.equal(got.hintRed, !!r.red, label);
      assert.deepEqual(got.buttons, r.buttons, label);
      assert.equal(got.route, r.route || "东京", label);
      assert.ok(got.grip, label);
    }
  });

  test("the trouble text names the owners and where the profile's traffic goes now", async (t) => {
    const own = "a1b2c3d4";
    const cases = [
      {
        name: "unknown owner, unbound", exit: "", ext: "wrong",
        others: [{ folder: "tolm-old", name: "", exit: "" }],
        want: "旧电脑 没有选分流出口，却装了 别处的扩展（文件夹 tolm-old），现在没有走分流出口。请移除它。",
      },
      {
        name: "two owners on two exits, unbound", exit: "", ext: "wrong",
        others: [{ folder: "tolm-a", name: "工作", exit: own }, { folder: "tolm-b", name: "购物", exit: "b2c3d4e5" }],
        want: "旧电脑 没有选分流出口，却装了 工作 的扩展、购物 的扩展，现在可能走的是 东京 或 洛杉矶。请移除它。",
      },
      {
        name: "the same exit as the card's", exit: own, ext: "wrong",
        others: [{ folder: "tolm-a", name: "工作", exit: own }],
        want: "旧电脑 装成了 工作 的扩展，现在出口碰巧一样，但以后会跟着对方变。请移除后改装 tolm-profile-5。",
      },
      {
        name: "another exit than the card's", exit: own, ext: "wrong",
        others: [{ folder: "tolm-b", name: "购物", exit: "b2c3d4e5" }],
        want: "旧电脑 装成了 购物 的扩展，现在走的是 洛杉矶，不是 东京。请移除后改装 tolm-profile-5。",
      },
      {
        name: "an owner whose exit was deleted", exit: own, ext: "wrong",
        others: [{ folder: "tolm-b", name: "购物", exit: "0badbeef" }],
        want: "旧电脑 装成了 购物 的扩展，现在没有走分流出口，不是 东京。请移除后改装 tolm-profile-5。",
      },
      {
        name: "an extra folder beside its own", exit: own, ext: "extra",
        others: [{ folder: "tolm-a", name: "工作", exit: own }, { folder: "tolm-x", name: "", exit: "" }],
        want: "旧电脑 除了自己的扩展，还装了 工作 的扩展、别处的扩展（文件夹 tolm-x），两个会互相抢，走哪个出口说不准。请移除 工作 的扩展、别处的扩展（文件夹 tolm-x）（文件夹 tolm-a、tolm-x），只留 tolm-profile-5。",
      },
    ];
    const view = await openSplit(t, env);
    for (const c of cases) {
      view.snap = snapshot({
        exits: [tokyo, la],
        profiles: [profile("Profile 5", { name: "旧电脑", exit: c.exit, state: c.exit ? "wrong_ext" : "none", ext: c.ext, ext_others: c.others })],
      });
      await tick(view);
      const hint = await view.page.$eval(`${card("Profile 5")} .hint`, (h) => h.firstChild.textContent);
      assert.equal(hint, c.exit ? c.want + " " : c.want, c.name);
    }
  });

  test("cards: bound profiles first, then the user's order; an empty list explains itself", async (t) => {
    const ps = [
      profile("Default", {}),
      profile("Profile 1", { exit: tokyo.id, state: "ok", ext: "ok" }),
      profile("Profile 2", {}),
      profile("Profile 3", { exit: "0badbeef", state: "ok" }),
      profile("Profile 4", { exit: la.id, state: "ok" }),
    ];
    const cases = [
      { order: null, want: ["Profile 1", "Profile 4", "Default", "Profile 2", "Profile 3"] },
      { order: ["Profile 2", "gone", "Default"], want: ["Profile 2", "Default", "Profile 1", "Profile 4", "Profile 3"] },
      { order: [], want: ["Profile 1", "Profile 4", "Default", "Profile 2", "Profile 3"] },
    ];
    const view = await openSplit(t, env);
    for (const c of cases) {
      view.snap = snapshot({ profiles: ps, exits: [tokyo, la], order: c.order });
      await tick(view);
      assert.deepEqual(await cardOrder(view.page), c.want, JSON.stringify(c.order));
    }
    view.snap = snapshot({ profiles: [profile("Default", { name: "alice", email: "a@example.com" })] });
    await tick(view);
    const one = await cardInfo(view.page, "Default");
    assert.equal(one.grip, false, "one profile has no grip");
    assert.equal(await view.page.$eval(".avatar", (a) => a.textContent), "A");
    for (const [over, want] of [[{}, "没有找到 Chrome 用户"], [{ profiles_err: "读不到 Chrome 的用户列表" }, "读不到 Chrome 的用户列表"]]) {
      view.snap = snapshot(over);
      await tick(view);
      assert.equal(await view.page.$eval("#cards", (c) => c.textContent), want);
    }
  });

  test("a snapshot whose lines is missing is ignored four times, then the alert shows", async (t) => {
    const good = snapshot({ profiles: [profile("Default", { name: "工作", exit: tokyo.id, state: "ok", ext: "ok" })], exits: [tokyo] });
    const view = await openSplit(t, env, { snap: good });
    await until(view.page, () => document.querySelector(".card"));
    const broken = { ...good };
    delete broken.lines;
    view.snap = broken;
    for (let i = 1; i <= 4; i++) {
      await tick(view);
      assert.equal(await alertText(view.page), i < 4 ? null : "暂时读不到分流数据，正在重试。", `read ${i}`);
      assert.equal(await view.page.$eval(`${card("Default")} .pill`, (p) => p.textContent), "正常", "the old view stays");
    }
    view.snap = good;
    await tick(view);
    assert.equal(await alertText(view.page), null);

    // Every kind of failed read counts, and a good one in between resets the count.
    const bad = [
      () => ({ ...good, exits: null }),
      () => ({ ...good, profiles: {} }),
      () => "not an object",
      () => {
        throw new BindingError("分流页面未打开");
      },
    ];
    for (const f of bad.slice(0, 3)) {
      view.snap = f;
      await tick(view);
    }
    view.snap = good;
    await tick(view);
    for (const f of bad.slice(0, 3)) {
      view.snap = f;
      await tick(view);
    }
    assert.equal(await alertText(view.page), null, "three in a row after a good read");
    view.snap = bad[3];
    await tick(view);
    assert.equal(await alertText(view.page), "暂时读不到分流数据，正在重试。");
  });

  test("the snapshot is read every 2 seconds, only while the page is visible; error keys fill the alert", async (t) => {
    const view = await openSplit(t, env, { snap: snapshot({ cfg_err: "split.json 损坏了", ssh_err: "没有找到 ssh.exe", panel_err: "面板没有回应" }) });
    await until(view.page, () => !document.getElementById("alert").hidden);
    assert.equal(await alertText(view.page), "split.json 损坏了\n面板没有回应\n没有找到 ssh.exe");
    const reads = () => view.fake.callsOf("tolmSplitState").length;
    const n = reads();
    await view.page.clock.runFor(1999);
    await view.fake.flush(view.page);
    assert.equal(reads(), n);
    await view.page.clock.runFor(1);
    await view.fake.waitFor("tolmSplitState", { count: n + 1 });

    await view.page.evaluate(() => {
      Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await view.page.clock.runFor(10000);
    await view.fake.flush(view.page);
    assert.equal(reads(), n + 1, "no reads while hidden");
    await view.page.evaluate(() => {
      Object.defineProperty(document, "hidden", { configurable: true, get: () => false });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await tick(view);
    view.snap = snapshot({ chrome_err: "没有找到 Chrome" });
    await tick(view);
    assert.equal(await alertText(view.page), "没有找到 Chrome");
    view.snap = snapshot();
    await tick(view);
    assert.equal(await alertText(view.page), null);
  });

  test("a redraw rewrites only what changed and keeps the focus", async (t) => {
    const a = profile("Default", { name: "工作", exit: tokyo.id, state: "ok", ext: "ok" });
    const b = profile("Profile 1", { name: "购物", exit: tokyo.id, state: "ok", ext: "ok" });
    const view = await openSplit(t, env, { snap: snapshot({ profiles: [a, b], exits: [tokyo] }) });
    const { page } = view;
    await until(page, () => document.querySelectorAll(".card").length === 2);
    await page.evaluate(() => {
      for (const c of document.querySelectorAll(".card")) c.querySelector(".card-acts button").__mark = c.dataset.dir;
    });
    await page.focus(`${card("Profile 1")} .card-acts button`);
    const marks = () =>
      page.$$eval(".card", (cs) => cs.map((c) => c.querySelector(".card-acts button").__mark || null));
    const focused = () => page.evaluate(() => document.activeElement.__mark || null);

    await tick(view);
    assert.deepEqual(await marks(), ["Default", "Profile 1"], "an equal snapshot rewrites nothing");
    view.snap = snapshot({ profiles: [{ ...a, state: "need_ext", ext: "missing" }, b], exits: [tokyo] });
    await tick(view);
    assert.deepEqual(await marks(), [null, "Profile 1"], "only the changed card is rewritten");
    assert.equal(await focused(), "Profile 1");
    assert.equal(await page.$eval(`${card("Default")} .pill`, (p) => p.textContent), "还没装扩展");
  });

  test("toasts stay 3.5 seconds, red ones 7 seconds", async (t) => {
    const p = profile("Default", { name: "工作", exit: tokyo.id, state: "down", ext: "ok" });
    const cases = [
      { answer: "", text: "正在重连", bad: false, ms: 3500 },
      { answer: "这个出口已经不存在了", text: "这个出口已经不存在了", bad: true, ms: 7000 },
    ];
    const view = await openSplit(t, env, { snap: snapshot({ profiles: [p], exits: [tokyo] }) });
    for (const c of cases) {
      view.fake.answer("tolmSplitSetExit", c.answer);
      await view.page.click(`${card("Default")} button:has-text("马上重连")`);
      const calls = view.fake.callsOf("tolmSplitSetExit");
      await until(view.page, () => document.querySelectorAll(".toast").length === 1);
      assert.deepEqual(calls.at(-1).args, [tokyo.id, "reconnect"]);
      assert.deepEqual(await toasts(view.page), [c.text]);
      assert.equal(await view.page.$eval(".toast", (e) => e.classList.contains("bad")), c.bad);
      await view.page.clock.runFor(c.ms - 1);
      assert.equal((await toasts(view.page)).length, 1, `still shown before ${c.ms} ms`);
      await view.page.clock.runFor(1);
      assert.equal((await toasts(view.page)).length, 0, `gone after ${c.ms} ms`);
    }
    view.fake.answer("tolmSplitSetExit", () => {
      throw new BindingError("broken");
    });
    await view.page.click(`${card("Default")} button:has-text("马上重连")`);
    await until(view.page, () => document.querySelector(".toast.bad"));
    assert.deepEqual(await toasts(view.page), ["没有执行成功，请再试一次"]);
  });

  test("one dialog at a time: focus trap, Escape, background press unless keep, focus restore", async (t) => {
    const addServer = `window.tolmAddServer = function (ui, done) {
      window.__ui = ui;
      ui.modal({ title: "添加新服务器", keep: true,
        body: function () { return '<input id="srv" data-focus>'; },
        foot: function () { return '<button type="button" data-a="go">下一步</button>'; },
        click: function (a) { window.__clicked = a; ui.added(); },
        onclose: function () { window.__closed = (window.__closed || 0) + 1; } });
    };`;
    const p = profile("Default", { name: "工作", chrome_name: "个人", exit: tokyo.id, state: "ok", ext: "ok" });
    const view = await openSplit(t, env, { snap: snapshot({ profiles: [p], exits: [tokyo] }), addServer });
    const { page } = view;
    await until(page, () => document.querySelector(".card .pen"));
    const active = () => page.evaluate(() => document.activeElement.id || document.activeElement.textContent.trim() || document.activeElement.className);

    await page.click(".card .pen");
    assert.equal(await dialogTitle(page), "改名");
    assert.equal(await active(), "rn");
    assert.equal(await page.$eval("#rn", (i) => [i.value, i.selectionStart, i.selectionEnd].join()), "工作,0,2");
    assert.equal(
      await page.$eval(".dlg .note", (n) => n.textContent),
      "只改在 Tolmbay 里显示的名字，不影响 Chrome。留空就用 Chrome 里的名字「个人」。",
    );
    assert.ok(await page.evaluate(() => document.documentElement.classList.contains("locked")), "the page behind does not scroll");
    const ring = [];
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press("Tab");
      ring.push(await active());
    }
    assert.deepEqual(ring, ["取消", "保存", "dlg-x", "rn"]);
    await page.keyboard.press("Shift+Tab");
    assert.equal(await active(), "dlg-x");
    await page.keyboard.press("Escape");
    assert.equal(await dialogTitle(page), null);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains("pen")), true, "focus returns to the opener");

    await page.click("#help");
    assert.equal(await dialogTitle(page), "分流是怎么工作的");
    await page.mouse.click(5, 500);
    assert.equal(await dialogTitle(page), null, "a background press closes");
    assert.equal(await active(), "help");

    // The add-server dialog keeps itself open on a background press.
    await page.click("#adv-toggle");
    await page.click('#adv-body button:has-text("添加新服务器")');
    assert.equal(await dialogTitle(page), "添加新服务器");
    assert.equal(await active(), "srv");
    await page.mouse.click(5, 500);
    assert.equal(await dialogTitle(page), "添加新服务器", "keep ignores the background");
    assert.equal(await page.evaluate(() => window.__ui.current && window.__ui.current.title), "添加新服务器");
    await page.click('.dlg button:has-text("下一步")');
    assert.equal(await page.evaluate(() => window.__clicked), "go");

    // Opening another dialog replaces it; the focus still returns to the first opener.
    await page.evaluate(() => document.getElementById("help").click());
    assert.equal(await dialogTitle(page), "分流是怎么工作的");
    assert.equal(await page.evaluate(() => window.__closed), 1, "the replaced dialog was told");
    assert.equal(await page.evaluate(() => window.__ui.current && window.__ui.current.title), "分流是怎么工作的");
    await page.click('.dlg button:has-text("知道了")');
    assert.equal(await dialogTitle(page), null);
    assert.equal(await active(), "添加新服务器");
    assert.equal(view.fake.callsOf("tolmSplitBack").length, 0, "not from the panel: closing stays on the page");
  });

  test("opened from the panel, the add-server dialog leads back to the panel when closed", async (t) => {
    const addServer = `window.tolmAddServer = function (ui) {
      window.__ui = ui;
      ui.modal({ title: "添加新服务器", body: function () { return "<p>form</p>"; } });
      ui.modal({ title: "服务器已接入", body: function () { return "<p>done</p>"; } });
    };`;
    const cases = [
      { added: false, path: "/admin#servers" },
      { added: true, path: "/" },
    ];
    for (const c of cases) {
      await t.test(c.added ? "after an add" : "without an add", async (t) => {
        const view = await openSplit(t, env, {
          addServer,
          data: { theme: "light", add: true, record: true, version: "1.7.0" },
          answers: {},
        });
        await until(view.page, () => !document.getElementById("layer").hidden);
        assert.equal(await view.page.evaluate(() => window.__ui.canRecord), true);
        if (c.added) await view.page.evaluate(() => window.__ui.added());
        await view.page.keyboard.press("Escape");
        const back = await view.fake.waitFor("tolmSplitBack");
        assert.deepEqual(back.args, [c.path]);
        await view.fake.flush(view.page);
        assert.equal(view.fake.callsOf("tolmSplitBack").length, 1, "a replaced stage does not leave");
      });
    }
  });

  test("start-up mounts the window controls, reads the lines and says it is ready", async (t) => {
    const init = () => {
      window.__win = [];
      window.tolmWin = {
        mountFixed: (opt) => window.__win.push(["mountFixed", opt]),
        dragArea: (el, opt) => window.__win.push(["dragArea", el === document.documentElement, opt]),
      };
    };
    const view = await openSplit(t, env, { init });
    await view.fake.waitFor("tolmReady");
    assert.deepEqual(await view.page.evaluate(() => window.__win), [
      ["mountFixed", { reserve: true }],
      ["dragArea", true, { maxY: 96 }],
    ]);
    const lines = await job(view, "lines");
    assert.equal(lines.arg, "");
    const n = view.fake.callsOf("tolmSplitState").length;
    await answer(view, lines.token, { error: "" });
    await view.fake.waitFor("tolmSplitState", { count: n + 1 });
    await view.page.clock.runFor(10000);
    await view.fake.flush(view.page);
    assert.equal(view.fake.callsOf("tolmReady").length, 1);
  });

  test("the header leads back to the panel and switches the theme", async (t) => {
    const view = await openSplit(t, env, { data: { theme: "dark", site: "我的面板", version: "1.7.0" } });
    const { page } = view;
    assert.equal(await page.$eval("#site", (s) => s.textContent), "我的面板");
    assert.equal(await page.title(), "Tolmbay · 分流");
    const nav = [
      [".brand", "/"],
      ['.nav button:has-text("概览")', "/"],
      ['.nav button:has-text("服务器")', "/admin#servers"],
      ['.nav button:has-text("终端")', "/admin#console"],
      ['.nav button:has-text("延迟")', "/admin#ping"],
      ['.nav button:has-text("告警")', "/admin#alerts"],
      ['.nav button:has-text("设置")', "/admin#settings"],
    ];
    for (const [sel, path] of nav) {
      const n = view.fake.callsOf("tolmSplitBack").length;
      await page.click(sel);
      assert.deepEqual((await view.fake.waitFor("tolmSplitBack", { count: n + 1 })).args, [path], sel);
    }
    await page.click('.nav button:has-text("分流")');
    await view.fake.flush(page);
    assert.equal(view.fake.callsOf("tolmSplitBack").length, nav.length, "the current page is no link");

    for (const want of ["light", "dark"]) {
      const n = view.fake.callsOf("tolmSplitTheme").length;
      await page.click("#theme");
      assert.deepEqual((await view.fake.waitFor("tolmSplitTheme", { count: n + 1 })).args, [want]);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), want);
    }
    view.snap = snapshot({ site: "新名字" });
    await tick(view);
    assert.equal(await page.$eval("#site", (s) => s.textContent), "新名字", "the snapshot's site wins");
  });

  test("the theme and font come from the page data", async (t) => {
    const cases = [
      { theme: undefined, scheme: "light", want: "dark" },
      { theme: "light", scheme: "dark", want: "light" },
      { theme: "system", scheme: "light", want: "light" },
      { theme: "system", scheme: "dark", want: "dark" },
    ];
    for (const c of cases) {
      const view = await openSplit(t, env, { data: { theme: c.theme, font: "AAAA" }, colorScheme: c.scheme });
      assert.equal(await view.page.evaluate(() => document.documentElement.dataset.theme), c.want, JSON.stringify(c));
      const face = await view.page.evaluate(() => [...document.styleSheets].flatMap((s) => [...s.cssRules]).find((r) => r instanceof CSSFontFaceRule));
      assert.ok(face !== undefined);
    }
    const view = await openSplit(t, env, { data: { theme: "dark", font: "d09GMgABAAA=" } });
    const rule = await view.page.evaluate(() =>
      [...document.styleSheets].flatMap((s) => [...s.cssRules]).find((r) => r instanceof CSSFontFaceRule)?.cssText,
    );
    assert.match(rule, /font-family: Inter/);
    assert.match(rule, /font-weight: 100 900/);
    assert.match(rule, /data:font\/woff2;base64,d09GMgABAAA=/);
  });

  test("更新谷歌账号 reads at once and says whether the accounts changed", async (t) => {
    const p = profile("Default", { name: "工作", email: "a@example.com" });
    const view = await openSplit(t, env, { snap: snapshot({ profiles: [p] }) });
    await until(view.page, () => document.querySelector(".card"));
    const cases = [
      { snap: snapshot({ profiles: [p] }), want: "已经是最新的，共 1 个 Chrome 用户", bad: false },
      { snap: snapshot({ profiles: [{ ...p, email: "b@example.com" }, profile("Profile 1")] }), want: "账号已更新，共 2 个 Chrome 用户", bad: false },
      { snap: snapshot({ profiles: [], profiles_err: "读不到 Local State" }), want: "读不到 Local State", bad: true },
      { snap: { nope: true }, want: "没有读到，请再试一次", bad: true },
    ];
    for (const c of cases) {
      view.snap = c.snap;
      const n = view.fake.callsOf("tolmSplitState").length;
      await view.page.click("#reload");
      await view.fake.waitFor("tolmSplitState", { count: n + 1 });
      await until(view.page, () => document.querySelector(".toast") && !document.getElementById("reload").disabled);
      assert.deepEqual(await toasts(view.page), [c.want]);
      assert.equal(await view.page.$eval(".toast", (e) => e.classList.contains("bad")), c.bad);
      await view.page.clock.runFor(7000);
    }
  });

  test("dragging a card by its header reorders, below 6 pixels nothing moves, arrow keys on the grip move one place", async (t) => {
    const ps = ["Default", "Profile 1", "Profile 2"].map((d, i) => profile(d, { name: ["工作", "购物", "家人"][i], exit: tokyo.id, state: "ok", ext: "ok" }));
    const saved = [];
    let release = null;
    const view = await openSplit(t, env, {
      snap: snapshot({ profiles: ps, exits: [tokyo] }),
      answers: {
        tolmSplitOrder: (dirs) => {
          saved.push(dirs);
          return new Promise((r) => (release = r));
        },
      },
    });
    const { page } = view;
    await until(page, () => document.querySelectorAll(".card").length === 3);
    const centre = async (dir) => {
      const b = await page.locator(`${card(dir)} .who-sub`).boundingBox();
      return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
    };

    // A short wiggle is a click, not a drag.
    const a = await centre("Default");
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move(a.x + 3, a.y + 2, { steps: 3 });
    await page.mouse.up();
    await page.clock.runFor(500);
    await view.fake.flush(page);
    assert.equal(view.fake.callsOf("tolmSplitOrder").length, 0);

    const target = await centre("Profile 2");
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move(target.x, target.y, { steps: 12 });
    assert.ok(await page.$eval(card("Default"), (c) => c.classList.contains("lifted")));
    await page.mouse.up();
    await page.clock.runFor(180);
    await view.fake.waitFor("tolmSplitOrder");
    assert.deepEqual(saved[0], ["Profile 1", "Profile 2", "Default"]);
    assert.deepEqual(await cardOrder(page), ["Profile 1", "Profile 2", "Default"], "the new order shows at once");
    view.snap = snapshot({ profiles: ps, exits: [tokyo], order: saved[0] });
    release("");
    await until(page, () => !document.querySelector(".card.lifted, .card.settling"));
    await view.fake.waitFor("tolmSplitOrder");

    // Escape cancels a drag.
    const b = await centre("Profile 1");
    await page.mouse.move(b.x, b.y);
    await page.mouse.down();
    await page.mouse.move(target.x, target.y + 40, { steps: 8 });
    await page.keyboard.press("Escape");
    await page.mouse.up();
    await page.clock.runFor(500);
    await view.fake.flush(page);
    assert.equal(view.fake.callsOf("tolmSplitOrder").length, 1);

    await tick(view);
    await page.focus(`${card("Default")} .grip`);
    await page.keyboard.press("ArrowUp");
    await view.fake.waitFor("tolmSplitOrder", { count: 2 });
    assert.deepEqual(saved[1], ["Profile 1", "Default", "Profile 2"]);
    assert.equal(await page.evaluate(() => document.activeElement.closest(".card").dataset.dir), "Default", "the grip keeps the focus");
    release("磁盘满了");
    await until(page, () => document.querySelector(".toast"));
    assert.deepEqual(await toasts(page), ["顺序没有保存：磁盘满了"]);
    await until(page, () => [...document.querySelectorAll(".card")].at(-1).dataset.dir === "Default");
    assert.deepEqual(await cardOrder(page), ["Profile 1", "Profile 2", "Default"], "back to the stored order");
    assert.equal(await page.evaluate(() => document.activeElement.closest(".card")?.dataset.dir), "Default");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowDown");
    await view.fake.flush(page);
    assert.equal(view.fake.callsOf("tolmSplitOrder").length, 2, "the last card cannot move later");
    await page.keyboard.press("ArrowLeft");
    await view.fake.waitFor("tolmSplitOrder", { count: 3 });
    assert.deepEqual(saved[2], ["Profile 1", "Default", "Profile 2"]);
  });

  test("the advanced section lists exits, landings and browsers with their actions", async (t) => {
    const view = await openSplit(t, env, { snap: busyState() });
    const { page } = view;
    await until(page, () => document.querySelector(".card"));
    assert.equal(await page.$eval("#adv-body", (b) => b.hidden), true, "collapsed at first");
    await page.click("#adv-toggle");
    const rows = await page.$$eval("#adv-body .row", (rs) =>
      rs.map((r) => ({
        name: r.querySelector(".row-name span").textContent,
        pill: r.querySelector(".pill")?.textContent ?? null,
        sub: r.querySelector(".row-sub").textContent,
        msg: r.querySelector(".row-msg")?.textContent ?? null,
        buttons: [...r.querySelectorAll(".row-acts button")].map((b) => b.textContent + (b.disabled ? "(disabled)" : "")),
      })),
    );
    assert.deepEqual(rows, [
      { name: "东京", pill: "正常", sub: "VPS 东京 VPS · 203.0.113.10 · 端口 18401 · 使用：工作、小号", msg: null, buttons: ["重连", "重新核对", "停用", "改名", "删除(disabled)"] },
      { name: "洛杉矶 → 住宅 1", pill: "正常", sub: "VPS 洛杉矶 VPS · 198.51.100.7 · 端口 18401 · 使用：购物", msg: null, buttons: ["重连", "重新核对", "停用", "改名", "删除(disabled)"] },
      { name: "法兰克福", pill: "IP 不符", sub: "VPS 法兰克福 · 192.0.2.44 · 端口 18401 · 使用：测试", msg: "出口 IP 变成了 192.0.2.99", buttons: ["重连", "重新核对", "停用", "改名", "删除(disabled)"] },
      { name: "新加坡", pill: "已停用", sub: "VPS 新加坡 VPS · 203.0.113.80 · 端口 18401 · 没有人在用", msg: null, buttons: ["启用", "改名", "删除"] },
      { name: "住宅 1", pill: null, sub: "198.51.100.7 · 198.51.100.7:1080 · 使用：购物", msg: null, buttons: ["改名", "删除(disabled)"] },
      { name: "住宅 2", pill: null, sub: "198.51.100.90 · [2001:db8::7]:1080 · 没有人在用", msg: null, buttons: ["改名", "删除"] },
      { name: "独立环境", pill: "运行中", sub: "东京 · 203.0.113.10", msg: null, buttons: ["打开", "关闭"] },
      { name: "独立环境 2", pill: null, sub: "出口已删除", msg: null, buttons: ["打开", "换出口", "改名", "删除"] },
    ]);
    const exitPills = [
      ["starting", "连接中", "amber pulse"], ["retry", "重连中", "red"], ["error", "出错", "red"], ["weird", "weird", "grey"],
    ];
    for (const [state, text, colour] of exitPills) {
      const s = busyState();
      s.exits[0].state = state;
      view.snap = s;
      await tick(view);
      assert.deepEqual(await page.$eval("#adv-body .row .pill", (p) => [p.textContent, p.className.replace(/^pill /, "")]), [text, colour]);
    }
    view.snap = busyState();
    await tick(view);

    // Actions that ask first, and those that act at once.
    const row = (name) => page.locator("#adv-body .row", { has: page.locator(".row-name span", { hasText: new RegExp(`^${name}$`) }) });
    const asks = [
      { row: "东京", button: "停用", title: "停用「东京」？", text: "工作、小号 会马上断网，直到重新启用。", ok: "停用", call: ["tolmSplitSetExit", ["a1b2c3d4", "off"]], toast: "已停用" },
      { row: "新加坡", button: "删除", title: "删除出口「新加坡」？", text: "以后选同一条路线时会自动重新创建。", ok: "删除", call: ["tolmSplitDeleteExit", ["d4e5f6a7"]], toast: "已删除" },
      { row: "住宅 2", button: "删除", title: "删除「住宅 2」？", text: "保存的密码也会一起删除。", ok: "删除", call: ["tolmSplitDeleteLanding", ["2b3c4d5e"]], toast: "已删除" },
      { row: "独立环境 2", button: "删除", title: "删除「独立环境 2」？", text: "它的登录状态、书签等数据也会一起删除，无法恢复。", ok: "删除", call: ["tolmSplitDeleteBrowser", ["f6a7b8c9"]], toast: "已删除" },
    ];
    for (const c of asks) {
      await row(c.row).locator("button", { hasText: c.button }).click();
      assert.equal(await dialogTitle(page), c.title);
      assert.equal(await page.$eval("#dlg-body", (b) => b.textContent), c.text);
      assert.deepEqual(await texts(page, "#dlg-foot button"), ["取消", c.ok]);
      await page.click(`#dlg-foot button.danger`);
      assert.equal(await dialogTitle(page), null);
      assert.deepEqual((await view.fake.waitFor(c.call[0])).args, c.call[1]);
      await until(page, (w) => [...document.querySelectorAll(".toast")].some((e) => e.textContent === w), c.toast);
      await page.clock.runFor(4000);
    }
    const direct = [
      { row: "新加坡", button: "启用", call: ["tolmSplitSetExit", ["d4e5f6a7", "on"]], toast: "已启用" },
      { row: "东京", button: "重连", call: ["tolmSplitSetExit", ["a1b2c3d4", "reconnect"]], toast: "正在重连" },
      { row: "独立环境", button: "关闭", call: ["tolmSplitStopBrowser", ["e5f6a7b8"]], toast: "已关闭" },
    ];
    for (const c of direct) {
      const n = view.fake.callsOf(c.call[0]).length;
      await row(c.row).locator("button", { hasText: new RegExp(`^${c.button}$`) }).click();
      assert.deepEqual((await view.fake.waitFor(c.call[0], { count: n + 1 })).args, c.call[1]);
      await until(page, (w) => [...document.querySelectorAll(".toast")].some((e) => e.textContent === w), c.toast);
      await page.clock.runFor(4000);
    }
    // 停用 without users acts at once.
    const s = busyState();
    s.exits[0].users = [];
    view.snap = s;
    await tick(view);
    await row("东京").locator("button", { hasText: "停用" }).click();
    assert.equal(await dialogTitle(page), null);
    assert.deepEqual((await view.fake.waitFor("tolmSplitSetExit", { count: 4 })).args, ["a1b2c3d4", "off"]);

    // The autostart switch, and opening a browser.
    await page.click("#autostart");
    assert.deepEqual((await view.fake.waitFor("tolmSplitAutostart")).args, [false]);
    await until(page, () => [...document.querySelectorAll(".toast")].some((e) => e.textContent === "已关闭开机自动启动"));
    await row("独立环境").locator("button", { hasText: "打开" }).click();
    const open = await job(view, "open-browser");
    assert.equal(open.arg, "e5f6a7b8");
    await until(page, () => [...document.querySelectorAll("#adv-body button")].some((b) => b.textContent === "正在核对…" && b.disabled));
    await answer(view, open.token, { error: "", ips: ["203.0.113.10"] });
    await until(page, () => [...document.querySelectorAll(".toast")].some((e) => e.textContent === "出口核对通过，已打开"));
  });

  test("opening a profile's Chrome always reports as a toast", async (t) => {
    const p = profile("Default", { name: "工作", exit: tokyo.id, state: "ok", ext: "ok", ext_alive: true });
    const view = await openSplit(t, env, { snap: snapshot({ profiles: [p], exits: [tokyo] }) });
    const { page } = view;
    const cases = [
      { result: { error: "", ips: ["203.0.113.10"] }, want: "出口核对通过，已打开 工作", bad: false },
      { result: { error: "出口「东京」没有就绪：正在连接" }, want: "出口「东京」没有就绪：正在连接", bad: true },
    ];
    let n = 0;
    for (const c of cases) {
      await page.click(`${card("Default")} button:has-text("打开 Chrome")`);
      const j = await job(view, "open-profile", ++n);
      assert.equal(j.arg, "Default");
      assert.deepEqual(await texts(page, `${card("Default")} .card-acts button`), ["正在核对…", "更换"]);
      await page.click("#help");
      await answer(view, j.token, c.result);
      await until(page, () => document.querySelector(".toast"));
      assert.deepEqual(await toasts(page), [c.want]);
      assert.equal(await dialogTitle(page), "分流是怎么工作的", "the open dialog stays");
      await page.keyboard.press("Escape");
      assert.deepEqual(await texts(page, `${card("Default")} .card-acts button`), ["打开 Chrome", "更换"]);
      await page.clock.runFor(7000);
    }
  });

  test("flags: an image per two-letter code, a globe otherwise, the code when the image fails", async (t) => {
    const mk = (id, cc) => exit(id, { name: `e-${id}`, cc });
    const exits = [mk("00000001", "jp"), mk("00000002", "XX"), mk("00000003", ""), mk("00000004", "USA")];
    const view = await openSplit(t, env, { snap: snapshot({ exits }) });
    await view.page.click("#adv-toggle");
    await until(view.page, () => document.querySelector("#adv-body .row .flag") && ![...document.images].some((i) => !i.complete));
    await until(view.page, () => document.querySelectorAll("#adv-body .row .flag img").length === 1);
    const flags = await view.page.$$eval("#adv-body .row .flag", (fs) =>
      fs.map((f) => (f.querySelector("img") ? "img:" + f.querySelector("img").getAttribute("src") : f.querySelector("svg") ? "globe" : f.textContent)),
    );
    assert.deepEqual(flags, [`img:${flagHost}jp.svg`, "XX", "globe", "globe"]);
  });

  test("the slim scroll bar shows while scrolling or near the right edge and hides a second later", async (t) => {
    const ps = Array.from({ length: 14 }, (_, i) => profile(`Profile ${i + 1}`, { name: `用户 ${i + 1}` }));
    const view = await openSplit(t, env, { snap: snapshot({ profiles: ps }), viewport: { width: 900, height: 500 } });
    const { page } = view;
    await until(page, () => document.querySelectorAll(".card").length === 14);
    const shown = () => page.$eval("#sbar", (b) => b.classList.contains("on"));
    assert.equal(await shown(), false);
    await page.mouse.move(400, 300);
    await page.mouse.wheel(0, 400);
    await until(page, () => document.getElementById("sbar").classList.contains("on"));
    const thumb = await page.$eval("#sbar-thumb", (th) => ({ h: th.offsetHeight, top: th.offsetTop }));
    assert.ok(thumb.h >= 40 && thumb.top > 0, JSON.stringify(thumb));
    await page.clock.runFor(1000);
    assert.equal(await shown(), false);
    await page.mouse.move(890, 300);
    assert.equal(await shown(), true, "near the right edge");
    await page.mouse.move(895, 300);
    await page.clock.runFor(2000);
    assert.equal(await shown(), true, "hovered");

    // Dragging the thumb scrolls the page.
    const box = await page.locator("#sbar-thumb").boundingBox();
    const before = await page.evaluate(() => window.scrollY);
    await page.mouse.move(box.x + box.width / 2, box.y + 10);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2, box.y + 110, { steps: 5 });
    await page.mouse.up();
    assert.ok((await page.evaluate(() => window.scrollY)) > before);

    await page.mouse.move(400, 300);
    await page.clock.runFor(1000);
    await page.click("#help");
    await page.mouse.move(890, 300);
    assert.equal(await shown(), false, "not while a dialog is open");
  });
});
