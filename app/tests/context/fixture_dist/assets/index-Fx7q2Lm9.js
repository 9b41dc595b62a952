// A stand-in page for builds without the web UI: it shows the version the native side reports
// through the command bridge.
const root = document.getElementById("root");
const title = document.createElement("h1");
title.textContent = "Kavrelon Desktop";
const status = document.createElement("p");
status.id = "status";
status.textContent = "Connecting…";
root.append(title, status);
window.__KAVREL__.invoke("app_version", {}).then(
  (version) => { status.textContent = "Version " + version + " (web UI not built)"; },
  (error) => { status.textContent = "Bridge error: " + error; },
);
