// The add-server dialog inside the split page, in Chromium: the form, the
// fingerprint confirmation, the polled step list and the result, with the
// program's probe and add answered by the test. At every stage the page's
// markup is searched for the typed secrets.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { pageText, screenshot, settle } from "./harness.mjs";
import { answer, dialogTitle, job, jobs, line, openSplit, profile, setup, snapshot, texts, toasts, until } from "./split-fixture.mjs";

const env = setup();
before(env.start);
after(env.stop);

const script = pageText("addserver.js");
const PASSWORD = "Wr0ng-Pass<&>word";
const PASSWORD2 = "R1ght-Pass\"word'";
const KEY = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA-secret-key-body\n-----END OPENSSH PRIVATE KEY-----";
const PASSPHRASE = "my-pass-phrase-42";
const secrets = [PASSWORD, PASSWORD2, KEY, "secret-key-body", PASSPHRASE];

const FP = "SHA256:Xq3e1m5zO0uYl0a8r8vS2eQp0hD7kS0nJwz7q8c1d2E";
const probed = (over = {}) => ({
  result: { token: "0123456789abcdef", fingerprint: FP, key_type: "ED25519", known: false, existing: "", host: "203.0.113.10", port: 22, user: "root", ...over },
  error: "",
});

const titles = [
  ["login", "登录服务器"],
  ["check", "检查服务器"],
  ["key", "生成这台服务器专用的密钥"],
  ["authorize", "把公钥加到服务器"],
  ["config", "写入这台电脑的 SSH 配置"],
  ["keylogin", "用密钥实测登录"],
  ["forward", "实测转发和出口 IP"],
];
// The step list with the given states in order; the rest wait.
function steps(states, notes = {}) {
  return titles.map(([key, title], i) => ({ key, title, state: states[i] || "wait", ...(notes[key] ? { note: notes[key] } : {}) }));
}

const wrongPassword = {
  ok: false,
  error: "密码不对，登录不了",
  next: "请到服务商后台核对 root 的密码。",
  undo: "这台电脑上没有留下改动。",
  remote: "服务器上没有做任何改动。",
  steps: steps(["fail"]),
};
const added = {
  ok: true,
  alias: "tokyo-new",
  name: "东京新机",
  ips: ["203.0.113.10", "2001:db8::10"],
  cc: "JP",
  place: "日本 东京",
  notes: ["这台服务器用的是普通用户 ubuntu，当出口没问题；以后要在服务器上装软件时需要 root 或 sudo 权限。"],
  steps: steps(["ok", "ok", "ok", "ok", "ok", "ok", "ok"], { forward: "203.0.113.10 / 2001:db8::10" }),
};

async function open(t, opt = {}) {
  const view = await openSplit(t, env, {
    snap: snapshot({ lines: [line("tokyo", { name: "东京 VPS" })] }),
    addServer: script,
    ...opt,
  });
  await view.page.click("#adv-toggle");
  await openDialog(view);
  return view;
}
async function openDialog(view) {
  await view.page.locator("#adv-body button", { hasText: "添加新服务器" }).click();
  assert.equal(await dialogTitle(view.page), "添加新服务器");
}

// Fails when a typed secret is anywhere in the document's markup.
async function noSecrets(page, stage) {
  const html = await page.evaluate(() => document.documentElement.outerHTML);
  for (const s of secrets) assert.ok(!html.includes(s), `a secret is in the markup (${stage})`);
  for (const s of [PASSWORD, PASSWORD2, PASSPHRASE]) {
    const escaped = s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
    assert.ok(!html.includes(escaped), `an escaped secret is in the markup (${stage})`);
  }
}

const foot = (page) => page.$$eval("#dlg-foot button", (bs) => bs.map((b) => b.textContent.trim() + (b.disabled ? "(disabled)" : "")));
const click = (page, label) => page.locator("#dlg-foot button", { hasText: label }).click();
const value = (page, id) => page.$eval(`#${id}`, (el) => el.value);
const focused = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);
const stepStates = (page) => page.$$eval(".as-steps li", (ls) => ls.map((l) => `${l.dataset.key}:${l.dataset.state}`));

// Lets the step poll fire once and waits for its redraw.
async function poll(view, list) {
  view.fake.answer("tolmServerSteps", () => list);
  const n = view.fake.callsOf("tolmServerSteps").length;
  await view.page.clock.runFor(400);
  await view.fake.waitFor("tolmServerSteps", { count: n + 1 });
  const want = list.map((s) => `${s.key}:${s.state}`);
  await until(view.page, (w) => [...document.querySelectorAll(".as-steps li")].map((l) => `${l.dataset.key}:${l.dataset.state}`).join() === w.join(), want);
}

