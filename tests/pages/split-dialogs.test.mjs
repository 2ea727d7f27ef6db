// The split page's dialogs in Chromium: the exit picker with its plan and
// confirmation, the extension guide, the re-check, pasting landings, renaming
// and help, with the program's jobs answered by the test.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { deferred } from "./harness.mjs";
import {
  answer,
  card,
  dialogTitle,
  exit,
  job,
  jobs,
  landing,
  line,
  openSplit,
  profile,
  setup,
  snapshot,
  texts,
  tick,
  toasts,
  until,
} from "./split-fixture.mjs";

const env = setup();
before(env.start);
after(env.stop);

const tokyo = exit("a1b2c3d4", { name: "东京", host: "tokyo", users: [] });
const fra = exit("c3d4e5f6", {
  name: "法兰克福", host: "fra", cc: "DE", place: "法兰克福", state: "mismatch", ips: null, expect: ["192.0.2.44"], users: ["测试"],
});
const lines = [
  line("tokyo", { name: "东京 VPS", place: "东京" }),
  line("la", { name: "洛杉矶 VPS", cc: "US", place: "洛杉矶", ip: "198.51.100.7", online: "no" }),
  line("sg", { name: "新加坡", cc: "SG", place: "新加坡", ip: "203.0.113.80", online: "" }),
  line("", { name: "香港 VPS", cc: "HK", place: "香港", reason: "这台电脑还登录不了它" }),
];
const home = landing("1a2b3c4d", { name: "住宅 1", ips: ["198.51.100.70"] });

const footButtons = (page) =>
  page.$$eval("#dlg-foot button", (bs) => bs.map((b) => b.textContent + (b.disabled ? "(disabled)" : "")));
const bodyText = (page) => page.$eval("#dlg-body", (b) => b.innerText.replace(/\n+/g, "\n").trim());
const steps = (page) =>
  page.$$eval(".steps li", (ls) => ls.map((l) => (l.classList.contains("done") ? "✓ " : "  ") + l.querySelector("b").textContent));
const clickIn = (page, scope, label) =>
  page.locator(scope).locator("button", { hasText: new RegExp(`^\\s*${label}\\s*$`) }).first().click();
const tile = (page, name) => page.locator(".dlg .tile", { has: page.locator("b", { hasText: new RegExp(`^${name}$`) }) });
const waitToast = (page, want) =>
  until(page, (w) => [...document.querySelectorAll(".toast")].some((t) => t.textContent === w), want);
const waitTitle = (page, want) =>
  until(page, (w) => !document.getElementById("layer").hidden && document.getElementById("dlg-title").textContent === w, want);

const planView = (over = {}) => ({
  error: "", plan: "0123456789abcdef", name: "东京", cc: "JP", place: "东京", ips: ["203.0.113.10"],
  confirm: false, new_ip: false, first_use: false, change: false, same: false, ...over,
});

