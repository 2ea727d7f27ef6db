// Window controls for the frameless window: minimise, maximise and close
// buttons, drag areas and resize strips. Runs at the start of every top-level
// document, before the document's own scripts.
(function () {
  "use strict";
  if (window.top !== window) return;

  var names = ["tolmWinMin", "tolmWinMax", "tolmWinClose", "tolmWinDrag", "tolmWinResize"];
  var bound = {};
  var missing = false;
  names.forEach(function (n) {
    bound[n] = window[n];
    if (typeof bound[n] !== "function") missing = true;
    try {
      delete window[n];
    } catch (e) {}
  });
  if (missing) return;

  // Window actions never fail in a way a page could act on.
  function call(name, arg) {
    var p = arg === undefined ? bound[name]() : bound[name](arg);
    if (p && typeof p.catch === "function") p.catch(function () {});
  }

  var maximised = false;
  var maxButtons = [];
  var svgNS = "http://www.w3.org/2000/svg";
  var icons = {
    min: [["path", { d: "M2.5 7h9" }]],
    max: [["rect", { x: "2.5", y: "2.5", width: "9", height: "9", rx: "1.5" }]],
    restore: [
      ["path", { d: "M5 2.5h5A1.5 1.5 0 0 1 11.5 4v5" }],
      ["rect", { x: "2.5", y: "5", width: "6.5", height: "6.5", rx: "1.2" }],
    ],
    close: [["path", { d: "M3 3l8 8M11 3l-8 8" }]],
  };

  function icon(kind) {
    var svg = document.createElementNS(svgNS, "svg");
    svg.setAttribute("width", "14");
    svg.setAttribute("height", "14");
    svg.setAttribute("viewBox", "0 0 14 14");
    svg.setAttribute("aria-hidden", "true");
    icons[kind].forEach(function (part) {
      var el = document.createElementNS(svgNS, part[0]);
      for (var k in part[1]) el.setAttribute(k, part[1][k]);
      svg.appendChild(el);
    });
    return svg;
  }

  function drawMax(btn) {
    var tip = maximised ? "还原" : "最大化";
    btn.replaceChildren(icon(maximised ? "restore" : "max"));
    btn.title = tip;
    btn.setAttribute("aria-label", tip);
  }

  function button(cls, tip, kind, action) {
    var b = document.createElement("button");
    b.type = "button";
    b.className = "tolm-wb " + cls;
    b.title = tip;
    b.setAttribute("aria-label", tip);
    b.appendChild(icon(kind));
    b.addEventListener("click", function (e) {
      e.preventDefault();
      call(action);
    });
    return b;
  }

  var css =
    ".tolm-wc{display:inline-flex;align-items:center;gap:2px;flex:none;-webkit-app-region:no-drag}" +
    ".tolm-wc.tolm-inline{margin-left:10px;padding-left:10px;border-left:1px solid rgba(128,128,128,.28)}" +
    ".tolm-wb{all:unset;box-sizing:border-box;display:inline-flex;align-items:center;justify-content:center;" +
    "width:34px;height:30px;border-radius:7px;color:inherit;opacity:.82;cursor:default;" +
    "transition:background-color .12s,color .12s,opacity .12s}" +
    ".tolm-wb svg{display:block;fill:none;stroke:currentColor;stroke-width:1.15;stroke-linecap:round;stroke-linejoin:round}" +
    ".tolm-wb:hover{opacity:1;background:rgba(128,128,128,.2)}" +
    ".tolm-wb:active{background:rgba(128,128,128,.3)}" +
    ".tolm-wb:focus-visible{opacity:1;outline:2px solid rgba(99,102,241,.7);outline-offset:-2px}" +
    ".tolm-wb.tolm-close:hover,.tolm-wb.tolm-close:active{background:#e5484d;color:#fff}" +
    ".tolm-fixed{position:fixed;top:14px;right:14px;height:68px;display:flex;align-items:center;z-index:2147483000}" +
    "@media (max-width:1790px){html.tolm-fc .app-header{padding-right:150px}}" +
    "html.tolm-max .app-header{padding-top:8px}" +
    ".tolm-rz{position:fixed;z-index:2147483646;background:transparent}" +
    "html.tolm-max .tolm-rz{display:none}";

  function addStyle() {
    if (document.getElementById("tolm-wc-style")) return;
    var s = document.createElement("style");
    s.id = "tolm-wc-style";
    s.textContent = css;
    (document.head || document.documentElement).appendChild(s);
  }

  function mount(box, opt) {
    opt = opt || {};
    addStyle();
    var g = document.createElement("div");
    g.className = "tolm-wc" + (opt.inline === false ? "" : " tolm-inline");
    var maxBtn = button("tolm-max-btn", "最大化", "max", "tolmWinMax");
    drawMax(maxBtn);
    g.appendChild(button("tolm-min", "最小化", "min", "tolmWinMin"));
    g.appendChild(maxBtn);
    g.appendChild(button("tolm-close", "关闭", "close", "tolmWinClose"));
    box.appendChild(g);
    maxButtons.push(maxBtn);
    if (!opt.fallback) window.__tolmChrome = true;
    return g;
  }

  function mountFixed(opt) {
    opt = opt || {};
    var box = document.createElement("div");
    box.className = "tolm-fixed";
    box.setAttribute("data-nodrag", "");
    (document.body || document.documentElement).appendChild(box);
    if (opt.reserve) document.documentElement.classList.add("tolm-fc");
    return mount(box, { inline: false, fallback: opt.fallback });
  }

  var noDrag = "a,button,input,select,textarea,label,summary,.switch,.dropdown,[data-nodrag]";

  function dragArea(el, opt) {
    opt = opt || {};
    function allowed(e) {
      if (e.button !== 0) return false;
      if (opt.maxY != null && e.clientY > opt.maxY) return false;
      var t = e.target;
      if (t && t.nodeType !== 1) t = t.parentElement;
      return !(t && t.closest && t.closest(noDrag));
    }
    el.addEventListener("mousedown", function (e) {
      if (allowed(e)) call("tolmWinDrag");
    });
    el.addEventListener("dblclick", function (e) {
      if (allowed(e)) call("tolmWinMax");
    });
  }

  window.tolmWin = {
    min: function () {
      call("tolmWinMin");
    },
    max: function () {
      call("tolmWinMax");
    },
    close: function () {
      call("tolmWinClose");
    },
    drag: function () {
      call("tolmWinDrag");
    },
    isMax: function () {
      return maximised;
    },
    mount: mount,
    mountFixed: mountFixed,
    dragArea: dragArea,
  };

  window.__tolmMaxChanged = function (state) {
    maximised = !!state;
    document.documentElement.classList.toggle("tolm-max", maximised);
    maxButtons.forEach(drawMax);
  };

  // Fade in every document, so a page does not pop up over the previous one.
  function addFade() {
    var s = document.createElement("style");
    s.textContent =
      "@keyframes tolm-in{from{opacity:0}to{opacity:1}}html{animation:tolm-in .32s ease-out}";
    document.documentElement.appendChild(s);
  }
  if (document.documentElement) {
    addFade();
  } else {
    new MutationObserver(function (list, obs) {
      if (!document.documentElement) return;
      obs.disconnect();
      addFade();
    }).observe(document, { childList: true });
  }

  var strips = [
    ["n", "top:0;left:10px;right:10px;height:4px", "ns-resize"],
    ["s", "bottom:0;left:10px;right:10px;height:4px", "ns-resize"],
    ["w", "left:0;top:10px;bottom:10px;width:4px", "ew-resize"],
    ["e", "right:0;top:10px;bottom:10px;width:4px", "ew-resize"],
    ["nw", "top:0;left:0;width:10px;height:10px", "nwse-resize"],
    ["ne", "top:0;right:0;width:10px;height:10px", "nesw-resize"],
    ["sw", "bottom:0;left:0;width:10px;height:10px", "nesw-resize"],
    ["se", "bottom:0;right:0;width:10px;height:10px", "nwse-resize"],
  ];

  function ready() {
    addStyle();
    strips.forEach(function (s) {
      var d = document.createElement("div");
      d.className = "tolm-rz";
      d.setAttribute("data-edge", s[0]);
      d.setAttribute("data-nodrag", "");
      d.style.cssText = s[1] + ";cursor:" + s[2];
      d.addEventListener("mousedown", function (e) {
        if (e.button !== 0) return;
        e.preventDefault();
        call("tolmWinResize", s[0]);
      });
      (document.body || document.documentElement).appendChild(d);
    });
    setTimeout(function () {
      if (window.__tolmChrome) return;
      mountFixed({ fallback: true });
      dragArea(document.documentElement, { maxY: 40 });
    }, 1500);
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", ready, { once: true });
  } else {
    ready();
  }
})();
