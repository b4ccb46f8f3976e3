// A stand-in for Claude Desktop's Code window, shown by Chromium so that the real accessibility
// backend has a Chromium tree to read and drive. The initial state comes from the page address:
// standin.html?state=<URL-encoded JSON>. Fields (all optional):
//   tasks: [{title, running, messages: [text...], session}], current: index of the open task,
//   usage: the usage line, model, effort, models, moreModels, efforts,
//   draft: text already in the prompt field, filler: number of extra transcript lines (for a
//   large window), openDelayMs / stopDelayMs / sendDelayMs: how long the window takes to react.
"use strict";

const params = new URLSearchParams(location.search);
const given = params.has("state") ? JSON.parse(params.get("state")) : {};
const state = Object.assign(
  {
    tasks: [
      { title: "작업 A", running: true, messages: ["Fix the build", "Working on it"] },
      { title: "작업 B", running: false, messages: ["Write tests"] },
    ],
    current: 0,
    usage: "Usage: 25% of 5-hour limit, Resets at 7:00 AM",
    model: "Opus 4.1",
    effort: "High",
    models: ["Opus 4.1", "Sonnet 4.5"],
    moreModels: ["Claude Haiku 4.5 (new)"],
    efforts: ["Low", "Medium", "High", "Max"],
    draft: "",
    filler: 0,
    openDelayMs: 150,
    stopDelayMs: 300,
    sendDelayMs: 100,
  },
  given,
);
state.tasks.forEach((t, i) => {
  t.messages = t.messages || [];
  t.session = t.session || "session-" + (i + 1);
});
let menu = null; // null | {kind: "task", index} | {kind: "model", level: "main"|"more"|"effort"}
let opening = null; // index of the task being opened

const el = (tag, attrs, ...children) => {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === "onclick") node.addEventListener("click", v);
    else node.setAttribute(k, v);
  }
  for (const c of children) node.append(c);
  return node;
};
const later = (ms, fn) => setTimeout(() => { fn(); render(); }, ms);

function currentTask() {
  return state.current == null ? null : state.tasks[state.current];
}

function openTask(index) {
  menu = null;
  if (index === state.current) return;
  opening = index;
  later(state.openDelayMs, () => {
    state.current = index;
    opening = null;
    document.querySelector("textarea")?.remove();  // a new task starts with an empty field
    state.draft = "";
  });
}

function stopCurrent() {
  const task = currentTask();
  later(state.stopDelayMs, () => { if (task) task.running = false; });
}

function send() {
  const area = document.getElementById("prompt");
  const text = area.value.trim();
  const task = currentTask();
  if (!text || !task || task.running) return;
  area.value = "";
  state.draft = "";
  task.messages.push(text);
  later(state.sendDelayMs, () => { task.running = true; });
}

function chooseModel(name) {
  state.model = name;
  menu = null;
}

function chooseEffort(name) {
  state.effort = name;
  menu = null;
}

function menuItem(label, onclick, role = "menuitem") {
  return el("div", { role, tabindex: "-1", onclick }, label);
}

function renderSidebar() {
  const nav = document.getElementById("sidebar");
  nav.replaceChildren();
  state.tasks.forEach((task, i) => {
    const parts = [task.title];
    if (task.running && i !== state.current) parts.push(el("span", {}, " Running"));
    const row = el("div", { class: "row" },
      el("button", { class: "task", onclick: () => { openTask(i); render(); } }, ...parts),
      el("button", {
        "aria-label": "More options for " + task.title, "aria-haspopup": "menu",
        onclick: () => { menu = { kind: "task", index: i }; render(); },
      }, "⋯"));
    nav.append(row);
    if (menu && menu.kind === "task" && menu.index === i) {
      nav.append(el("div", { role: "menu", "aria-label": "Task options" },
        menuItem("Rename", () => { menu = null; render(); }),
        menuItem("Archive", () => { menu = null; render(); })));
    }
  });
  nav.append(el("button", { onclick: () => {} }, "New"));
}

function renderModelMenu() {
  if (!menu || menu.kind !== "model") return null;
  if (menu.level === "effort") {
    return el("div", { role: "menu", "aria-label": "Effort" },
      ...state.efforts.map((e) => menuItem(e, () => { chooseEffort(e); render(); },
                                           "menuitemradio")));
  }
  const names = menu.level === "more" ? state.moreModels : state.models;
  const items = names.map((m) => menuItem(m, () => { chooseModel(m); render(); }, "menuitemradio"));
  if (menu.level === "main") {
    if (state.moreModels.length)
      items.push(menuItem("More models", () => { menu = { kind: "model", level: "more" }; render(); }));
    if (state.efforts.length)
      items.push(menuItem("Effort", () => { menu = { kind: "model", level: "effort" }; render(); }));
  }
  return el("div", { role: "menu", "aria-label": "Models" }, ...items);
}

function render() {
  const task = currentTask();
  location.hash = task ? "/epitaxy/" + task.session : "";
  renderSidebar();
  const main = document.getElementById("main");
  // Keep the prompt field (and what the user typed) across renders.
  const area = document.getElementById("prompt") ||
    el("textarea", { id: "prompt", "aria-label": "Prompt" });
  if (state.draft && !area.value) area.value = state.draft;
  main.replaceChildren();
  if (!task) return;
  main.append(el("button", { "aria-label": task.title + ", rename session" }, task.title));
  const log = el("div", { role: "log", "aria-label": "Chat messages" });
  task.messages.forEach((m, i) => {
    log.append(el("p", {}, m));
    log.append(el("p", {}, i + 1 === task.messages.length ? "Just now" : "5 minutes ago"));
  });
  for (let i = 0; i < state.filler; ++i) log.append(el("p", {}, "Line " + (i + 1) + " of output"));
  if (task.running) log.append(el("p", {}, "Claude is responding"));
  main.append(log);
  main.append(el("button", {
    "aria-label": "Model: " + state.model + " · " + state.effort, "aria-haspopup": "menu",
    onclick: () => { menu = menu ? null : { kind: "model", level: "main" }; render(); },
  }, state.model));
  const modelMenu = renderModelMenu();
  if (modelMenu) main.append(modelMenu);
  if (task.running) main.append(el("button", { onclick: () => { stopCurrent(); render(); } }, "Stop"));
  main.append(area);
  main.append(el("button", { onclick: () => { send(); render(); } }, "Send"));
  main.append(el("div", { role: "status", "aria-label": state.usage }, state.usage));
}

document.addEventListener("keydown", (event) => {
  if (event.key !== "Escape" || !menu) return;
  if (menu.kind === "model" && menu.level !== "main") menu = { kind: "model", level: "main" };
  else menu = null;
  render();
});

render();