async function fillForm(page, { host = "203.0.113.10", password = PASSWORD, name = "东京新机" } = {}) {
  await page.fill("#as-host", host);
  if (password != null) await page.fill("#as-password", password);
  await page.fill("#as-name", name);
}

describe("add-server dialog", () => {
  test("a wrong password, then 返回修改 with the fields kept, then success without a second confirmation", async (t) => {
    const view = await open(t);
    const { page } = view;
    assert.equal(await value(page, "as-port"), "22");
    assert.equal(await value(page, "as-user"), "root");
    assert.equal(await focused(page), "as-host");
    assert.deepEqual(await foot(page), ["取消", "下一步"]);
    await fillForm(page);
    await noSecrets(page, "form");

    await click(page, "下一步");
    const probe1 = await job(view, "server-probe");
    assert.deepEqual(JSON.parse(probe1.arg), { host: "203.0.113.10", port: 22, user: "root", name: "东京新机" });
    assert.deepEqual(await foot(page), ["取消(disabled)", "下一步(disabled)"]);
    assert.match(await page.textContent("#dlg-foot"), /正在连接…/);
    assert.equal(await page.$eval("#as-password", (el) => el.readOnly), true);
    assert.equal(await value(page, "as-password"), PASSWORD, "locking keeps the typed password");
    await noSecrets(page, "probing");

    await answer(view, probe1.token, probed());
    await until(page, () => document.querySelector(".as-fp"));
    assert.equal(await dialogTitle(page), "添加新服务器");
    assert.equal(await page.textContent(".as-fp"), `服务器指纹（ED25519）${FP}`);
    assert.match(await page.textContent("#dlg-body"), /^第一次连接 203\.0\.113\.10，还没有登录。/);
    assert.deepEqual(await foot(page), ["返回", "指纹没问题，继续"]);
    await noSecrets(page, "confirm");

    await click(page, "指纹没问题，继续");
    const add1 = await job(view, "server-add");
    assert.deepEqual(JSON.parse(add1.arg), {
      token: "0123456789abcdef", password: PASSWORD, key: "", passphrase: "", name: "东京新机", record: true, confirmed: true,
    });
    assert.match(await page.textContent("#dlg-foot"), /一般不到一分钟，可以先关掉这个窗口。/);
    await poll(view, steps(["run"]));
    await noSecrets(page, "run");

    await answer(view, add1.token, { result: wrongPassword, error: "" });
    await until(page, () => document.getElementById("dlg-title").textContent === "没有接入成功");
    assert.equal(await page.textContent(".as-fail"), "密码不对，登录不了请到服务商后台核对 root 的密码。");
    assert.deepEqual(await stepStates(page), ["login:fail"], "steps still waiting are left out");
    assert.deepEqual(await texts(page, ".as-after p"), ["这台电脑上没有留下改动。", "服务器上没有做任何改动。"]);
    assert.deepEqual(await foot(page), ["关闭", "返回修改"]);
    await noSecrets(page, "fail");

    await click(page, "返回修改");
    assert.equal(await dialogTitle(page), "添加新服务器");
    assert.deepEqual(
      [await value(page, "as-host"), await value(page, "as-port"), await value(page, "as-user"), await value(page, "as-name")],
      ["203.0.113.10", "22", "root", "东京新机"],
    );
    assert.equal(await value(page, "as-password"), "");
    assert.equal(await focused(page), "as-password");
    await noSecrets(page, "form again");

    await page.fill("#as-password", PASSWORD2);
    await page.press("#as-password", "Enter");
    const probe2 = await job(view, "server-probe", 2);
    await answer(view, probe2.token, probed({ token: "fedcba9876543210" }));
    const add2 = await job(view, "server-add", 2);
    assert.equal(JSON.parse(add2.arg).password, PASSWORD2);
    assert.equal(JSON.parse(add2.arg).token, "fedcba9876543210");
    assert.equal(await page.$(".as-fp"), null, "the confirmed fingerprint is not asked again");
    await poll(view, steps(["ok", "ok", "run"], { check: "普通用户 ubuntu" }));
    assert.deepEqual(await texts(page, ".as-steps li.ok .n"), ["普通用户 ubuntu"]);
    await noSecrets(page, "second run");

    view.snap = snapshot({ lines: [line("tokyo", { name: "东京 VPS" }), line("tokyo-new", { name: "东京新机" })] });
    const reads = view.fake.callsOf("tolmSplitState").length;
    await answer(view, add2.token, { result: added, error: "" });
    await until(page, () => document.getElementById("dlg-title").textContent === "服务器已接入");
    assert.ok(view.fake.callsOf("tolmSplitState").length > reads, "the split state is read again");
    assert.deepEqual(await texts(page, ".ipbox b"), ["日本 东京"]);
    assert.equal(await page.$eval(".ipbox .ips", (el) => el.innerText), "203.0.113.10\n2001:db8::10");
    assert.deepEqual(await texts(page, "#dlg-body > p"), ["「东京新机」接好了，网站会看到上面这个 IP。给 Chrome 用户选择出口时，可以在线路里选到它。"]);
    assert.deepEqual(await texts(page, ".as-after p"), added.notes);
    assert.deepEqual(await foot(page), ["完成"]);
    await noSecrets(page, "done");

    await click(page, "完成");
    assert.equal(await dialogTitle(page), null);
    await noSecrets(page, "closed");
    await openDialog(view);
    assert.deepEqual([await value(page, "as-host"), await value(page, "as-name")], ["", ""], "a success resets the form");
    await fillForm(page, { password: "x" });
    await click(page, "下一步");
    await answer(view, (await job(view, "server-probe", 3)).token, probed());
    await until(page, () => document.querySelector(".as-fp"));
  });

  const refused = [
    { name: "an empty host", fields: { "as-host": "  " }, msg: "请填服务器的 IP", focus: "as-host" },
    { name: "a port with letters", fields: { "as-host": "203.0.113.10", "as-port": "22a", "as-password": PASSWORD }, msg: "端口应该是数字，不知道就填 22", focus: "as-port" },
    { name: "no password", fields: { "as-host": "203.0.113.10" }, msg: "请填密码", focus: "as-password" },
    { name: "a blank key", keyMode: true, fields: { "as-host": "203.0.113.10", "as-key": " \n ", "as-passphrase": PASSPHRASE }, msg: "请粘贴私钥", focus: "as-key" },
  ];
  for (const c of refused) {
    test(`the form refuses ${c.name} without asking the program`, async (t) => {
      const view = await open(t);
      const { page } = view;
      if (c.keyMode) await page.click("#dlg-body button.lnk");
      for (const [id, v] of Object.entries(c.fields)) await page.fill(`#${id}`, v);
      await click(page, "下一步");
      assert.equal(await page.textContent(".err-line"), c.msg);
      assert.equal(await focused(page), c.focus);
      for (const [id, v] of Object.entries(c.fields)) assert.equal(await value(page, id), v, `${id} keeps what was typed`);
      await noSecrets(page, c.name);
      await view.fake.flush(page);
      assert.deepEqual(jobs(view, "server-probe"), []);
    });
  }

  test("key mode sends the key and passphrase; switching modes clears the credentials and keeps the rest", async (t) => {
    const view = await open(t);
    const { page } = view;
    await fillForm(page, { host: " 203.0.113.10 ", name: " 大阪 " });
    await page.fill("#as-port", "");
    await page.click("#dlg-body button.lnk");
    assert.equal(await page.textContent("#dlg-body button.lnk"), "改用密码登录");
    assert.equal(await page.$("#as-password"), null);
    assert.match(await page.textContent(".as-cred"), /^私钥只用来登录这一次，不会保存。之后用自动生成的密钥连接。/);
    assert.equal(await value(page, "as-host"), " 203.0.113.10 ");
    await page.fill("#as-key", KEY);
    await page.fill("#as-passphrase", PASSPHRASE);
    await page.click("#as-rec");
    await noSecrets(page, "key form");
    await page.press("#as-passphrase", "Enter");
    const probe = await job(view, "server-probe");
    assert.deepEqual(JSON.parse(probe.arg), { host: "203.0.113.10", port: 22, user: "root", name: "大阪" });

    // A failed probe brings back the form with the hint and the credentials in place.
    await answer(view, probe.token, { result: { ok: false, error: "连不上 203.0.113.10:22", next: "请确认 IP 和端口没有填错。", steps: [] }, error: "" });
    await until(page, () => document.querySelector(".err-line"));
    assert.deepEqual(await texts(page, ".err-line, .note"), ["连不上 203.0.113.10:22", "请确认 IP 和端口没有填错。"]);
    assert.deepEqual([await value(page, "as-key"), await value(page, "as-passphrase")], [KEY, PASSPHRASE]);
    assert.equal(await page.$eval("#as-key", (el) => el.readOnly), false);
    assert.equal(await focused(page), "as-host");
    await noSecrets(page, "probe failed");

    await click(page, "下一步");
    const probe2 = await job(view, "server-probe", 2);
    await answer(view, probe2.token, probed({ known: true }));
    const add = JSON.parse((await job(view, "server-add")).arg);
    assert.deepEqual(add, { token: "0123456789abcdef", password: "", key: KEY, passphrase: PASSPHRASE, name: "大阪", record: false, confirmed: true });
    await noSecrets(page, "key run");
  });

  test("without the record option the box is not offered and record is false", async (t) => {
    const view = await open(t, { data: { theme: "dark", version: "1.7.0", record: false } });
    const { page } = view;
    assert.equal(await page.$("#as-rec"), null);
    await fillForm(page);
    await click(page, "下一步");
    await answer(view, (await job(view, "server-probe")).token, probed({ known: true }));
    assert.equal(JSON.parse((await job(view, "server-add")).arg).record, false);
  });

  test("the confirmation's 返回 clears the credentials and focuses the password", async (t) => {
    const view = await open(t);
    const { page } = view;
    await fillForm(page);
    await click(page, "下一步");
    await answer(view, (await job(view, "server-probe")).token, probed());
    await until(page, () => document.querySelector(".as-fp"));
    await click(page, "返回");
    assert.equal(await value(page, "as-host"), "203.0.113.10");
    assert.equal(await value(page, "as-password"), "");
    assert.equal(await focused(page), "as-password");
    await page.fill("#as-password", PASSWORD2);
    await click(page, "下一步");
    await answer(view, (await job(view, "server-probe", 2)).token, probed());
    await until(page, () => document.querySelector(".as-fp"));
    assert.ok(true, "a fingerprint that was not confirmed is asked again");
  });

  test("a probe answer after the dialog was closed starts nothing; the typed fields wait for the next opening", async (t) => {
    const view = await open(t);
    const { page } = view;
    await fillForm(page);
    await page.click("#as-rec");
    await click(page, "下一步");
    const probe = await job(view, "server-probe");
    await page.keyboard.press("Escape");
    await answer(view, probe.token, probed({ known: true }));
    await view.fake.flush(page);
    assert.equal(await dialogTitle(page), null);
    assert.deepEqual(jobs(view, "server-add"), []);
    await noSecrets(page, "closed while probing");
    await openDialog(view);
    assert.deepEqual(
      [await value(page, "as-host"), await value(page, "as-name"), await value(page, "as-password"), await page.isChecked("#as-rec")],
      ["203.0.113.10", "东京新机", "", false],
    );
  });

  test("closing during the run and reopening shows the running add; results of closed dialogs arrive as toasts", async (t) => {
    const view = await open(t);
    const { page } = view;
    await fillForm(page);
    await click(page, "下一步");
    await answer(view, (await job(view, "server-probe")).token, probed({ known: true }));
    const add = await job(view, "server-add");
    await poll(view, steps(["ok", "run"]));

    await page.keyboard.press("Escape");
    assert.equal(await dialogTitle(page), null);
    await noSecrets(page, "closed during run");
    await openDialog(view);
    assert.deepEqual(await stepStates(page), ["login:ok", "check:run", "key:wait", "authorize:wait", "config:wait", "keylogin:wait", "forward:wait"]);
    assert.equal(await page.$("#as-host"), null, "no form while an add runs");
    await poll(view, steps(["ok", "ok", "ok", "run"]));
    // A failed or empty poll changes nothing.
    view.fake.answer("tolmServerSteps", null);
    await page.clock.runFor(400);
    await view.fake.flush(page);
    assert.deepEqual((await stepStates(page)).slice(0, 4), ["login:ok", "check:ok", "key:ok", "authorize:run"]);

    await page.keyboard.press("Escape");
    await answer(view, add.token, { result: added, error: "" });
    await until(page, () => document.querySelector("#toasts .toast"));
    assert.deepEqual(await toasts(page), ["「东京新机」已接入，可以选作出口"]);
    const polls = view.fake.callsOf("tolmServerSteps").length;
    await page.clock.runFor(2000);
    await view.fake.flush(page);
    assert.equal(view.fake.callsOf("tolmServerSteps").length, polls, "polling stops with the answer");
    await openDialog(view);
    assert.equal(await value(page, "as-host"), "", "after a success the form starts empty");

    // A failure while the dialog is closed is a red toast with the probed host.
    await page.clock.runFor(3500);
    await fillForm(page);
    await click(page, "下一步");
    await answer(view, (await job(view, "server-probe", 2)).token, probed({ known: true }));
    const add2 = await job(view, "server-add", 2);
    await page.click("#dlg-x");
    await answer(view, add2.token, { error: "" });
    await until(page, () => document.querySelector("#toasts .toast.bad"));
    assert.deepEqual(await texts(page, "#toasts .toast.bad"), ["「203.0.113.10」没有接入成功：没有拿到结果，请再试一次"]);
  });

  test("from the exit picker: 返回 goes back, and 用它做出口 hands over the new alias", async (t) => {
    const view = await openSplit(t, env, {
      snap: snapshot({ profiles: [profile("Default", { name: "工作" })], lines: [line("tokyo", { name: "东京 VPS" })] }),
      addServer: script,
    });
    const { page } = view;
    await until(page, () => document.querySelector(".card"));
    await page.locator(".card button", { hasText: "选择出口" }).click();
    const tile = () => page.locator(".dlg .tile", { hasText: "添加新服务器" });
    await tile().click();
    assert.deepEqual(await foot(page), ["返回", "下一步"]);
    await click(page, "返回");
    assert.equal(await dialogTitle(page), "给 工作 选择出口");

    await tile().click();
    await fillForm(page);
    await click(page, "下一步");
    await answer(view, (await job(view, "server-probe")).token, probed({ known: true }));
    view.snap = snapshot({ profiles: view.snap.profiles, lines: [line("tokyo", { name: "东京 VPS" }), line("tokyo-new", { name: "东京新机" })] });
    await answer(view, (await job(view, "server-add")).token, { result: added, error: "" });
    await until(page, () => document.getElementById("dlg-title").textContent === "服务器已接入");
    assert.deepEqual(await texts(page, "#dlg-body > p"), ["「东京新机」接好了，网站会看到上面这个 IP。"]);
    assert.deepEqual(await foot(page), ["以后再说", "用它做出口"]);
    await click(page, "用它做出口");
    await until(page, () => [...document.querySelectorAll(".dlg .tile.on b")].map((b) => b.textContent).join() === "东京新机,不用");
  });

  for (const theme of ["dark", "light"]) {
    test(`screenshots of the form, confirm, run and fail stages (${theme})`, async (t) => {
      const view = await open(t, { data: { theme, version: "1.7.0", record: true }, colorScheme: theme });
      const { page } = view;
      await fillForm(page);
      await settle(page);
      await screenshot(page, `addserver-form-${theme}.png`);
      await click(page, "下一步");
      await answer(view, (await job(view, "server-probe")).token, probed());
      await until(page, () => document.querySelector(".as-fp"));
      await settle(page);
      await screenshot(page, `addserver-confirm-${theme}.png`);
      await click(page, "指纹没问题，继续");
      const add = await job(view, "server-add");
      await poll(view, steps(["skip", "ok", "ok", "run"], { login: "不需要", check: "普通用户 ubuntu" }));
      await settle(page);
      await screenshot(page, `addserver-run-${theme}.png`);

      await answer(view, add.token, {
        result: {
          ok: false,
          error: "~/.ssh/config 里已有的设置盖过了新写的这一段（User 变成了 admin）",
          next: "多半是文件开头（第一个 Host 之前）或 Include 进来的文件里有对所有主机生效的设置。请把那些设置挪到 Host * 段里，再接入一次。",
          undo: "已撤掉这台电脑上的改动：~/.ssh/config 里新加的那一段、known_hosts 里新记的指纹、新生成的密钥。",
          remote: "服务器上加的公钥已经删掉，没有留下 Tolmbay 的东西。",
          steps: steps(["ok", "ok", "ok", "ok", "fail"], { config: "tokyo-new" }),
        },
        error: "",
      });
      await until(page, () => document.getElementById("dlg-title").textContent === "没有接入成功");
      await settle(page);
      await screenshot(page, `addserver-fail-${theme}.png`);
      await noSecrets(page, "screenshots");
    });
  }
});
