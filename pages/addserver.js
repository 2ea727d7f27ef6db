// The add-server dialog. The split page calls tolmAddServer(ui, done) with its
// dialog helpers. Passwords, keys and passphrases stay in the input fields and
// in three variables of one opening: never in markup, `form` or `trusted`.
(function () {
  "use strict";

  function defaults() { return { name: "", host: "", port: "22", user: "root", useKey: false, rec: true }; }
  var form = defaults();   // kept between openings, so an error needs no retyping
  var trusted = "";        // host, port and fingerprint the user already confirmed
  var job = null;          // the add that is running

  var STEP_POLL_MS = 400;
  var NO_RESULT = "没有拿到结果，请再试一次";
  var KEY_HINT = "-----BEGIN OPENSSH PRIVATE KEY-----";

  var CSS =
    ".as-row { display: flex; gap: 10px; }" +
    ".as-row .as-f:first-child { flex: 1 1 auto; min-width: 0; }" +
    ".as-row .as-f.port { flex: none; width: 96px; }" +
    ".as-f { display: block; margin-bottom: 12px; }" +
    ".as-f > span { display: block; font-size: 12.5px; color: var(--muted); margin-bottom: 5px; }" +
    ".as-f textarea.in { min-height: 0; }" +
    ".as-rec { display: flex; gap: 10px; align-items: flex-start; padding: 10px 12px; margin-bottom: 12px; border-radius: 11px;" +
    "  background: var(--surface-2); border: 1px solid var(--line); cursor: pointer; }" +
    ".as-rec input { margin: 3px 0 0; accent-color: var(--indigo); flex: none; }" +
    ".as-rec b { display: block; font-size: 13px; }" +
    ".as-rec span span { display: block; font-size: 12px; color: var(--muted); line-height: 1.6; }" +
    ".as-cred { font-size: 12.5px; color: var(--muted); line-height: 1.6; }" +
    ".as-cred b { color: var(--text); font-weight: 600; }" +
    ".as-cred .lnk { margin-left: 6px; }" +
    ".as-fp { margin: 12px 0; padding: 12px 14px; border-radius: 12px; background: var(--surface-2); border: 1px solid var(--border); }" +
    ".as-fp > div:first-child { font-size: 12.5px; color: var(--muted); margin-bottom: 4px; }" +
    ".as-fp .sel { font-family: var(--mono); font-size: 13px; overflow-wrap: anywhere; cursor: text; }" +
    ".as-steps { list-style: none; margin: 4px 0 0; padding: 0; display: grid; gap: 2px; }" +
    ".as-steps li { display: flex; align-items: center; gap: 10px; padding: 8px 10px; border-radius: 10px; min-width: 0; }" +
    ".as-steps li.run { background: var(--surface-hi); }" +
    ".as-steps li.dim { opacity: 0.5; }" +
    ".as-steps .ic { flex: none; width: 20px; height: 20px; border-radius: 50%; display: grid; place-items: center; }" +
    ".as-steps .ic svg { width: 12px; height: 12px; }" +
    ".as-steps li.ok .ic { background: var(--ok-bg); color: var(--ok-text); }" +
    ".as-steps li.fail .ic { background: var(--bad-bg); color: var(--bad-text); }" +
    ".as-steps .ic .dot { width: 7px; height: 7px; border-radius: 50%; background: var(--grey-text); }" +
    ".as-steps .t { flex: 1 1 auto; min-width: 0; font-size: 13px; }" +
    ".as-steps li.fail .t { color: var(--bad-text); font-weight: 600; }" +
    ".as-steps .n { flex: 0 1 auto; max-width: 55%; text-align: right; font-size: 12px; color: var(--muted); overflow-wrap: anywhere; }" +
    ".as-fail { margin-bottom: 12px; padding: 10px 12px; border-radius: 11px; background: var(--bad-bg); border: 1px solid var(--detail-border); }" +
    ".as-fail b { display: block; color: var(--bad-text); font-size: 13.5px; overflow-wrap: anywhere; }" +
    ".as-fail div { margin-top: 4px; font-size: 12.5px; color: var(--text); line-height: 1.6; overflow-wrap: anywhere; }" +
    ".as-after { margin-top: 12px; }" +
    ".as-after p { color: var(--muted); font-size: 12.5px; line-height: 1.65; margin: 0 0 6px; }" +
    ".as-run-note { margin-right: auto; color: var(--muted); font-size: 12.5px; }";

  function addStyle() {
    if (document.getElementById("as-style")) return;
    var s = document.createElement("style");
    s.id = "as-style";
    s.textContent = CSS;
    document.head.appendChild(s);
  }

  function str(v) { return typeof v === "string" ? v : v == null ? "" : String(v); }
  // Texts that name the system, in this edition's terms (window.tolmText from the program).
  function osText(k) { var t = window.tolmText; return t && typeof t[k] === "string" ? t[k] : ""; }
  function list(v) { return Array.isArray(v) ? v : []; }
  function isObj(v) { return !!v && typeof v === "object" && !Array.isArray(v); }

  // The result of an answer: its `result` when there is one, else the answer.
  function resultOf(ans) { return isObj(ans) && isObj(ans.result) ? ans.result : isObj(ans) ? ans : {}; }

  function startPolling(j) {
    var inFlight = false;
    j.timer = setInterval(function () {
      if (inFlight || j.answered || typeof window.tolmServerSteps !== "function") return;
      inFlight = true;
      var p;
      try { p = Promise.resolve(window.tolmServerSteps()); } catch (e) { p = Promise.reject(e); }
      p.then(function (steps) {
        inFlight = false;
        if (j.answered || !Array.isArray(steps)) return;
        j.steps = steps;
        if (j.view && j.view.isOpen()) j.view.redraw();
      }, function () { inFlight = false; });
    }, STEP_POLL_MS);
  }

  window.tolmAddServer = function (ui, done) {
    addStyle();
    var esc = ui.esc;
    // The credentials of this opening.
    var password = "", key = "", passphrase = "";
    var v = { stage: "form", err: "", next: "", busy: false, probe: null, arg: null, result: null, host: "", job: null };
    var d = { title: "添加新服务器", keep: true };

    function forget() { password = ""; key = ""; passphrase = ""; }
    function isOpen() { return ui.current === d; }
    function $(id) { return document.getElementById(id); }
    function fieldOf(name) { return $("as-" + name); }
    function credField() { return fieldOf(form.useKey ? "key" : "password"); }

    function title() {
      return v.stage === "done" ? "服务器已接入" : v.stage === "fail" ? "没有接入成功" : "添加新服务器";
    }
    function show(stage) {
      if (!isOpen()) return;
      v.stage = stage;
      d.title = title();
      ui.draw();
      if (stage === "form") fill();
    }

    // ---- Form --------------------------------------------------------------

    function input(id, label, attrs, value, cls) {
      return '<label class="as-f' + (cls ? " " + cls : "") + '"><span>' + esc(label) + '</span><input class="in" id="as-' + id + '"' +
        attrs + (value != null ? ' value="' + esc(value) + '"' : "") + "></label>";
    }
    function formBody() {
      var h = '<div class="as-row">' +
        input("host", "服务器 IP", ' maxlength="253" placeholder="例如 203.0.113.10" autocomplete="off" spellcheck="false" data-focus', form.host) +
        input("port", "端口", ' maxlength="5" inputmode="numeric" autocomplete="off"', form.port, "port") + "</div>" +
        input("user", "用户名", ' maxlength="32" autocomplete="off" spellcheck="false"', form.user);
      if (form.useKey) {
        h += input("passphrase", "私钥密码（没有就不填）", ' type="password" maxlength="512" autocomplete="new-password"', null) +
          '<label class="as-f"><span>' + esc(osText("keyFieldLabel")) + "</span>" +
          '<textarea class="in" id="as-key" rows="5" spellcheck="false" autocomplete="off" placeholder="' + esc(KEY_HINT) + '"></textarea></label>';
      } else {
        h += input("password", "密码", ' type="password" maxlength="512" autocomplete="new-password"', null);
      }
      h += input("name", "名称（可以不填）", ' maxlength="24" placeholder="例如 东京新机" autocomplete="off"', form.name);
      if (ui.canRecord) {
        h += '<label class="as-rec"><input type="checkbox" id="as-rec"' + (form.rec ? " checked" : "") + "><span><b>关机期间也记录</b>" +
          "<span>在服务器上放一个小脚本，每分钟记一次状态，下次打开软件时补齐。随时可以在「服务器」页关掉。</span></span></label>";
      }
      h += '<div class="as-cred"><b>' + (form.useKey ? "私钥" : "密码") + "</b>只用来登录这一次，不会保存。之后用自动生成的密钥连接。" +
        '<button type="button" class="lnk" data-a="mode">' + (form.useKey ? "改用密码登录" : "改用私钥登录") + "</button></div>";
      if (v.err) h += '<div class="err-line">' + esc(v.err) + "</div>";
      if (v.next) h += '<div class="note">' + esc(v.next) + "</div>";
      return h;
    }
    // Puts the values back after a redraw and unlocks the fields.
    function fill() {
      if (v.stage !== "form") return;
      ["host", "port", "user", "name"].forEach(function (k) { var el = fieldOf(k); if (el) { el.value = form[k]; el.readOnly = false; } });
      var pairs = [["password", password], ["key", key], ["passphrase", passphrase]];
      pairs.forEach(function (p) { var el = fieldOf(p[0]); if (el) { el.value = p[1]; el.readOnly = false; } });
      var rec = fieldOf("rec");
      if (rec) { rec.checked = form.rec; rec.disabled = false; }
    }
    function lock() {
      document.querySelectorAll("#dlg-body input, #dlg-body textarea").forEach(function (el) {
        if (el.type === "checkbox") el.disabled = true; else el.readOnly = true;
      });
    }
    // Takes the typed values: the plain ones into `form`, the credentials
    // into this opening's variables.
    function capture() {
      ["host", "port", "user", "name"].forEach(function (k) { var el = fieldOf(k); if (el) form[k] = el.value; });
      var rec = fieldOf("rec");
      if (rec) form.rec = rec.checked;
      if (fieldOf("password")) password = fieldOf("password").value;
      if (fieldOf("key")) key = fieldOf("key").value;
      if (fieldOf("passphrase")) passphrase = fieldOf("passphrase").value;
    }
    function formError(msg, next, focusEl) {
      v.err = msg;
      v.next = next || "";
      show("form");
      var el = focusEl();
      if (el) el.focus();
    }

    function submit() {
      if (v.stage !== "form" || v.busy || !isOpen()) return;
      capture();
      var host = form.host.trim(), port = form.port.trim(), user = form.user.trim(), name = form.name.trim();
      var check = !host ? ["请填服务器的 IP", "host"]
        : port && !/^\d+$/.test(port) ? ["端口应该是数字，不知道就填 22", "port"]
        : form.useKey && !key.trim() ? ["请粘贴私钥", "key"]
        : !form.useKey && !password ? ["请填密码", "password"] : null;
      if (check) { formError(check[0], "", function () { return fieldOf(check[1]); }); return; }
      v.err = "";
      v.next = "";
      v.busy = true;
      lock();
      ui.foot();
      var arg = { host: host, port: port ? parseInt(port, 10) : 22, user: user, name: name };
      ui.run("server-probe", arg).then(function (ans) {
        v.busy = false;
        if (!isOpen()) { forget(); return; }
        var r = resultOf(ans);
        var err = str(r.error) || str(isObj(ans) ? ans.error : "");
        if (err) { formError(err, str(r.next), function () { return fieldOf("host"); }); return; }
        v.probe = r;
        v.arg = arg;
        v.host = str(r.host) || host;
        if (r.known === true || fingerprintLine() === trusted) startAdd();
        else show("confirm");
      });
    }
    function fingerprintLine() {
      var r = v.probe;
      return [str(r.host) || v.arg.host, str(r.port || v.arg.port), str(r.fingerprint)].join(" ");
    }

    // ---- Confirm -------------------------------------------------------------

    function confirmBody() {
      var r = v.probe;
      return "<p>第一次连接 <b>" + esc(v.host) + "</b>，还没有登录。</p>" +
        '<div class="as-fp"><div>服务器指纹（' + esc(str(r.key_type)) + '）</div><div class="sel">' + esc(str(r.fingerprint)) + "</div></div>" +
        '<p class="muted small">指纹是服务器的身份证。服务商后台能查到的话，核对一下是不是一样；查不到就确认 IP 没有填错，再继续。</p>';
    }
    function backToForm() {
      forget();
      v.err = "";
      v.next = "";
      show("form");
      var el = credField();
      if (el) el.focus();
    }

    // ---- The add -------------------------------------------------------------

    function startAdd() {
      var r = v.probe;
      var arg = {
        token: str(r.token), password: password, key: key, passphrase: passphrase,
        name: form.name.trim(), record: ui.canRecord === true && form.rec === true, confirmed: true,
      };
      forget();
      var j = { steps: [], answered: false, host: v.host, name: arg.name, view: null };
      var running = ui.run("server-add", arg);
      arg.password = arg.key = arg.passphrase = "";
      arg = null;
      job = j;
      attach(j);
      startPolling(j);
      show("run");
      running.then(function (ans) {
        j.answered = true;
        clearInterval(j.timer);
        var res = isObj(ans) && isObj(ans.result) ? ans.result : { ok: false, error: str(isObj(ans) ? ans.error : "") || NO_RESULT };
        if (Array.isArray(res.steps)) j.steps = res.steps;
        if (job === j) job = null;
        var view = j.view;
        if (res.ok === true) {
          form = defaults();
          trusted = "";
          if (view.ui.added) view.ui.added();
        }
        var reload;
        try { reload = Promise.resolve(view.ui.refresh()); } catch (e) { reload = Promise.resolve(); }
        reload.catch(function () {}).then(function () { view.finish(res); });
      });
    }
    // Makes this opening the one that shows the job.
    function attach(j) {
      v.job = j;
      j.view = {
        ui: ui,
        isOpen: function () { return isOpen() && v.stage === "run"; },
        redraw: function () { ui.draw(); },
        finish: function (res) {
          if (isOpen() && v.stage === "run") {
            v.result = res;
            show(res.ok === true ? "done" : "fail");
          } else if (res.ok === true) {
            ui.toast("「" + (str(res.name) || j.name || j.host) + "」已接入，可以选作出口");
          } else {
            ui.toast("「" + j.host + "」没有接入成功：" + (str(res.error) || NO_RESULT), true);
          }
        },
      };
    }

    function stepIcon(state) {
      if (state === "ok") return '<span class="ic">' + ui.CHECK + "</span>";
      if (state === "fail") return '<span class="ic">' + ui.CROSS + "</span>";
      if (state === "run") return '<span class="ic"><span class="spin"></span></span>';
      return '<span class="ic"><span class="dot"></span></span>';
    }
    function stepList(steps) {
      var items = list(steps).filter(isObj);
      if (!items.length) return '<div class="busy-line"><span class="spin"></span>正在准备…</div>';
      return '<ul class="as-steps">' + items.map(function (s) {
        var state = str(s.state);
        var cls = state === "wait" || state === "skip" ? "dim" : state;
        return '<li class="' + esc(cls) + '"' + ' data-key="' + esc(str(s.key)) + '" data-state="' + esc(state) + '">' + stepIcon(state) +
          '<span class="t">' + esc(str(s.title)) + "</span>" + (str(s.note) ? '<span class="n">' + esc(str(s.note)) + "</span>" : "") + "</li>";
      }).join("") + "</ul>";
    }
    function paragraphs(texts) {
      var ps = texts.map(str).filter(function (t) { return t; });
      return ps.length ? '<div class="as-after">' + ps.map(function (t) { return "<p>" + esc(t) + "</p>"; }).join("") + "</div>" : "";
    }

    function doneBody() {
      var r = v.result;
      var name = str(r.name);
      return '<div class="ipbox">' + ui.flag(str(r.cc), true) + "<div><b>" + esc(str(r.place) || name) + '</b><div class="ips sel">' +
        list(r.ips).map(function (ip) { return esc(str(ip)); }).join("<br>") + "</div></div></div>" +
        "<p>" + esc("「" + name + "」接好了，网站会看到上面这个 IP。") + (done ? "" : esc("给 Chrome 用户选择出口时，可以在线路里选到它。")) + "</p>" +
        paragraphs(list(r.notes));
    }
    function failBody() {
      var r = v.result;
      var steps = list(v.job ? v.job.steps : r.steps).filter(function (s) { return isObj(s) && s.state !== "wait"; });
      return '<div class="as-fail"><b>' + esc(str(r.error) || NO_RESULT) + "</b>" + (str(r.next) ? "<div>" + esc(str(r.next)) + "</div>" : "") + "</div>" +
        (steps.length ? stepList(steps) : "") + paragraphs([r.undo, r.remote]);
    }

    // ---- The dialog -------------------------------------------------------------

    function btn(label, a, cls, disabled) {
      return '<button type="button" class="btn' + (cls ? " " + cls : "") + '" data-a="' + a + '"' + (disabled ? " disabled" : "") + ">" + esc(label) + "</button>";
    }
    d.body = function () {
      if (v.stage === "confirm") return confirmBody();
      if (v.stage === "run") return stepList(v.job ? v.job.steps : []);
      if (v.stage === "done") return doneBody();
      if (v.stage === "fail") return failBody();
      return formBody();
    };
    d.foot = function () {
      if (v.stage === "form") {
        var wait = v.busy ? '<span class="wait"><span class="spin"></span>正在连接…</span>' : "";
        return wait + btn(done ? "返回" : "取消", "cancel", "", v.busy) + btn("下一步", "next", "primary", v.busy);
      }
      if (v.stage === "confirm") return btn("返回", "back") + btn("指纹没问题，继续", "trust", "primary");
      if (v.stage === "run") return '<span class="as-run-note">一般不到一分钟，可以先关掉这个窗口。</span>';
      if (v.stage === "done") return done ? btn("以后再说", "close") + btn("用它做出口", "use", "primary") : btn("完成", "close", "primary");
      return btn("关闭", "close") + btn("返回修改", "edit", "primary");
    };
    d.click = function (a) {
      if (a === "mode" && v.stage === "form" && !v.busy) {
        capture();
        forget();
        form.useKey = !form.useKey;
        v.err = "";
        v.next = "";
        show("form");
        var el = credField();
        if (el) el.focus();
      } else if (a === "next") submit();
      else if (a === "cancel" && !v.busy) {
        if (done) done(""); else ui.close();
      } else if (a === "back" && v.stage === "confirm") backToForm();
      else if (a === "trust" && v.stage === "confirm") {
        trusted = fingerprintLine();
        startAdd();
      } else if (a === "edit" && v.stage === "fail") backToForm();
      else if (a === "use" && v.stage === "done") done(str(v.result.alias));
      else if (a === "close") ui.close();
    };
    d.enter = submit;
    d.input = function (el) {
      if (v.stage !== "form" || v.busy || !el || !el.id) return;
      var k = el.id.slice(3);
      if (k === "host" || k === "port" || k === "user" || k === "name") form[k] = el.value;
      else if (k === "rec") form.rec = el.checked;
    };
    d.onclose = function () { forget(); };

    if (job) {
      attach(job);
      v.stage = "run";
      v.host = job.host;
    }
    d.title = title();
    ui.modal(d);
    fill();
  };
})();
