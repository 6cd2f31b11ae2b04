/*
 * Supplies the browser page of the serve mode as one constant text, whose script does its work in
 * the browser. Each message of the event stream is parsed as JSON and given to add, which lets
 * track update the notification box first and then appends a timeline row, dropping the oldest
 * rows beyond 2000. Buttons that control the host go through run, which posts its steps one at a
 * time and stops at the first answer that is not a success, leaving earlier steps in effect.
 * Switching maintenance on therefore sets the duration, then the enabled flag, and only then sends
 * the resource event.
 */
#include "tools/gux-host/serve_page.h"

namespace Brox::GuxHost {

namespace {

// One page, no build step and nothing fetched from elsewhere: plain HTML, CSS and JavaScript.
// It reads the event stream (/_host/events), keeps the current shutdown notification from the
// resource's change events, and sends host controls (POST /_host/KIND) and endpoint calls.
constexpr const char* kPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>gux-host serve</title>
<link rel="icon" href="data:,">
<style>
  body { font: 14px/1.4 system-ui, sans-serif; margin: 0; color: #1d232a; background: #f4f6f8; }
  header { background: #23303d; color: #fff; padding: 10px 16px; display: flex; gap: 16px;
           align-items: baseline; }
  header h1 { font-size: 17px; margin: 0; }
  #connection { margin-left: auto; font-size: 12px; }
  main { display: grid; grid-template-columns: minmax(320px, 420px) 1fr; gap: 16px; padding: 16px; }
  section { background: #fff; border: 1px solid #d5dbe1; border-radius: 6px; padding: 12px 14px; }
  h2 { font-size: 15px; margin: 0 0 8px; }
  #notification { font-size: 18px; }
  #notification.active { color: #a01818; }
  #countdown { font-size: 34px; font-weight: 700; font-variant-numeric: tabular-nums; }
  label { display: block; margin: 6px 0 2px; font-size: 12px; color: #4b5763; }
  input, select, textarea { width: 100%; box-sizing: border-box; font: 13px ui-monospace, monospace; }
  textarea { min-height: 64px; }
  button { margin: 8px 6px 0 0; padding: 5px 10px; cursor: pointer; }
  pre { background: #f0f2f4; padding: 6px; overflow: auto; max-height: 180px; margin: 6px 0 0;
        font-size: 12px; white-space: pre-wrap; }
  #timeline { font: 12px ui-monospace, monospace; height: 70vh; overflow: auto; }
  #timeline div { white-space: pre-wrap; border-bottom: 1px solid #eef0f2; padding: 1px 0; }
  #timeline .t { color: #6b7785; display: inline-block; width: 72px; text-align: right;
                 margin-right: 8px; }
  #timeline .k { display: inline-block; width: 84px; font-weight: 600; }
  #timeline .log { color: #205c9c; } #timeline .event { color: #7a3e9d; }
  #timeline .request { color: #2f6b2f; } #timeline .FAILED, #timeline .violation { color: #b00; }
</style>
</head>
<body>
<header><h1>gux-host serve</h1><span id="plugin"></span><span id="connection">connecting</span></header>
<main>
<div>
  <section>
    <h2>Shutdown notification</h2>
    <div id="notification">No shutdown notification</div>
    <div><span id="countdown"></span></div>
    <div id="reason"></div>
  </section>
  <section>
    <h2>Platform maintenance</h2>
    <label for="duration">Duration in seconds</label>
    <input id="duration" type="number" min="0" value="90">
    <button id="maintenance-on">Switch maintenance on</button>
    <button id="maintenance-off">Switch it off</button>
    <label for="ban-reason">Forced-shutdown message: reason and text</label>
    <input id="ban-reason" value="USER_BANNED">
    <input id="ban-info" value="Your account has been banned.">
    <button id="send-ban">Send the message</button>
  </section>
  <section>
    <h2>Host control</h2>
    <label for="control-kind">Kind</label>
    <select id="control-kind">
      <option>set</option><option>remove</option><option>resource-event</option>
      <option>lcds</option><option>service-proxy</option><option>event</option>
    </select>
    <label for="control-step">Step (JSON, as in a scenario file)</label>
    <textarea id="control-step">{"set": "/gux-platform-config/v1/namespaces/PlatformShutdown/Duration", "value": 30}</textarea>
    <button id="control-send">Send</button>
    <button id="shutdown">Shut the plugin down</button>
  </section>
  <section>
    <h2>Call an endpoint</h2>
    <label for="call-method">Method and path</label>
    <div style="display:flex;gap:6px"><select id="call-method" style="width:90px">
      <option>GET</option><option>POST</option><option>PUT</option><option>PATCH</option>
      <option>DELETE</option></select>
      <input id="call-path" value="/gux-shutdown/v1/notification"></div>
    <label for="call-type">Body and its content type</label>
    <select id="call-type"><option>application/json</option><option>application/x-yaml</option></select>
    <textarea id="call-body" placeholder="no body"></textarea>
    <button id="call-send">Call</button>
  </section>
  <section>
    <h2>Answer</h2>
    <pre id="answer">(nothing sent yet)</pre>
  </section>
</div>
<section>
  <h2>Timeline <a href="/openapi.json" style="font-size:12px;font-weight:400">openapi.json</a></h2>
  <div id="timeline"></div>
</section>
</main>
<script>
"use strict";
const NOTIFICATION = "/gux-shutdown/v1/notification";
const ENABLED = "/gux-platform-config/v1/namespaces/PlatformShutdown/Enabled";
const DURATION = "/gux-platform-config/v1/namespaces/PlatformShutdown/Duration";
const LCDS_CLASS = "com.broxgames.platform.messaging.ForcedClientShutdown";
const MAX_ROWS = 2000;
const $ = (id) => document.getElementById(id);

function show(text) { $("answer").textContent = text; }

function describe(r) {
  switch (r.type) {
    case "log": return r.level + "  " + r.text;
    case "event": return r.name + " " + JSON.stringify(r.payload);
    case "request": return r.method + " " + r.path + " -> " + r.status + (r.error ? " " + r.error : "");
    case "call": return r.method + " " + r.path + " -> " + r.status + " " +
                        (r.failed ? r.error : JSON.stringify(r.value));
    case "deliver": return r.name + " " + JSON.stringify(r.payload) + " (" + r.callbacks + ")";
    case "schedule": return r.label + " in " + r.delay + " s";
    case "subscribe": case "unsubscribe": return r.name;
    default: {
      const rest = Object.assign({}, r);
      delete rest.type; delete rest.time;
      return JSON.stringify(rest);
    }
  }
}

function track(r) {
  if (r.type === "start" && r.plugin) $("plugin").textContent = r.plugin;
  if (r.type !== "event" || r.name !== "OnJsonApiEvent" || !r.payload ||
      r.payload.uri !== NOTIFICATION) return;
  const box = $("notification");
  if (r.payload.eventType === "Delete" || !r.payload.data) {
    box.textContent = "No shutdown notification";
    box.className = "";
    $("countdown").textContent = "";
    $("reason").textContent = "";
    return;
  }
  const data = r.payload.data;
  box.textContent = "Shutdown in";
  box.className = "active";
  $("countdown").textContent = String(Math.max(0, Math.round(Number(data.countdown)))) + " s";
  $("reason").textContent = data.reason + (data.additionalInfo ? ": " + data.additionalInfo : "");
}

function add(r) {
  track(r);
  const row = document.createElement("div");
  const time = document.createElement("span");
  time.className = "t";
  time.textContent = Number(r.time).toFixed(3);
  const kind = document.createElement("span");
  kind.className = "k " + r.type;
  kind.textContent = r.type;
  row.append(time, kind, document.createTextNode(describe(r)));
  const box = $("timeline");
  const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
  box.append(row);
  while (box.childElementCount > MAX_ROWS) box.firstElementChild.remove();
  if (atEnd) box.scrollTop = box.scrollHeight;
}

function connect() {
  const source = new EventSource("/_host/events");
  source.onopen = () => { $("connection").textContent = "live"; };
  source.onerror = () => { $("connection").textContent = "reconnecting"; };
  source.onmessage = (message) => {
    try { add(JSON.parse(message.data)); } catch (error) { console.error(error); }
  };
}

async function post(path, body) {
  const response = await fetch(path, {
    method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify(body)});
  const text = await response.text();
  show(response.status + " " + path + "\n" + text);
  if (!response.ok) throw new Error(text);
  return JSON.parse(text);
}

async function run(steps) {
  try {
    for (const [kind, step] of steps) await post("/_host/" + kind, step);
  } catch (error) { console.error(error); }
}

$("maintenance-on").onclick = () => run([
  ["set", {"set": DURATION, "value": Number($("duration").value)}],
  ["set", {"set": ENABLED, "value": true}],
  ["resource-event", {"resource-event": ENABLED, "type": "Update", "data": true}]]);
$("maintenance-off").onclick = () => run([
  ["set", {"set": ENABLED, "value": false}],
  ["resource-event", {"resource-event": ENABLED, "type": "Update", "data": false}]]);
$("send-ban").onclick = () => run([["lcds", {"lcds": LCDS_CLASS,
  "body": {"reason": $("ban-reason").value, "additionalInfo": $("ban-info").value}}]]);
$("control-send").onclick = () => {
  let step;
  try { step = JSON.parse($("control-step").value); }
  catch (error) { show("The step is not JSON: " + error.message); return; }
  run([[$("control-kind").value, step]]);
};
$("shutdown").onclick = () => run([["shutdown", {}]]);
$("call-send").onclick = async () => {
  const method = $("call-method").value, path = $("call-path").value, body = $("call-body").value;
  const init = {method: method, headers: {}};
  if (body !== "") { init.body = body; init.headers["Content-Type"] = $("call-type").value; }
  try {
    const response = await fetch(path, init);
    show(response.status + " " + method + " " + path + "\n" + await response.text());
  } catch (error) { show(String(error)); }
};
connect();
</script>
</body>
</html>
)html";

}  // namespace

// Hands out a pointer to a string literal, which lives as long as the program, so the caller must
// neither free it nor write to it, and concurrent calls share no changing state. Nothing is filled
// in per request: the script uses paths without a host or port, so the browser resolves them
// against the address that served the page, and the plugin's name arrives later in a "start"
// record. The kinds offered in the page's list are the same six as ServeHost::kControlKinds, and
// the chosen one becomes the last part of the POST path, so a change to one list needs the other.
const char* ServePage() noexcept {
    // The raw literal reaches the browser unchanged: a backslash followed by n in the script stays
    // two characters for JavaScript to interpret, and quotes need no escaping. A closing
    // parenthesis followed by html and a double quote would end the literal early, so the page
    // must not contain that sequence. The page runs no timer for the countdown, which changes only
    // when a notification event arrives; a value of 29.6 shows as "30 s" and -2 as "0 s". In add,
    // the scroll position is tested before the row is appended, because the new row raises
    // scrollHeight and a view at the end would no longer count as such.
    return kPage;
}

}  // namespace Brox::GuxHost
