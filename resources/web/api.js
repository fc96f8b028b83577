// Calls to the service. Every answer is JSON with `ok`; a refusal carries a
// Finnish `message` where the service gives one. When the service asks for its
// access token, every call carries it as a bearer token.
const KEY_STORAGE = "tq-roriz.openai-key";
const TOKEN_STORAGE = "tq-roriz.access-token";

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

async function readJson(response) {
  try {
    return await response.json();
  } catch (error) {
    return null;
  }
}

// Asks the user for the access token; answers the token, or null when they decline.
let askToken = null;
let pendingAsk = null;

export function onTokenNeeded(handler) {
  askToken = handler;
}

// After a refusal of `sentToken`: one question at a time, shared by every call
// refused meanwhile; a call that left before a token was given tries that first.
function tokenAfterRefusal(sentToken, message) {
  const current = storedToken();
  if (current && current !== sentToken) return Promise.resolve(current);
  if (current) storeToken("");
  if (!askToken) return Promise.resolve(null);
  if (!pendingAsk) {
    // The first question is no error; after a token was refused the service's message tells why.
    pendingAsk = Promise.resolve(askToken(sentToken ? message : "")).finally(() => {
      pendingAsk = null;
    });
  }
  return pendingAsk;
}

// The response of a request, sent again with a token the user gives for as long as
// the service refuses the token (the refusal comes before any handler runs, so
// nothing was done). Throws ApiError when there is no answer or the user declines.
async function send(method, path, init) {
  for (;;) {
    const token = storedToken();
    const headers = { ...init.headers };
    if (token) headers.Authorization = `Bearer ${token}`;
    let response;
    try {
      response = await fetch(path, { ...init, method, headers });
    } catch (error) {
      throw new ApiError(0, { message: "Palveluun ei saatu yhteyttä." });
    }
    if (response.status !== 401) return response;
    const body = await readJson(response);
    if (!body || body.error !== "unauthorized") throw new ApiError(response.status, body);
    const next = await tokenAfterRefusal(token, describeFailure(response.status, body));
    if (!next) throw new ApiError(response.status, body);
    storeToken(next);
  }
}

async function call(method, path, { json, form, headers = {}, keepalive = false } = {}) {
  const init = { headers: { ...headers } };
  if (json !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(json);
    init.keepalive = keepalive && new Blob([init.body]).size <= KEEPALIVE_MAX_BYTES;
  } else if (form !== undefined) {
    init.body = form;
  }
  const response = await send(method, path, init);
  const body = await readJson(response);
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

const exportName = (pathOrName) => String(pathOrName || "").split("/").pop();

// The download address of a file the service wrote into the run's directory.
export const exportUrl = (runId, pathOrName) => `${runPath(runId)}/exports/${encodeURIComponent(exportName(pathOrName))}`;

// That file's bytes, fetched with the token a plain link could not carry: {blob, name}.
export async function downloadExport(runId, pathOrName) {
  const response = await send("GET", exportUrl(runId, pathOrName), {});
  if (!response.ok) throw new ApiError(response.status, await readJson(response));
  return { blob: await response.blob(), name: exportName(pathOrName) };
}

// The key and the token live in this tab's session storage only and travel only in their headers.
function stored(name) {
  return sessionStorage.getItem(name) || "";
}

function store(name, value) {
  if (value) sessionStorage.setItem(name, value);
  else sessionStorage.removeItem(name);
}

export const storedKey = () => stored(KEY_STORAGE);
export const storeKey = (key) => store(KEY_STORAGE, key);
export const storedToken = () => stored(TOKEN_STORAGE);
export const storeToken = (token) => store(TOKEN_STORAGE, token);
