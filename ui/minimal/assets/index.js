// A minimal page that shows the command bridge works; the real interface replaces it.
const ipc = window.__PALLACOR__;
const show = (id, text) => { document.getElementById(id).textContent = text; };
ipc.invoke("get_locale").then((v) => show("locale", String(v)), (e) => show("locale", "error: " + e));
ipc.invoke("plugin:window|set_size", { width: 10, height: 10 }).then(
  () => show("refused", "allowed (wrong)"), (e) => show("refused", String(e)));
ipc.invoke("no_such_command").then(() => show("unknown", "answered (wrong)"), (e) => show("unknown", String(e)));
document.getElementById("close").addEventListener("click", () => ipc.invoke("plugin:window|close"));
document.getElementById("min").addEventListener("click", () => ipc.invoke("plugin:window|minimize"));
document.getElementById("drag").addEventListener("mousedown", (ev) => {
  if (ev.target.id === "drag" && ev.button === 0) ipc.invoke("plugin:window|start_dragging");
});
