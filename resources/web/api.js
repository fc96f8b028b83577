// Calls to the service. Every answer is JSON with `ok`; a refusal carries a
// Finnish `message` where the service gives one.
const KEY_STORAGE = "tq-roriz.openai-key";

export class ApiError extends Error {
  constructor(status, body) {
    super(describeFailure(status, body));
    this.status = status;
    this.body = body || {};
    this.code = (body && body.error) || "";
  }
}

// Finnish texts for the codes the service answers without a message.
const CODE_TEXTS = {
  run_not_found: "Tarjousta ei löytynyt. Se on ehkä poistettu.",
  review_not_found: "Tarkistettua luonnosta ei ole vielä tallennettu.",
  invalid_run_id: "Tarjouksen tunniste ei kelpaa.",
  not_found: "Osoitetta ei löytynyt.",
  approved_payload_required: "Hyväksyttävä luonnos puuttuu.",
  export_not_found: "Tiedostoa ei löytynyt.",
  docx_generation_failed: "Word-tiedoston luonti epäonnistui.",
  dsar_export_failed: "Tietojen vienti epäonnistui.",
  payload_too_large: "Pyyntö on liian suuri.",
};

export function describeFailure(status, body) {
  if (body && body.message) return body.message;
  if (body && body.error && CODE_TEXTS[body.error]) return CODE_TEXTS[body.error];
  if (body && body.error) return `Palvelu vastasi virheellä ${body.error} (${status}).`;
  return `Palvelu ei vastannut odotetusti (${status}).`;
}

// Browsers refuse a keep-alive request whose body is over 64 KiB.
const KEEPALIVE_MAX_BYTES = 60000;

async function call(method, path, { json, form, headers = {}, keepalive = false } = {}) {
  const init = { method, headers: { ...headers } };
  if (json !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(json);
    init.keepalive = keepalive && new Blob([init.body]).size <= KEEPALIVE_MAX_BYTES;
  } else if (form !== undefined) {
    init.body = form;
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch (error) {
    throw new ApiError(0, { message: "Palveluun ei saatu yhteyttä." });
  }
  let body = null;
  try {
    body = await response.json();
  } catch (error) {
    body = null;
  }
  if (!response.ok || !body || body.ok === false) throw new ApiError(response.status, body);
  return body;
}

export const runPath = (runId) => `/v2/runs/${encodeURIComponent(runId)}`;

export function listRuns(before) {
  const query = before ? `?before=${encodeURIComponent(before)}` : "";
  return call("GET", `/v2/runs${query}`);
}

export function createRun(form, apiKey) {
  return call("POST", "/v2/runs", { form, headers: { "X-OpenAI-Key": apiKey } });
}

export const getRun = (runId) => call("GET", runPath(runId));
export const getResult = (runId) => call("GET", `${runPath(runId)}/result`);
export const cancelRun = (runId) => call("POST", `${runPath(runId)}/cancel`);
export const getReview = (runId) => call("GET", `${runPath(runId)}/review`);
export const saveReview = (runId, payload, keepalive = false) =>
  call("PUT", `${runPath(runId)}/review`, { json: payload, keepalive });
export const exportDocx = (runId, approvedPayload) =>
  call("POST", `${runPath(runId)}/export-docx`, { json: { approved_payload: approvedPayload } });
export const exportPrivacyBundle = (runId) => call("POST", "/integration/privacy/dsar/export", { json: { run_id: runId } });
export const eraseRun = (runId) => call("POST", "/integration/privacy/dsar/erase", { json: { run_id: runId } });

// The download address of a file the service wrote into the run's directory.
export function exportUrl(runId, pathOrName) {
  const name = String(pathOrName || "").split("/").pop();
  return `${runPath(runId)}/exports/${encodeURIComponent(name)}`;
}

// The key lives in this tab's session storage only and travels only in its header.
export const storedKey = () => sessionStorage.getItem(KEY_STORAGE) || "";
export function storeKey(key) {
  if (key) sessionStorage.setItem(KEY_STORAGE, key);
  else sessionStorage.removeItem(KEY_STORAGE);
}
