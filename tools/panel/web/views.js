// The panel's views: 概览 at "/", the others at "/admin#<view>". Everything
// comes from the panel's own JSON requests; the desktop's functions, when the
// page runs in the desktop, are in window.tolmDesktop.
"use strict";
(function () {
  const $ = (id) => document.getElementById(id);
  const desk = window.tolmDesktop;
  const views = ["overview", "servers", "console", "ping", "alerts", "settings"];
  const ranges = { "1h": 3600, "24h": 86400, "7d": 7 * 86400 };

  // ---- Small helpers ------------------------------------------------------

  function esc(s) {
    return String(s ?? "").replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);
  }
  function setHTML(el, html) {
    // Unchanged markup is left alone, so a refresh never steals a click or the focus.
    if (el.innerHTML !== html) el.innerHTML = html;
  }
  function bytes(n) {
    if (n == null || !isFinite(n)) return "—";
    const units = ["B", "KB", "MB", "GB", "TB"];
    let i = 0;
    while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
    return n.toFixed(n >= 100 || (i === 0 && n >= 10) || n === 0 ? 0 : 1) + " " + units[i];
  }
  const rate = (n) => (n == null ? "—" : bytes(n) + "/s");
  const pct = (used, total) => (total > 0 ? (100 * used) / total : null);
  const fixed = (n, d = 1) => (n == null || !isFinite(n) ? "—" : n.toFixed(d));
  const percent = (n) => (n == null || !isFinite(n) ? "—" : n.toFixed(1) + " %");
  function duration(s) {
    if (s == null || !(s >= 0)) return "—";
    const d = Math.floor(s / 86400), h = Math.floor((s % 86400) / 3600), m = Math.floor((s % 3600) / 60);
    if (d > 0) return d + " 天 " + h + " 小时";
    if (h > 0) return h + " 小时 " + m + " 分";
    return m + " 分钟";
  }
  function when(t) {
    if (!t) return "—";
    const d = new Date(t * 1000);
    const p = (n) => String(n).padStart(2, "0");
    return d.getFullYear() + "-" + p(d.getMonth() + 1) + "-" + p(d.getDate()) + " " + p(d.getHours()) + ":" + p(d.getMinutes());
  }
  // A time axis label: the date beyond two days, else the time of day
  // (with seconds for a few minutes).
  function clock(t, span) {
    const d = new Date(t * 1000);
    const p = (n) => String(n).padStart(2, "0");
    if (span > 2 * 86400) return d.getMonth() + 1 + "月" + d.getDate() + "日";
    return p(d.getHours()) + ":" + p(d.getMinutes()) + (span < 600 ? ":" + p(d.getSeconds()) : "");
  }
  const uptime = (s) => (s.info && s.info.uptime > 0 ? duration(s.info.uptime) : "—");
  function toast(text, bad) {
    const el = document.createElement("div");
    el.textContent = text;
    if (bad) el.className = "bad";
    $("toast").appendChild(el);
    setTimeout(() => el.remove(), bad ? 7000 : 3500);
  }
  function cssVar(name) {
    return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  }

  // ---- Requests -----------------------------------------------------------

  class loginNeeded extends Error {}

  async function api(path, body) {
    const init = { credentials: "same-origin", cache: "no-store" };
    if (body !== undefined) {
      init.method = "POST";
      init.headers = { "Content-Type": "application/json" };
      init.body = JSON.stringify(body);
    }
    let r;
    try {
      r = await fetch(path, init);
    } catch (e) {
      throw new Error("连不上面板，请稍后再试");
    }
    if (r.status === 401 || r.status === 403) throw new loginNeeded();
    let data = null;
    try { data = await r.json(); } catch (e) { /* an empty or broken body */ }
    if (!r.ok) throw new Error((data && data.error) || "面板返回了错误（" + r.status + "）");
    return data;
  }

  async function desktopLogin() {
    if (!desk || !desk.desktopKey) return false;
    try {
      const key = await desk.desktopKey();
      if (!key) return false;
      const r = await fetch("/api/auth/desktop", {
        method: "POST", credentials: "same-origin",
        headers: { "Content-Type": "application/json" }, body: JSON.stringify({ key: String(key) }),
      });
      return r.ok;
    } catch (e) {
      return false;
    }
  }

  // ---- Theme --------------------------------------------------------------

  let theme = document.documentElement.dataset.theme === "light" ? "light" : "dark";
  function setTheme(t, tell) {
    theme = t === "light" ? "light" : "dark";
    document.documentElement.dataset.theme = theme;
    if (tell) localStorage.setItem("tolm_theme", theme);
    if (tell && desk && desk.setTheme) desk.setTheme(theme);
    if (tell) api("/api/admin/settings/save", { theme }).catch(() => {});
    for (const b of $("set-theme").querySelectorAll("button")) b.classList.toggle("on", b.dataset.theme === theme);
    charts.redrawAll();
    term.theme();
  }
  $("theme").addEventListener("click", () => setTheme(theme === "dark" ? "light" : "dark", true));
  $("set-theme").addEventListener("click", (ev) => {
    const b = ev.target.closest("button");
    if (b) setTheme(b.dataset.theme, true);
  });

  // ---- Charts (uPlot) -----------------------------------------------------

  const palette = ["--accent", "--ok", "--warn", "--bad"];
  const extra = ["#9f7aea", "#38b2ac", "#ed64a6", "#a0aec0"];
  function seriesColor(i) {
    return i < palette.length ? cssVar(palette[i]) : extra[(i - palette.length) % extra.length];
  }

  // Every chart on the page, kept so that a theme change or a resize redraws it.
  const charts = {
    live: new Map(),
    // Draws data [t, ...ys] into `el` with the given series; replaces what was there.
    draw(el, key, data, series, opts = {}) {
      const old = this.live.get(key);
      if (old) { old.plot.destroy(); this.live.delete(key); }
      el.textContent = "";
      if (!window.uPlot) return;
      const width = Math.max(200, el.clientWidth || el.parentElement.clientWidth || 300);
      const axis = { stroke: cssVar("--muted"), grid: { stroke: cssVar("--grid") }, ticks: { stroke: cssVar("--grid") } };
      const plot = new uPlot({
        width,
        height: opts.height || 180,
        legend: { show: !opts.spark },
        cursor: { show: !opts.spark, points: { show: false } },
        scales: { x: { time: true }, y: opts.max ? { range: [0, opts.max] } : { range: (u, lo, hi) => [0, Math.max(hi, 1) * 1.1] } },
        axes: opts.spark ? [{ show: false }, { show: false }] : [
          { ...axis, values: (u, vals) => vals.map((v) => clock(v, u.scales.x.max - u.scales.x.min)) },
          { ...axis, size: 56, values: (u, vals) => vals.map((v) => (opts.format ? opts.format(v) : v)) },
        ],
        series: [{ label: "时间", value: (u, v) => (v == null ? "—" : when(v)) }, ...series.map((s, i) => ({
          label: s.label,
          stroke: seriesColor(s.color ?? i),
          width: opts.spark ? 1.5 : 1.5,
          fill: opts.spark ? seriesColor(s.color ?? i) + "22" : undefined,
          spanGaps: !!opts.gaps,
          value: (u, v) => (v == null ? "—" : opts.format ? opts.format(v) : v.toFixed(1)),
        }))],
      }, data, el);
      this.live.set(key, { plot, el, data, series, opts });
    },
    drop(prefix) {
      for (const [k, c] of this.live) if (k.startsWith(prefix)) { c.plot.destroy(); this.live.delete(k); }
    },
    redrawAll() {
      for (const [k, c] of [...this.live]) if (c.el.isConnected) this.draw(c.el, k, c.data, c.series, c.opts);
      else { c.plot.destroy(); this.live.delete(k); }
    },
  };
  let resizeTimer = 0;
  window.addEventListener("resize", () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => { charts.redrawAll(); term.fit(); }, 150);
  });

  // ---- Dialog -------------------------------------------------------------

  let dialogReturn = null;
  function openDialog(title, bodyHTML, buttons) {
    dialogReturn = document.activeElement;
    $("dialog-title").textContent = title;
    $("dialog-body").innerHTML = bodyHTML;
    const foot = $("dialog-foot");
    foot.textContent = "";
    for (const b of buttons || []) {
      const el = document.createElement("button");
      el.type = "button";
      el.textContent = b.text;
      if (b.cls) el.className = b.cls;
      el.addEventListener("click", () => b.click(el));
      foot.appendChild(el);
    }
    $("dialog").classList.remove("hidden");
    (foot.querySelector("button") || $("dialog-close")).focus();
  }
  function closeDialog() {
    $("dialog").classList.add("hidden");
    $("dialog-body").textContent = "";
    if (dialogReturn && dialogReturn.focus) dialogReturn.focus();
  }
  $("dialog-close").addEventListener("click", closeDialog);
  $("dialog").addEventListener("click", (ev) => { if (ev.target === $("dialog")) closeDialog(); });
  document.addEventListener("keydown", (ev) => { if (ev.key === "Escape" && !$("dialog").classList.contains("hidden")) closeDialog(); });

  function confirmAsk(title, text, action, run) {
    openDialog(title, "<p>" + esc(text) + "</p>", [
      { text: "取消", click: closeDialog },
      { text: action, cls: "danger", click: async (el) => { el.disabled = true; closeDialog(); await run(); } },
    ]);
  }

  // ---- State shared by the views -----------------------------------------

  let overview = null;  // the last /api/admin/overview
  let current = "overview";
  let detail = sessionStorage.getItem("tolm_detail");  // the alias shown in the servers view's detail
  sessionStorage.removeItem("tolm_detail");
  let detailRange = "1h";
  let pingRange = "1h";

  function serverLabel(s) { return s.name || s.alias || "本机"; }
  function statePill(s) {
    if (!s.checked && !s.last) return '<span class="pill grey">等待数据</span>';
    if (s.online) return '<span class="pill ok">在线</span>';
    return '<span class="pill bad">离线</span>';
  }
  function usage(s) {
    const l = s.last || {};
    return {
      cpu: l.cpu,
      mem: pct(l.mem_used, l.mem_total),
      disk: pct(l.disk_used, l.disk_total),
    };
  }
  function bar(v) {
    if (v == null) return "";
    return '<div class="bar"><i class="' + (v >= 90 ? "hot" : "") + '" style="width:' + Math.min(100, Math.max(0, v)).toFixed(0) + '%"></i></div>';
  }

  // ---- 概览 ---------------------------------------------------------------

  function renderOverview() {
    const list = overview ? overview.servers : [];
    const online = list.filter((s) => s.online).length;
    $("ov-summary").textContent = list.length ? "共 " + list.length + " 台，在线 " + online + " 台" : "";
    $("ov-off").classList.toggle("hidden", !overview || overview.monitoring !== false);
    $("ov-empty").classList.toggle("hidden", list.length > 0);
    const html = list.map((s, i) => {
      const u = usage(s), l = s.last || {};
      const why = !s.online && s.reason ? '<div class="why">' + esc(s.reason) + "</div>" : "";
      return '<div class="card" data-alias="' + esc(s.alias) + '" data-i="' + i + '">' +
        '<div class="row"><strong>' + esc(serverLabel(s)) + "</strong>" + statePill(s) + '<span class="spacer"></span><span class="muted small">' + esc(s.self ? "本机" : s.alias) + "</span></div>" + why +
        '<div class="stats">' +
        '<div class="stat"><div class="k">CPU</div><div class="v">' + percent(u.cpu) + "</div>" + bar(u.cpu) + "</div>" +
        '<div class="stat"><div class="k">内存</div><div class="v">' + percent(u.mem) + "</div>" + bar(u.mem) + "</div>" +
        '<div class="stat"><div class="k">磁盘</div><div class="v">' + percent(u.disk) + "</div>" + bar(u.disk) + "</div>" +
        '<div class="stat"><div class="k">下行</div><div class="v">' + rate(l.rx) + "</div></div>" +
        '<div class="stat"><div class="k">上行</div><div class="v">' + rate(l.tx) + "</div></div>" +
        '<div class="stat"><div class="k">运行时间</div><div class="v">' + uptime(s) + "</div></div>" +
        "</div>" +
        '<div class="spark" id="spark-' + i + '"></div>' +
        "</div>";
    }).join("");
    const box = $("ov-cards");
    const changed = box.innerHTML !== html;
    setHTML(box, html);
    // The small charts follow every new reading.
    charts.drop("spark-");
    list.forEach((s, i) => {
      const sp = s.spark || {};
      if (!sp.t || sp.t.length < 2) return;
      charts.draw($("spark-" + i), "spark-" + i, [sp.t, sp.cpu, sp.mem],
        [{ label: "CPU", color: 0 }, { label: "内存", color: 1 }], { spark: true, height: 60, max: 100 });
    });
    return changed;
  }
  $("ov-cards").addEventListener("click", (ev) => {
    const card = ev.target.closest(".card[data-alias]");
    if (!card || !card.dataset.alias) return;
    detail = card.dataset.alias;
    if (location.pathname.startsWith("/admin")) { location.hash = "servers"; return; }
    // A new document: the choice goes along in this tab's session storage.
    sessionStorage.setItem("tolm_detail", detail);
    location.href = "/admin#servers";
  });

  // ---- 服务器 -------------------------------------------------------------

  function renderServers() {
    const list = (overview ? overview.servers : []).filter((s) => !s.self);
    $("srv-empty").classList.toggle("hidden", list.length > 0);
    setHTML($("srv-rows"), list.map((s) => {
      const u = usage(s);
      return '<tr class="click" data-alias="' + esc(s.alias) + '">' +
        "<td>" + esc(serverLabel(s)) + "</td><td>" + esc(s.alias) + "</td><td>" + statePill(s) + "</td>" +
        "<td>" + percent(u.cpu) + "</td><td>" + percent(u.mem) + "</td><td>" + percent(u.disk) + "</td>" +
        "<td>" + uptime(s) + "</td>" +
        '<td><button type="button" class="small danger" data-remove="' + esc(s.alias) + '">删除</button></td></tr>';
    }).join(""));
    const showDetail = detail !== null && (overview ? overview.servers : []).some((s) => s.alias === detail);
    $("srv-list").classList.toggle("hidden", showDetail);
    $("srv-detail").classList.toggle("hidden", !showDetail);
    if (showDetail) renderDetailHead();
  }
  $("srv-rows").addEventListener("click", (ev) => {
    const rm = ev.target.closest("button[data-remove]");
    if (rm) { askRemove(rm.dataset.remove); return; }
    const row = ev.target.closest("tr[data-alias]");
    if (row) openDetail(row.dataset.alias);
  });

  function findServer(alias) {
    return (overview ? overview.servers : []).find((s) => s.alias === alias) || null;
  }

  function askRemove(alias) {
    const s = findServer(alias);
    const name = s ? serverLabel(s) : alias;
    confirmAsk("删除服务器", "删除服务器「" + name + "」？它的监控记录也会一起删除，本机的 SSH 配置不受影响。", "删除", async () => {
      try {
        await api("/api/admin/servers/remove", { alias });
        toast("已删除");
        if (detail === alias) detail = null;
        await refresh();
      } catch (e) { fail(e); }
    });
  }

  function openDetail(alias) {
    detail = alias;
    renderServers();
    loadDetail();
  }
  $("srv-back").addEventListener("click", () => { detail = null; charts.drop("detail-"); renderServers(); });
  $("srv-remove").addEventListener("click", () => { if (detail) askRemove(detail); });
  $("srv-console").addEventListener("click", () => {
    if (!detail) return;
    term.pick(detail);
    location.hash = "console";
  });
  $("srv-range").addEventListener("click", (ev) => {
    const b = ev.target.closest("button[data-range]");
    if (!b) return;
    detailRange = b.dataset.range;
    for (const x of $("srv-range").children) x.classList.toggle("on", x === b);
    loadDetail();
  });

  function renderDetailHead() {
    const s = findServer(detail);
    if (!s) return;
    $("srv-name").textContent = serverLabel(s);
    setHTML($("srv-state"), statePill(s));
    $("srv-remove").classList.toggle("hidden", !!s.self);
    $("srv-console").classList.toggle("hidden", !!s.self);
    const info = s.info || {}, l = s.last || {};
    const rows = [
      ["SSH 别名", s.self ? "本机" : s.alias],
      ["系统", info.os || "—"],
      ["内核", info.kernel || "—"],
      ["运行时间", uptime(s)],
      ["负载", Array.isArray(info.load) ? info.load.map((v) => fixed(v, 2)).join(" / ") : "—"],
      ["内存", bytes(l.mem_used) + " / " + bytes(l.mem_total)],
      ["交换", bytes(l.swap_used) + " / " + bytes(l.swap_total)],
      ["磁盘", bytes(l.disk_used) + " / " + bytes(l.disk_total)],
      ["延迟", l.ping == null ? "—" : fixed(l.ping) + " ms"],
    ];
    if (!s.online && s.reason) rows.push(["离线原因", s.reason + (s.detail ? "（" + s.detail + "）" : "")]);
    $("srv-record-card").classList.toggle("hidden", !!s.self);
    if (!recordBusy) $("srv-record").checked = !!s.record;
    $("srv-record-error").textContent = s.record_error || "";
    for (const m of info.mounts || []) rows.push(["挂载 " + m.mount, bytes(m.used) + " / " + bytes(m.total)]);
    setHTML($("srv-info"), '<dl class="info">' + rows.map(([k, v]) => "<dt>" + esc(k) + "</dt><dd>" + esc(v) + "</dd>").join("") + "</dl>");
  }

  let recordBusy = false;
  $("srv-record").addEventListener("change", async () => {
    if (!detail) return;
    const on = $("srv-record").checked;
    recordBusy = true;
    $("srv-record").disabled = true;
    try {
      await api("/api/admin/servers/record", { alias: detail, record: on });
      toast(on ? "已开启关机期间记录" : "已关闭关机期间记录");
    } catch (e) {
      $("srv-record").checked = !on;
      fail(e);
    } finally {
      recordBusy = false;
      $("srv-record").disabled = false;
    }
    refresh();
  });

  let detailSeq = 0;
  async function loadDetail() {
    if (!detail) return;
    const alias = detail, range = detailRange, seq = ++detailSeq;
    let h;
    try {
      h = await api("/api/admin/history?alias=" + encodeURIComponent(alias) + "&range=" + range);
    } catch (e) { fail(e); return; }
    if (seq !== detailSeq || detail !== alias) return;
    const box = $("srv-charts");
    const defs = [
      { id: "cpu", title: "CPU 使用率", data: [h.cpu], series: [{ label: "CPU %" }], max: 100, format: (v) => v.toFixed(0) + "%" },
      { id: "mem", title: "内存使用率", data: [h.mem, h.swap], series: [{ label: "内存 %" }, { label: "交换 %", color: 2 }], max: 100, format: (v) => v.toFixed(0) + "%" },
      { id: "disk", title: "磁盘使用率", data: [h.disk], series: [{ label: "磁盘 %", color: 1 }], max: 100, format: (v) => v.toFixed(0) + "%" },
      { id: "net", title: "网络", data: [h.rx, h.tx], series: [{ label: "下行" }, { label: "上行", color: 1 }], format: (v) => rate(v) },
      { id: "load", title: "负载", data: [h.load], series: [{ label: "1 分钟负载", color: 2 }], format: (v) => v.toFixed(2) },
      { id: "ping", title: "延迟", data: [h.ping], series: [{ label: "延迟 ms", color: 3 }], format: (v) => v.toFixed(0) + " ms" },
    ];
    setHTML(box, defs.map((d) => '<div class="card"><h3>' + esc(d.title) + '</h3><div class="chart" id="detail-' + d.id + '"></div></div>').join(""));
    charts.drop("detail-");
    const empty = !h.t || h.t.length === 0;
    for (const d of defs) {
      const el = $("detail-" + d.id);
      if (empty) { el.innerHTML = '<p class="muted">这段时间还没有记录。</p>'; continue; }
      charts.draw(el, "detail-" + d.id, [h.t, ...d.data.map((x) => x || [])], d.series, { max: d.max, format: d.format });
    }
  }

  // Import from the desktop's SSH configuration (the panel's own when the
  // page runs in a plain browser).
  async function importHosts() {
    let res;
    try {
      res = desk && desk.sshHosts ? await desk.sshHosts() : await api("/api/admin/ssh/hosts");
    } catch (e) {
      if (e instanceof loginNeeded) { showLogin(); return; }
      toast(String(e && e.message ? e.message : e), true);
      return;
    }
    const hosts = (res && Array.isArray(res.hosts) ? res.hosts : [])
      .map((h) => ({ alias: h.alias || h.Alias || "", host: h.hostname || h.Hostname || h.host || "", port: h.port || h.Port || 22, user: h.user || h.User || "" }))
      .filter((h) => h.alias && !/[*?!]/.test(h.alias));
    const known = new Set((overview ? overview.servers : []).map((s) => s.alias));
    const body = hosts.length
      ? "<table><thead><tr><th>别名</th><th>地址</th><th>用户</th><th></th></tr></thead><tbody>" +
        hosts.map((h) => "<tr><td>" + esc(h.alias) + "</td><td>" + esc(h.host + (h.port && h.port != 22 ? ":" + h.port : "")) + "</td><td>" + esc(h.user) + "</td><td>" +
          (known.has(h.alias) ? '<span class="muted">已导入</span>' : '<button type="button" class="small primary" data-import="' + esc(h.alias) + '">导入</button>') + "</td></tr>").join("") +
        "</tbody></table>"
      : '<p class="muted">' + (res && res.config ? "SSH 配置（" + esc(res.config) + "）里没有主机。" : "这台电脑还没有 SSH 配置。") + "</p>";
    openDialog("导入 SSH 主机", '<p class="muted small">从这台电脑的 SSH 配置里选主机，面板会用系统的 ssh 连接它们。</p>' + body, [{ text: "完成", click: closeDialog }]);
    $("dialog-body").addEventListener("click", async (ev) => {
      const b = ev.target.closest("button[data-import]");
      if (!b) return;
      b.disabled = true;
      try {
        await api("/api/admin/ssh/monitor", { alias: b.dataset.import, name: b.dataset.import, record: false });
        b.outerHTML = '<span class="muted">已导入</span>';
        refresh();
      } catch (e) {
        b.disabled = false;
        fail(e);
      }
    });
  }
  $("import-ssh").classList.remove("hidden");
  $("import-ssh").addEventListener("click", importHosts);
  if (desk && desk.addServer) {
    $("add-server").classList.remove("hidden");
    $("add-server").addEventListener("click", () => desk.addServer());
  }
  if (desk && desk.openSplit) {
    $("open-split").classList.remove("hidden");
    $("open-split").addEventListener("click", (ev) => { ev.preventDefault(); desk.openSplit(); });
  }

  // ---- 延迟 ---------------------------------------------------------------

  let pingSeq = 0;
  async function loadPing() {
    const seq = ++pingSeq;
    let p;
    try { p = await api("/api/admin/ping?range=" + pingRange); } catch (e) { fail(e); return; }
    if (seq !== pingSeq) return;
    const list = (p.servers || []).filter((s) => Array.isArray(s.t) && s.t.length);
    $("ping-empty").classList.toggle("hidden", list.length > 0);
    setHTML($("ping-rows"), list.map((s) => {
      const v = s.ms.filter((x) => x != null);
      const avg = v.length ? v.reduce((a, b) => a + b, 0) / v.length : null;
      const ms = (x) => (x == null ? "—" : fixed(x) + " ms");
      return "<tr><td>" + esc(s.name || s.alias) + "</td><td>" + ms(s.ms[s.ms.length - 1]) + "</td><td>" + ms(avg) +
        "</td><td>" + ms(v.length ? Math.min(...v) : null) + "</td><td>" + ms(v.length ? Math.max(...v) : null) + "</td></tr>";
    }).join(""));
    // One time axis for all servers: every time any of them was measured.
    const times = [...new Set(list.flatMap((s) => s.t))].sort((a, b) => a - b);
    const columns = list.map((s) => {
      const at = new Map(s.t.map((t, i) => [t, s.ms[i]]));
      return times.map((t) => (at.has(t) ? at.get(t) : null));
    });
    const el = $("ping-chart");
    if (!times.length) { charts.drop("ping"); el.innerHTML = '<p class="muted">这段时间还没有记录。</p>'; return; }
    charts.draw(el, "ping", [times, ...columns], list.map((s) => ({ label: s.name || s.alias })),
      // Servers are measured at different moments: each line spans the others' times.
      { height: 280, format: (v) => v.toFixed(0) + " ms", gaps: true });
  }
  $("ping-range").addEventListener("click", (ev) => {
    const b = ev.target.closest("button[data-range]");
    if (!b) return;
    pingRange = b.dataset.range;
    for (const x of $("ping-range").children) x.classList.toggle("on", x === b);
    loadPing();
  });

  // ---- 告警 ---------------------------------------------------------------

  const kinds = { offline: "离线", cpu: "CPU 使用率", mem: "内存使用率", disk: "磁盘使用率" };
  function ruleText(r) {
    if (r.kind === "offline") return "服务器离线";
    return (kinds[r.kind] || r.kind) + "超过 " + fixed(r.threshold, 0) + "%";
  }
  let lastAlerts = null;
  async function loadAlerts() {
    let a;
    try { a = await api("/api/admin/alerts"); } catch (e) { fail(e); return; }
    lastAlerts = a;
    const rules = a.rules || [], events = a.events || [];
    $("rule-empty").classList.toggle("hidden", rules.length > 0);
    setHTML($("rule-rows"), rules.map((r) => "<tr><td>" + esc(ruleText(r)) + "</td><td>" + esc(r.minutes) + ' 分钟</td><td><button type="button" class="small danger" data-rule="' + esc(r.id) + '">删除</button></td></tr>').join(""));
    $("event-empty").classList.toggle("hidden", events.length > 0);
    const names = new Map((overview ? overview.servers : []).map((s) => [s.alias, serverLabel(s)]));
    setHTML($("event-rows"), events.map((e) => "<tr><td>" + esc(names.get(e.alias) || e.alias) + "</td><td>" + esc(e.message) + "</td><td>" + when(e.started) + "</td><td>" +
      (e.ended ? when(e.ended) : '<span class="pill bad">进行中</span>') + "</td></tr>").join(""));
    notifyNew(events);
  }
  $("rule-rows").addEventListener("click", async (ev) => {
    const b = ev.target.closest("button[data-rule]");
    if (!b) return;
    b.disabled = true;
    try { await api("/api/admin/alerts/remove", { id: Number(b.dataset.rule) }); toast("已删除"); } catch (e) { fail(e); }
    loadAlerts();
  });
  function syncRuleForm() { $("rule-th-wrap").classList.toggle("hidden", $("rule-kind").value === "offline"); }
  $("rule-kind").addEventListener("change", syncRuleForm);
  $("rule-form").addEventListener("submit", async (ev) => {
    ev.preventDefault();
    const kind = $("rule-kind").value;
    const minutes = Number($("rule-min").value), threshold = Number($("rule-th").value);
    if (!Number.isInteger(minutes) || minutes < 1 || minutes > 1440) { $("rule-error").textContent = "持续时间要在 1 到 1440 分钟之间"; return; }
    if (kind !== "offline" && !(threshold >= 1 && threshold <= 100)) { $("rule-error").textContent = "阈值要在 1 到 100 之间"; return; }
    $("rule-error").textContent = "";
    const rule = { kind, minutes };
    if (kind !== "offline") rule.threshold = threshold;
    try { await api("/api/admin/alerts/add", rule); toast("已添加规则"); } catch (e) { $("rule-error").textContent = e instanceof loginNeeded ? "请重新登录" : e.message; }
    loadAlerts();
  });

  // Notifications while the page runs: every alert that opens after the page
  // first looked. The desktop shows them as system notifications.
  let seenEvent = null;
  function notifyNew(events) {
    const newest = events.reduce((m, e) => Math.max(m, e.id), 0);
    if (seenEvent === null) { seenEvent = newest; return; }
    const fresh = events.filter((e) => e.id > seenEvent).sort((a, b) => a.id - b.id);
    seenEvent = Math.max(seenEvent, newest);
    if (!fresh.length || !("Notification" in window) || Notification.permission !== "granted") return;
    const names = new Map((overview ? overview.servers : []).map((s) => [s.alias, serverLabel(s)]));
    for (const e of fresh.slice(-3)) {
      try { new Notification("Tolmbay 告警：" + (names.get(e.alias) || e.alias), { body: e.message, tag: "tolm-alert-" + e.id }); } catch (err) { /* not allowed here */ }
    }
  }
  function syncNotify() {
    const b = $("notify");
    if (!("Notification" in window)) { b.textContent = "这个浏览器不支持通知"; b.disabled = true; return; }
    const p = Notification.permission;
    b.textContent = p === "granted" ? "桌面通知已开启" : p === "denied" ? "通知被拒绝了" : "开启桌面通知";
    b.disabled = p !== "default";
  }
  $("notify").addEventListener("click", async () => {
    try { await Notification.requestPermission(); } catch (e) { /* old form, or refused */ }
    syncNotify();
  });

  // ---- 终端 ---------------------------------------------------------------

  const term = {
    xt: null, fitter: null, ws: null, alias: "",
    colors() {
      return { background: cssVar("--term-bg"), foreground: cssVar("--term-fg"), cursor: cssVar("--accent"), selectionBackground: cssVar("--accent") + "55" };
    },
    theme() { if (this.xt) this.xt.options.theme = this.colors(); },
    fit() {
      if (!this.fitter || $("view-console").classList.contains("hidden")) return;
      try { this.fitter.fit(); } catch (e) { /* not laid out yet */ }
    },
    pick(alias) { this.alias = alias; this.fill(); },
    fill() {
      const list = (overview ? overview.servers : []).filter((s) => !s.self);
      const sel = $("con-server");
      const want = this.alias || sel.value;
      setHTML(sel, list.length ? list.map((s) => '<option value="' + esc(s.alias) + '">' + esc(serverLabel(s) + (s.name && s.name !== s.alias ? "（" + s.alias + "）" : "")) + "</option>").join("") : '<option value="">还没有服务器</option>');
      if (want && list.some((s) => s.alias === want)) sel.value = want;
      $("con-open").disabled = !list.length || !!this.ws;
    },
    state(text) { $("con-state").textContent = text; },
    open() {
      const alias = $("con-server").value;
      if (!alias || this.ws) return;
      if (!window.Terminal) { this.state("终端组件没有加载"); return; }
      if (!this.xt) {
        this.xt = new Terminal({ cursorBlink: true, fontFamily: 'ui-monospace, "DejaVu Sans Mono", "Noto Sans Mono CJK SC", monospace', fontSize: 14, theme: this.colors(), scrollback: 5000 });
        this.fitter = new FitAddon.FitAddon();
        this.xt.loadAddon(this.fitter);
        this.xt.open($("con-term"));
        this.xt.onData((d) => this.send(new TextEncoder().encode(d)));
        this.xt.onBinary((d) => this.send(Uint8Array.from(d, (c) => c.charCodeAt(0))));
        this.xt.onResize(({ cols, rows }) => this.size(cols, rows));
      }
      this.xt.reset();
      this.fit();
      this.alias = alias;
      const url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/api/admin/console?alias=" + encodeURIComponent(alias);
      const ws = new WebSocket(url);
      ws.binaryType = "arraybuffer";
      this.ws = ws;
      let opened = false;
      this.state("正在连接 " + alias + " …");
      $("con-open").disabled = true;
      $("con-close").disabled = false;
      ws.onopen = () => {
        opened = true;
        this.state("已连接 " + alias);
        this.size(this.xt.cols, this.xt.rows);
        this.xt.focus();
      };
      ws.onmessage = (ev) => { if (ev.data instanceof ArrayBuffer) this.xt.write(new Uint8Array(ev.data)); };
      ws.onclose = () => {
        if (this.ws !== ws) return;
        this.ws = null;
        this.state(opened ? "连接已结束" : "没有连上：请确认已经登录，并且这台服务器还在面板里");
        if (opened) this.xt.write("\r\n\x1b[2m[连接已结束]\x1b[0m\r\n");
        $("con-close").disabled = true;
        this.fill();
      };
    },
    send(data) { if (this.ws && this.ws.readyState === WebSocket.OPEN) this.ws.send(data); },
    size(cols, rows) { if (this.ws && this.ws.readyState === WebSocket.OPEN) this.ws.send(JSON.stringify({ cols, rows })); },
    close() { if (this.ws) this.ws.close(1000); },
  };
  $("con-open").addEventListener("click", () => term.open());
  $("con-close").addEventListener("click", () => term.close());
  $("con-server").addEventListener("change", () => { term.alias = $("con-server").value; });
  // Closing the page ends the terminal at once, not when the socket times out.
  window.addEventListener("pagehide", () => term.close());

  // ---- 设置 ---------------------------------------------------------------

  async function loadSettings() {
    let s;
    try { s = await api("/api/admin/settings"); } catch (e) { fail(e); return; }
    if (document.activeElement !== $("set-interval")) $("set-interval").value = s.interval;
    if (document.activeElement !== $("set-retention")) $("set-retention").value = s.retention_days;
    $("site-name").textContent = s.site_name || "Tolmbay";
    $("pass-note").textContent = s.password_set ? "已经设置了管理密码。改了以后，用密码登录时要用新密码；桌面程序不受影响。" : "还没有管理密码：现在只能从桌面程序打开面板。设置以后也可以用浏览器登录。";
    // A browser that never chose a theme takes the panel's.
    if (!localStorage.getItem("tolm_theme") && (s.theme === "dark" || s.theme === "light")) setTheme(s.theme, false);
    for (const b of $("set-theme").querySelectorAll("button")) b.classList.toggle("on", b.dataset.theme === theme);
  }
  $("set-form").addEventListener("submit", async (ev) => {
    ev.preventDefault();
    const interval = Number($("set-interval").value), retention = Number($("set-retention").value);
    if (!Number.isInteger(interval) || interval < 2 || interval > 3600) { $("set-error").textContent = "采集间隔要在 2 到 3600 秒之间"; return; }
    if (!Number.isInteger(retention) || retention < 1 || retention > 365) { $("set-error").textContent = "保留天数要在 1 到 365 之间"; return; }
    $("set-error").textContent = "";
    try {
      await api("/api/admin/settings/save", { interval, retention_days: retention });
      toast("设置已保存");
      restartTimer(interval);
    } catch (e) { $("set-error").textContent = e instanceof loginNeeded ? "请重新登录" : e.message; }
    loadSettings();
  });
  $("pass-form").addEventListener("submit", async (ev) => {
    ev.preventDefault();
    const a = $("pass-new").value, b = $("pass-again").value;
    if (a.length < 8) { $("pass-error").textContent = "密码至少 8 个字符"; return; }
    if (a !== b) { $("pass-error").textContent = "两次输入的密码不一样"; return; }
    $("pass-error").textContent = "";
    try {
      await api("/api/admin/password", { password: a });
      $("pass-new").value = $("pass-again").value = "";
      toast("管理密码已修改");
    } catch (e) { $("pass-error").textContent = e instanceof loginNeeded ? "请重新登录" : e.message; }
    loadSettings();
  });

  // ---- Login --------------------------------------------------------------

  let loggedOut = false;
  function showLogin() {
    loggedOut = true;
    $("login").classList.remove("hidden");
    for (const s of document.querySelectorAll("section.view")) s.classList.add("hidden");
  }
  $("login-form").addEventListener("submit", async (ev) => {
    ev.preventDefault();
    const r = await fetch("/api/auth/login", {
      method: "POST", credentials: "same-origin",
      headers: { "Content-Type": "application/json" }, body: JSON.stringify({ password: $("password").value }),
    }).catch(() => null);
    $("password").value = "";
    if (!r || !r.ok) {
      // Too many wrong tries: the panel says how long to wait.
      const said = r && r.status === 429 ? (await r.json().catch(() => ({}))).error : "";
      $("login-error").textContent = !r ? "连不上面板，请稍后再试" : said || "密码不正确";
      return;
    }
    $("login-error").textContent = "";
    loggedOut = false;
    $("login").classList.add("hidden");
    route();
  });

  function fail(e) {
    if (e instanceof loginNeeded) { showLogin(); return; }
    toast(e && e.message ? e.message : String(e), true);
  }

  // ---- Routing and refresh ------------------------------------------------

  function viewFromAddress() {
    if (!location.pathname.startsWith("/admin")) return "overview";
    const v = location.hash.slice(1);
    return views.includes(v) ? v : "overview";
  }
  function show(view) {
    current = view;
    if (loggedOut) return;
    for (const v of views) $("view-" + v).classList.toggle("hidden", v !== view);
    for (const a of $("nav").querySelectorAll("a[data-view]")) a.classList.toggle("on", a.dataset.view === view);
    if (view === "overview") renderOverview();
    if (view === "servers") { renderServers(); if (detail) loadDetail(); }
    if (view === "console") { term.fill(); term.fit(); }
    if (view === "ping") loadPing();
    if (view === "alerts") { syncRuleForm(); syncNotify(); loadAlerts(); }
    if (view === "settings") loadSettings();
  }
  function route() { show(viewFromAddress()); refresh(); }
  window.addEventListener("hashchange", () => show(viewFromAddress()));

  let refreshing = null;
  async function refresh(retried) {
    if (refreshing) return refreshing;
    refreshing = (async () => {
      try {
        overview = await api("/api/admin/overview");
        if (loggedOut) { loggedOut = false; $("login").classList.add("hidden"); show(current); }
      } catch (e) {
        if (e instanceof loginNeeded && !retried && (await desktopLogin())) { refreshing = null; return refresh(true); }
        fail(e);
        return;
      } finally { refreshing = null; }
      if (current === "overview") renderOverview();
      if (current === "servers") renderServers();
      if (current === "console") term.fill();
      document.body.dataset.ready = "1";
    })();
    return refreshing;
  }

  // Between readings the views that show history reload it less often.
  let timer = 0, ticks = 0;
  function restartTimer(seconds) {
    clearInterval(timer);
    const every = Math.min(60, Math.max(2, seconds || 10)) * 1000;
    timer = setInterval(() => {
      if (document.hidden || loggedOut) return;
      ticks++;
      refresh();
      // Alerts are watched in every view, for the notifications.
      loadAlertsQuietly();
      if (current === "ping" && ticks % 3 === 0) loadPing();
      if (current === "servers" && detail && ticks % 3 === 0) loadDetail();
    }, every);
  }
  async function loadAlertsQuietly() {
    if (current === "alerts") return loadAlerts();
    try {
      if (seenEvent === null) notifyNew((await api("/api/admin/alerts")).events || []);
      else notifyNew((await api("/api/admin/alerts/new?after=" + seenEvent)).events || []);
    } catch (e) { /* shown when the view opens */ }
  }

  // In the desktop's frameless window the header carries the window's
  // buttons and moves the window.
  if (window.tolmWin) {
    const header = document.querySelector("header");
    window.tolmWin.mount(header);
    window.tolmWin.dragArea(header);
  }

  fetch("/api/public/info").then((r) => r.json()).then((info) => {
    const name = info.site_name || "Tolmbay";
    $("site").textContent = name;
    $("site-name").textContent = name;
    document.title = name;
    if (!info.password_login) $("login-note").textContent = "这个面板没有设置管理密码，请从桌面程序打开。";
  }).catch(() => {});

  setTheme(theme, false);
  route();
  refresh().then(() => {
    restartTimer(overview && overview.interval);
    loadAlertsQuietly();
  });
})();