describe("split page dialogs", () => {
  test("binding a profile: picker, then plan, then confirm, then use, then the extension guide until ok", async (t) => {
    const me = profile("Default", { name: "工作", chrome_name: "个人" });
    const view = await openSplit(t, env, { snap: snapshot({ profiles: [me], exits: [], lines, landings: [home] }) });
    const { page } = view;
    await until(page, () => document.querySelector(".card"));
    await clickIn(page, card("Default"), "选择出口");
    assert.equal(await dialogTitle(page), "给 工作 选择出口");
    assert.equal(jobs(view, "lines").length, 2, "the picker reads the lines again");
    const tiles = await page.$$eval(".dlg .tile", (ts) =>
      ts.map((x) => [x.querySelector("b").textContent, x.querySelector(".tile-t span")?.textContent ?? "", x.disabled, x.classList.contains("on")]),
    );
    assert.deepEqual(tiles, [
      ["东京 VPS", "东京 · 在线", false, false],
      ["洛杉矶 VPS", "洛杉矶 · 离线", false, false],
      ["新加坡", "203.0.113.80", false, false],
      ["香港 VPS", "这台电脑还登录不了它", true, false],
      ["添加新服务器", "", true, false],
      ["不用", "直接用这台 VPS 的 IP", false, true],
      ["住宅 1", "198.51.100.70", false, false],
      ["添加住宅 IP", "", false, false],
    ]);
    assert.deepEqual(await footButtons(page), ["取消", "使用这个出口(disabled)"]);

    await tile(page, "东京 VPS").click();
    assert.deepEqual(await footButtons(page), ["取消", "使用这个出口"]);
    await clickIn(page, "#dlg-foot", "使用这个出口");
    const plan1 = await job(view, "plan");
    assert.deepEqual(JSON.parse(plan1.arg), { profile: "Default", host: "tokyo", landing: "" });
    assert.match(await page.$eval("#dlg-foot", (f) => f.textContent), /正在检测这条路线的 IP…/);
    assert.ok(await page.$$eval(".dlg .tile", (ts) => ts.every((x) => x.disabled)), "tiles are locked while busy");
    const result = planView({ confirm: true, new_ip: true });
    await answer(view, plan1.token, result);
    await waitTitle(page, "确认这个出口");
    assert.equal(
      await bodyText(page),
      "东京\n203.0.113.10\n这个 IP 和这台 VPS 已知的地址对不上，请确认没有错。",
    );
    assert.deepEqual(await footButtons(page), ["返回", "确认使用"]);

    // 返回 goes back to the picker with the same choice.
    await clickIn(page, "#dlg-foot", "返回");
    assert.equal(await dialogTitle(page), "给 工作 选择出口");
    assert.equal(await tile(page, "东京 VPS").evaluate((x) => x.classList.contains("on")), true);
    await clickIn(page, "#dlg-foot", "使用这个出口");
    const plan2 = await job(view, "plan", 2);
    await answer(view, plan2.token, result);
    await waitTitle(page, "确认这个出口");

    const use = deferred();
    view.fake.answer("tolmSplitUse", () => use.promise);
    await clickIn(page, "#dlg-foot", "确认使用");
    const used = await view.fake.waitFor("tolmSplitUse");
    assert.deepEqual(used.args, ["0123456789abcdef", true]);
    assert.deepEqual(await footButtons(page), ["返回(disabled)", "确认使用(disabled)"]);
    const bound = { ...me, exit: tokyo.id, state: "need_ext", ext: "missing" };
    view.snap = snapshot({ profiles: [bound], exits: [{ ...tokyo, users: ["工作"] }], lines, landings: [home] });
    use.resolve({ id: tokyo.id, error: "" });

    await waitTitle(page, "给 工作 装扩展");
    assert.deepEqual(await steps(page), ["  打开「工作」的 Chrome", "  装上 工作 自己的扩展", "  等待扩展连接"]);
    assert.match(await bodyText(page), /还没在 工作 的 Chrome 里找到这个扩展。装好后十几秒内会自动打勾。/);
    assert.match(await bodyText(page), /「开发者模式」要一直开着，关掉后分流会失效。/);
    assert.deepEqual(await footButtons(page), ["稍后再弄"]);

    // The guide buttons.
    await clickIn(page, ".steps", "打开 Chrome");
    const chrome = await job(view, "open-chrome");
    assert.equal(chrome.arg, "Default");
    await answer(view, chrome.token, { error: "没有找到 Chrome" });
    await waitToast(page, "没有找到 Chrome");
    view.fake.answer("tolmSplitFolder", "文件夹不存在");
    await clickIn(page, ".steps", "打开文件夹");
    assert.deepEqual((await view.fake.waitFor("tolmSplitFolder")).args, [bound.ext_dir]);
    await waitToast(page, "文件夹不存在");

    // The guide follows every snapshot.
    const stages = [
      { over: { ext: "pending", state: "connecting" }, steps: ["✓ 打开「工作」的 Chrome", "✓ 装上 工作 自己的扩展", "  等待扩展连接"], line: "扩展已经连上，正在等 Chrome 写好安装记录，一般十几秒。", foot: "稍后再弄" },
      { over: { ext: "dev_off", state: "ext_off" }, steps: ["✓ 打开「工作」的 Chrome", "✓ 装上 工作 自己的扩展", "  打开扩展"], line: "「开发者模式」关着，扩展没有运行。在 chrome://extensions 右上角打开它。", foot: "稍后再弄" },
      { over: { ext: "ok", state: "connecting", ext_alive: false }, steps: ["✓ 打开「工作」的 Chrome", "✓ 装上 工作 自己的扩展", "  等待扩展连接"], line: "扩展已经装好，在等它连上 Tolmbay，一般半分钟内。请让 工作 的 Chrome 开着。", foot: "稍后再弄" },
      { over: { ext: "unknown", state: "ext_unknown" }, steps: ["  打开「工作」的 Chrome", "  装上 工作 自己的扩展", "  没法确认"], line: "tolm-default", foot: "稍后再弄" },
      { over: { ext: "ok", state: "ok", ext_alive: true }, steps: ["✓ 打开「工作」的 Chrome", "✓ 装上 工作 自己的扩展", "✓ 扩展已连接"], line: "工作 现在走选好的出口上网。", foot: "完成" },
    ];
    for (const s of stages) {
      view.snap = snapshot({ profiles: [{ ...bound, ...s.over }], exits: [{ ...tokyo, users: ["工作"] }], lines });
      await tick(view);
      assert.deepEqual(await steps(page), s.steps, s.over.ext);
      assert.ok((await bodyText(page)).includes(s.line), s.over.ext);
      assert.deepEqual(await footButtons(page), [s.foot]);
    }
    await clickIn(page, "#dlg-foot", "完成");
    assert.equal(await dialogTitle(page), null);
  });

  test("the picker: the current exit, the change warning, plan errors, confirming a change, a direct use and unbinding", async (t) => {
    const me = profile("Default", { name: "工作", exit: tokyo.id, state: "ok", ext: "ok", ext_alive: true });
    const elsewhere = exit("e0e0e0e0", { name: "旧线路", host: "old-box", cc: "NL", expect: ["192.0.2.200"], users: ["工作"] });
    const view = await openSplit(t, env, {
      snap: snapshot({ profiles: [me, { ...me, dir: "Profile 1", name: "购物", exit: elsewhere.id }], exits: [tokyo, elsewhere], lines, landings: [home] }),
    });
    const { page } = view;
    await until(page, () => document.querySelector(".card"));

    // The current exit's host is offered even when the lines lack it.
    await clickIn(page, card("Profile 1"), "更换");
    assert.equal(await tile(page, "old-box").evaluate((x) => x.classList.contains("on")), true);
    await page.keyboard.press("Escape");

    await clickIn(page, card("Default"), "更换");
    assert.equal(await dialogTitle(page), "给 工作 选择出口");
    assert.deepEqual(await footButtons(page), ["改回不分流", "取消", "使用这个出口(disabled)"], "the current choice cannot be used again");
    assert.equal(await page.$(".dlg .warn-box"), null);
    await tile(page, "住宅 1").click();
    assert.equal(await page.$eval(".dlg .warn-box", (w) => w.textContent), "换出口后网站看到的 IP 会变，谷歌等账号可能要求重新验证。");
    await clickIn(page, "#dlg-foot", "使用这个出口");
    const p1 = await job(view, "plan");
    assert.deepEqual(JSON.parse(p1.arg), { profile: "Default", host: "tokyo", landing: "1a2b3c4d" });
    await answer(view, p1.token, { error: "这个住宅 IP 每次连接都在变，请换成固定 IP 的" });
    await until(page, () => document.querySelector(".dlg .err-line"));
    assert.equal(await page.$eval(".dlg .err-line", (e) => e.textContent), "这个住宅 IP 每次连接都在变，请换成固定 IP 的");
    assert.deepEqual(await footButtons(page), ["改回不分流", "取消", "使用这个出口"], "busy ends with the error");

    // A change always asks, with the old exit filled in from the current one.
    await clickIn(page, "#dlg-foot", "使用这个出口");
    const p2 = await job(view, "plan", 2);
    await answer(view, p2.token, planView({ name: "东京 → 住宅 1", cc: "US", place: "", ips: ["198.51.100.70", "2001:db8::70"], first_use: true }));
    await waitTitle(page, "确认更换出口");
    assert.equal(
      await bodyText(page),
      "地点未知\n198.51.100.70\n2001:db8::70\n原来：东京 · 203.0.113.10\n第一次用这个住宅 IP，请确认网站看到的是它。\n换出口后网站看到的 IP 会变，谷歌等账号可能要求重新验证。",
    );
    view.fake.answer("tolmSplitUse", { id: tokyo.id, error: "设置刚刚有变化，请重新选择" });
    await clickIn(page, "#dlg-foot", "确认使用");
    await until(page, () => document.querySelector(".dlg .err-line"));
    assert.equal(await page.$eval(".dlg .err-line", (e) => e.textContent), "设置刚刚有变化，请重新选择");
    assert.equal(await dialogTitle(page), "确认更换出口", "the error stays in the dialog");
    view.fake.answer("tolmSplitUse", { id: tokyo.id, error: "" });
    await clickIn(page, "#dlg-foot", "确认使用");
    await waitToast(page, "已设置：东京 → 住宅 1");
    assert.equal(await dialogTitle(page), null, "an installed extension needs no guide");
    assert.deepEqual(view.fake.callsOf("tolmSplitUse").map((c) => c.args), [["0123456789abcdef", true], ["0123456789abcdef", true]]);

    // Unbinding asks first.
    await clickIn(page, card("Default"), "更换");
    await clickIn(page, "#dlg-foot", "改回不分流");
    assert.equal(await dialogTitle(page), "让 工作 改回不分流？");
    assert.equal(await bodyText(page), "它会恢复用这台电脑原来的网络，网站看到的 IP 也会变。");
    await page.click("#dlg-foot button.danger");
    assert.deepEqual((await view.fake.waitFor("tolmSplitUnbind")).args, ["Default", true]);
    await waitToast(page, "已改回，半分钟内生效");
  });

  test("adding a server from the picker comes back with the new server chosen, or the earlier choice", async (t) => {
    const addServer = `window.tolmAddServer = function (ui, done) {
      ui.modal({ title: "添加新服务器", body: function () { return "<p>form</p>"; },
        foot: function () { return '<button type="button" data-a="use">用它做出口</button><button type="button" data-a="back">返回</button>'; },
        click: function (a) { ui.refresh().then(function () { done(a === "use" ? "new-vps" : ""); }); } });
    };`;
    const me = profile("Default", { name: "工作" });
    const view = await openSplit(t, env, { snap: snapshot({ profiles: [me], lines, landings: [home] }), addServer });
    const { page } = view;
    await until(page, () => document.querySelector(".card"));
    await clickIn(page, card("Default"), "选择出口");
    await tile(page, "东京 VPS").click();
    await tile(page, "住宅 1").click();
    await tile(page, "添加新服务器").click();
    assert.equal(await dialogTitle(page), "添加新服务器");
    await clickIn(page, "#dlg-foot", "返回");
    assert.equal(await dialogTitle(page), "给 工作 选择出口");
    assert.deepEqual(await texts(page, ".dlg .tile.on b"), ["东京 VPS", "住宅 1"]);

    view.snap = snapshot({ profiles: [me], lines: [...lines, line("new-vps", { name: "东京新机" })], landings: [home] });
    await tile(page, "添加新服务器").click();
    await clickIn(page, "#dlg-foot", "用它做出口");
    await until(page, () => [...document.querySelectorAll(".dlg .tile.on b")].map((b) => b.textContent).join() === "东京新机,不用");
    await clickIn(page, "#dlg-foot", "使用这个出口");
    assert.deepEqual(JSON.parse((await job(view, "plan")).arg), { profile: "Default", host: "new-vps", landing: "" });
  });

  test("a new separate browser: a plan that needs no confirmation is used at once and saved", async (t) => {
    const view = await openSplit(t, env, { snap: snapshot({ lines }) });
    const { page } = view;
    await page.click("#adv-toggle");
    await clickIn(page, "#adv-body", "新建");
    assert.equal(await dialogTitle(page), "给 新的独立环境 选择出口");
    assert.deepEqual(await footButtons(page), ["取消", "使用这个出口(disabled)"], "no unbinding for a browser");
    await tile(page, "新加坡").click();
    await clickIn(page, "#dlg-foot", "使用这个出口");
    const p = await job(view, "plan");
    assert.deepEqual(JSON.parse(p.arg), { profile: "", host: "sg", landing: "" });
    view.fake.answer("tolmSplitUse", { id: "d4e5f6a7", error: "" });
    await answer(view, p.token, planView({ plan: "fedcba9876543210", name: "新加坡" }));
    assert.deepEqual((await view.fake.waitFor("tolmSplitUse")).args, ["fedcba9876543210", false]);
    assert.deepEqual((await view.fake.waitFor("tolmSplitSaveBrowser")).args, ["", "d4e5f6a7"]);
    await waitToast(page, "已保存");
    assert.equal(await dialogTitle(page), null);
  });

  test("a re-check with a changed IP asks, and the other answers close or explain", async (t) => {
    const me = profile("Profile 3", { name: "测试", exit: fra.id, state: "down", ext: "ok", ext_alive: true });
    const view = await openSplit(t, env, { snap: snapshot({ profiles: [me], exits: [fra], lines }) });
    const { page } = view;
    await until(page, () => document.querySelector(".card"));
    const cases = [
      {
        name: "changed",
        result: { error: "", plan: "aaaabbbbccccdddd", confirm: true, new_ip: true, name: "法兰克福", cc: "DE", place: "法兰克福", ips: ["192.0.2.99"], old: { name: "法兰克福", ips: ["192.0.2.44"], cc: "DE", place: "法兰克福" }, users: ["测试", "独立环境"] },
        body: "法兰克福\n192.0.2.99\n原来：法兰克福 · 192.0.2.44\nIP 变了。确认后，测试、独立环境 会改用新的 IP 上网。\n换出口后网站看到的 IP 会变，谷歌等账号可能要求重新验证。",
        foot: ["取消", "确认使用"],
      },
      { name: "unchanged", result: { error: "", plan: "", confirm: false, ips: ["192.0.2.44"] }, closed: "IP 没有变，正在重新连接" },
      { name: "failed", result: { error: "连不上服务器" }, body: "连不上服务器", foot: ["关闭"] },
    ];
    let n = 0;
    for (const c of cases) {
      await clickIn(page, card("Profile 3"), "重新核对");
      assert.equal(await dialogTitle(page), "重新核对「法兰克福」");
      assert.equal(await bodyText(page), "正在检测现在的 IP…");
      const j = await job(view, "recheck", ++n);
      assert.equal(j.arg, fra.id);
      await answer(view, j.token, c.result);
      if (c.closed) {
        await waitToast(page, c.closed);
        assert.equal(await dialogTitle(page), null, c.name);
        continue;
      }
      await until(page, () => !/正在检测/.test(document.getElementById("dlg-body").textContent));
      assert.equal(await bodyText(page), c.body, c.name);
      assert.deepEqual(await footButtons(page), c.foot, c.name);
      if (c.name === "changed") {
        await clickIn(page, "#dlg-foot", "确认使用");
        assert.deepEqual((await view.fake.waitFor("tolmSplitUse")).args, ["aaaabbbbccccdddd", true]);
        await waitToast(page, "已更新，正在重新连接");
        assert.equal(await dialogTitle(page), null);
      } else {
        await clickIn(page, "#dlg-foot", "关闭");
      }
    }
  });

  test("pasting five landings where two fail keeps exactly those two lines, numbered 1 and 2", async (t) => {
    const view = await openSplit(t, env, { snap: snapshot({ lines }) });
    const { page } = view;
    await page.click("#adv-toggle");
    await clickIn(page, "#adv-body", "添加");
    assert.equal(await dialogTitle(page), "添加住宅 IP");
    assert.equal(await page.$eval("#px", (x) => x.placeholder), "地址:端口:用户名:密码");
    assert.equal(await page.evaluate(() => document.activeElement.id), "px");
    assert.deepEqual(await footButtons(page), ["选择 txt 文件", "取消", "测试并保存(disabled)"]);
    const pasted = [
      "198.51.100.1:1080:u1:p1",
      "bad line",
      "",
      "198.51.100.3:1080:u3:p3",
      "198.51.100.4:99999:u4:p4",
      "198.51.100.5:1080:u5:p5",
    ].join("\n");
    await page.fill("#px", pasted);
    assert.deepEqual(await footButtons(page), ["选择 txt 文件", "取消", "测试并保存"]);
    await clickIn(page, "#dlg-foot", "测试并保存");
    const j = await job(view, "add-proxies");
    assert.deepEqual(JSON.parse(j.arg), { text: pasted, host: "" });
    assert.equal(await page.$eval("#px", (x) => x.readOnly), true);
    assert.match(await page.$eval("#dlg-foot", (f) => f.textContent), /正在测试…/);
    const ok = (n, id, ip) => ({ line: n, ok: true, id, name: `住宅 ${n}`, cc: "US", place: "洛杉矶", ips: [ip] });
    await answer(view, j.token, {
      error: "",
      results: [
        ok(1, "00000001", "198.51.100.1"),
        { line: 2, ok: false, msg: "看不懂这一行，格式是 地址:端口:用户名:密码" },
        ok(4, "00000004", "198.51.100.3"),
        { line: 5, ok: false, msg: "端口不对" },
        ok(6, "00000006", "198.51.100.5"),
      ],
    });
    await until(page, () => document.querySelector(".dlg .res"));
    assert.equal(await page.$eval("#px", (x) => x.value), "bad line\n198.51.100.4:99999:u4:p4");
    assert.equal(await page.$eval("#px", (x) => x.readOnly), false);
    assert.deepEqual(await texts(page, ".dlg .res > div"), [
      "住宅 1198.51.100.1",
      "第 1 行：看不懂这一行，格式是 地址:端口:用户名:密码",
      "住宅 4198.51.100.3",
      "第 2 行：端口不对",
      "住宅 6198.51.100.5",
    ]);
    assert.deepEqual(await footButtons(page), ["选择 txt 文件", "完成", "测试并保存"]);

    // Fixing the two lines adds them and closes.
    await page.fill("#px", "198.51.100.2:1080:u2:p2\n198.51.100.4:1080:u4:p4");
    await clickIn(page, "#dlg-foot", "测试并保存");
    const j2 = await job(view, "add-proxies", 2);
    await answer(view, j2.token, { error: "", results: [ok(1, "00000002", "198.51.100.2"), ok(2, "00000003", "198.51.100.4")] });
    await waitToast(page, "已添加 2 个住宅 IP");
    assert.equal(await dialogTitle(page), null);

    // An overall error is shown instead of a list and keeps the text.
    await clickIn(page, "#adv-body", "添加");
    await page.fill("#px", "198.51.100.9:1080");
    await clickIn(page, "#dlg-foot", "测试并保存");
    const j3 = await job(view, "add-proxies", 3);
    await answer(view, j3.token, { error: "请先添加一台服务器" });
    await until(page, () => document.querySelector(".dlg .err-line"));
    assert.equal(await page.$eval(".dlg .err-line", (e) => e.textContent), "请先添加一台服务器");
    assert.equal(await page.$eval("#px", (x) => x.value), "198.51.100.9:1080");
    assert.deepEqual(await footButtons(page), ["选择 txt 文件", "取消", "测试并保存"]);
  });

  test("landings pasted from the picker are tested through the chosen line and come back chosen", async (t) => {
    const me = profile("Default", { name: "工作" });
    const view = await openSplit(t, env, { snap: snapshot({ profiles: [me], lines, landings: [home] }) });
    const { page } = view;
    await until(page, () => document.querySelector(".card"));
    await clickIn(page, card("Default"), "选择出口");
    await tile(page, "洛杉矶 VPS").click();
    await tile(page, "添加住宅 IP").click();
    assert.equal(await dialogTitle(page), "添加住宅 IP");
    assert.deepEqual(await footButtons(page), ["选择 txt 文件", "返回", "测试并保存(disabled)"]);

    // 返回 with nothing added restores the earlier choice.
    await clickIn(page, "#dlg-foot", "返回");
    assert.equal(await dialogTitle(page), "给 工作 选择出口");
    assert.equal(await tile(page, "洛杉矶 VPS").evaluate((x) => x.classList.contains("on")), true);
    assert.equal(await tile(page, "不用").evaluate((x) => x.classList.contains("on")), true);

    await tile(page, "添加住宅 IP").click();
    await page.fill("#px", "203.0.113.50:1080:a:b");
    await clickIn(page, "#dlg-foot", "测试并保存");
    const j = await job(view, "add-proxies");
    assert.deepEqual(JSON.parse(j.arg), { text: "203.0.113.50:1080:a:b", host: "la" });
    view.snap = snapshot({ profiles: [me], lines, landings: [home, landing("5e5e5e5e", { name: "住宅 2", ips: ["203.0.113.50"] })] });
    await answer(view, j.token, { error: "", results: [{ line: 1, ok: true, id: "5e5e5e5e", name: "住宅 2", ips: ["203.0.113.50"] }] });
    await waitTitle(page, "给 工作 选择出口");
    await until(page, () => [...document.querySelectorAll(".dlg .tile b")].some((b) => b.textContent === "住宅 2"));
    assert.equal(await tile(page, "住宅 2").evaluate((x) => x.classList.contains("on")), true);
    assert.equal(await tile(page, "洛杉矶 VPS").evaluate((x) => x.classList.contains("on")), true);
  });

  test("a chosen file: one byte over 200000 is refused unread, otherwise its trimmed text replaces the text", async (t) => {
    const view = await openSplit(t, env);
    const { page } = view;
    await page.click("#adv-toggle");
    await clickIn(page, "#adv-body", "添加");
    await page.fill("#px", "kept");
    const body = (n) => Buffer.from(("  203.0.113.7:1080:u:p\n" + " ".repeat(n)).slice(0, n));
    const cases = [
      { size: 200001, text: "kept", msg: "文件太大，请选只有住宅 IP 的 txt" },
      { size: 200000, text: "203.0.113.7:1080:u:p", msg: null },
    ];
    for (const c of cases) {
      await page.setInputFiles("#file", { name: "ips.txt", mimeType: "text/plain", buffer: body(c.size) });
      if (c.msg) await until(page, () => document.querySelector(".dlg .err-line"));
      else await until(page, (w) => document.getElementById("px").value === w, c.text);
      assert.equal(await page.$eval("#px", (x) => x.value), c.text, String(c.size));
      assert.equal(await page.$eval(".dlg .err-line", (e) => e.textContent).catch(() => null), c.msg, String(c.size));
    }
    assert.deepEqual(await footButtons(page), ["选择 txt 文件", "取消", "测试并保存"]);
  });

  test("a result arriving after its dialog was replaced is dropped", async (t) => {
    const me = profile("Profile 3", { name: "测试", exit: fra.id, state: "down", ext: "ok" });
    const view = await openSplit(t, env, { snap: snapshot({ profiles: [me], exits: [fra], lines, landings: [home] }) });
    const { page } = view;
    await until(page, () => document.querySelector(".card"));
    const cases = [
      {
        name: "the picker's plan",
        start: async () => {
          await clickIn(page, card("Profile 3"), "更换");
          await tile(page, "东京 VPS").click();
          await clickIn(page, "#dlg-foot", "使用这个出口");
        },
        op: "plan",
        result: planView(),
      },
      {
        name: "the re-check",
        start: () => clickIn(page, card("Profile 3"), "重新核对"),
        op: "recheck",
        result: { error: "", plan: "", confirm: false },
      },
      {
        name: "the paste test",
        start: async () => {
          await page.click("#adv-toggle");
          await clickIn(page, "#adv-body", "添加");
          await page.fill("#px", "198.51.100.1:1080:u:p");
          await clickIn(page, "#dlg-foot", "测试并保存");
        },
        op: "add-proxies",
        result: { error: "", results: [{ line: 1, ok: true, id: "00000009", name: "住宅 9" }] },
      },
    ];
    for (const c of cases) {
      await c.start();
      const j = await job(view, c.op);
      await page.evaluate(() => document.getElementById("help").click());
      assert.equal(await dialogTitle(page), "分流是怎么工作的", c.name);
      const html = await page.$eval("#dlg", (d) => d.innerHTML);
      await answer(view, j.token, c.result);
      await view.fake.flush(page);
      assert.equal(await dialogTitle(page), "分流是怎么工作的", c.name);
      assert.equal(await page.$eval("#dlg", (d) => d.innerHTML), html, c.name);
      assert.deepEqual(await toasts(page), [], c.name);
      assert.equal(view.fake.callsOf("tolmSplitUse").length, 0, c.name);
      await page.keyboard.press("Escape");
    }

    // The final step of the picker reports as a toast instead.
    await clickIn(page, card("Profile 3"), "更换");
    await tile(page, "东京 VPS").click();
    await clickIn(page, "#dlg-foot", "使用这个出口");
    const p = await job(view, "plan", 2);
    await answer(view, p.token, planView({ confirm: true }));
    await waitTitle(page, "确认更换出口");
    const use = deferred();
    view.fake.answer("tolmSplitUse", () => use.promise);
    await clickIn(page, "#dlg-foot", "确认使用");
    await view.fake.waitFor("tolmSplitUse");
    await page.evaluate(() => document.getElementById("help").click());
    use.resolve({ id: "", error: "隔得太久了，请重新选择" });
    await waitToast(page, "隔得太久了，请重新选择");
    assert.equal(await dialogTitle(page), "分流是怎么工作的");

    // An answer for a token the page never made is ignored.
    await page.evaluate(() => window.__splitDone("ffffffffffffffff", { error: "x" }));
    assert.equal(await dialogTitle(page), "分流是怎么工作的");
  });

  test("the page's job tokens are 16 hexadecimal characters, unique, and an empty answer is an error", async (t) => {
    const me = profile("Default", { name: "工作" });
    const view = await openSplit(t, env, { snap: snapshot({ profiles: [me], lines }) });
    const { page } = view;
    await until(page, () => document.querySelector(".card"));
    await clickIn(page, card("Default"), "选择出口");
    await tile(page, "东京 VPS").click();
    await clickIn(page, "#dlg-foot", "使用这个出口");
    const p = await job(view, "plan");
    const tokens = view.fake.callsOf("tolmSplitAsync").map((c) => c.args[0]);
    assert.ok(tokens.every((x) => /^[a-f0-9]{16}$/.test(x)), tokens.join());
    assert.equal(new Set(tokens).size, tokens.length);
    await answer(view, p.token, {});
    await until(page, () => document.querySelector(".dlg .err-line"));
    assert.equal(await page.$eval(".dlg .err-line", (e) => e.textContent), "没有拿到结果，请再试一次");
    view.fake.answer("tolmSplitAsync", "参数无效");
    await clickIn(page, "#dlg-foot", "使用这个出口");
    await until(page, () => document.querySelector(".dlg .err-line")?.textContent === "参数无效");
  });

  test("rename: an error stays under the input, Enter saves, success closes", async (t) => {
    const me = profile("Default", { name: "工作", chrome_name: "个人" });
    const view = await openSplit(t, env, { snap: snapshot({ profiles: [me], exits: [tokyo] }) });
    const { page } = view;
    await until(page, () => document.querySelector(".card .pen"));
    await page.click(".card .pen");
    assert.equal(await page.$eval("#rn", (i) => i.maxLength), 24);
    view.fake.answer("tolmSplitRename", ["名字太长了", ""]);
    await page.fill("#rn", "  新名字 ");
    await page.keyboard.press("Enter");
    assert.deepEqual((await view.fake.waitFor("tolmSplitRename")).args, ["profile", "Default", "新名字"]);
    await until(page, () => document.querySelector(".dlg .err-line"));
    assert.equal(await page.$eval(".dlg .err-line", (e) => e.textContent), "名字太长了");
    assert.equal(await page.$eval("#rn", (i) => i.value), "  新名字 ");
    assert.equal(await page.evaluate(() => document.activeElement.id), "rn");
    await clickIn(page, "#dlg-foot", "保存");
    await waitToast(page, "已改名");
    assert.equal(await dialogTitle(page), null);

    // The other kinds rename from the advanced section.
    await page.click("#adv-toggle");
    await page.locator("#adv-body .row").first().locator("button", { hasText: "改名" }).click();
    assert.equal(await page.$eval("#rn", (i) => i.value), "东京");
    assert.equal(await page.$(".dlg .note"), null);
    await page.fill("#rn", "东京 2");
    await clickIn(page, "#dlg-foot", "保存");
    assert.deepEqual((await view.fake.waitFor("tolmSplitRename", { count: 3 })).args, ["exit", tokyo.id, "东京 2"]);
  });

  test("the guide for an unbound profile with someone else's extension", async (t) => {
    const me = profile("Profile 5", { name: "旧电脑", ext: "wrong", ext_others: [{ folder: "tolm-default", name: "工作", exit: tokyo.id }] });
    const view = await openSplit(t, env, { snap: snapshot({ profiles: [me], exits: [tokyo] }) });
    const { page } = view;
    await until(page, () => document.querySelector(".card"));
    await clickIn(page, card("Profile 5"), "去改正");
    assert.equal(await dialogTitle(page), "移除 旧电脑 里装错的扩展");
    assert.deepEqual(await steps(page), ["  打开「旧电脑」的 Chrome", "  移除 工作 的扩展", "  等待移除"]);
    assert.match(await bodyText(page), /移除后十几秒内会自动打勾。/);
    await clickIn(page, ".steps", "复制 chrome://extensions");
    await until(page, () => document.querySelector(".toast"));
    assert.ok(
      ["已复制，粘贴到这个 Chrome 的地址栏", "没有复制成功，请手动输入 chrome://extensions"].includes((await toasts(page))[0]),
    );
    view.snap = snapshot({ profiles: [{ ...me, ext_others: [], ext: "missing" }], exits: [tokyo] });
    await tick(view);
    assert.deepEqual(await steps(page), ["✓ 打开「旧电脑」的 Chrome", "✓ 已经移除"]);
    assert.match(await bodyText(page), /旧电脑 恢复用原来的网络。/);
    assert.deepEqual(await footButtons(page), ["完成"]);
  });

  test("help explains eight topics and shows the version", async (t) => {
    const view = await openSplit(t, env, { data: { theme: "dark", version: "1.7.0" } });
    await view.page.click("#help");
    assert.equal(await dialogTitle(view.page), "分流是怎么工作的");
    assert.deepEqual(await texts(view.page, ".help h3"), [
      "选了出口之后", "什么时候会断网", "为什么要装扩展", "扩展被关掉会怎样", "怎么知道装没装对", "不受分流管理的部分", "换出口要多久", "住宅 IP 怎么连", "版本",
    ]);
    assert.equal(await view.page.$eval(".help p:last-child", (p) => p.textContent), "桌面版 1.7.0");
    assert.deepEqual(await footButtons(view.page), ["知道了"]);
  });
});
