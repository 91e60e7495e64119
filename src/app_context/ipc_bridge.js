(function () {
  "use strict";
  if (window.__PALLACOR__) return;
  var post = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  var nextId = 1;
  var pending = new Map();
  var handlers = new Map();
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (!post) { reject("ipc unavailable"); return; }
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      post.postMessage(JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args }));
    });
  }
  function listen(event, handler) {
    return invoke("plugin:event|listen", { event: String(event) }).then(function () {
      var list = handlers.get(event) || [];
      list.push(handler);
      handlers.set(event, list);
      return function unlisten() {
        var l = handlers.get(event) || [];
        var i = l.indexOf(handler);
        if (i >= 0) l.splice(i, 1);
        if (l.length === 0) {
          handlers.delete(event);
          return invoke("plugin:event|unlisten", { event: String(event) });
        }
        return Promise.resolve();
      };
    });
  }
  Object.defineProperty(window, "__PALLACOR_IPC__", {
    value: Object.freeze({
      reply: function (id, ok, payload) {
        var p = pending.get(id);
        if (!p) return;
        pending.delete(id);
        (ok ? p.resolve : p.reject)(payload);
      },
      emit: function (event, payload) {
        (handlers.get(event) || []).slice().forEach(function (h) {
          try { h({ event: event, payload: payload }); } catch (e) { console.error(e); }
        });
      },
    }),
  });
  Object.defineProperty(window, "__PALLACOR__", { value: Object.freeze({ invoke: invoke, listen: listen }) });
})();
