// The workspace: the offers list, a new offer, following a run, and the review.
import * as api from "./api.js";
import { asList, clear, downloadLink, formatTime, h, uid } from "./dom.js";
import { showReview } from "./review.js";

const ACCEPTED = ".docx,.pdf,.rtf,.txt,.md,.csv,.pptx,.xlsx";
const DEFAULT_DRAFT_MODEL = "gpt-4.1";
const DEFAULT_POLISH_MODEL = "gpt-5.2";
const POLL_MS = 1000;

const STATUS_TEXTS = {
  queued: "Jonossa",
  running: "Käynnissä",
  completed: "Valmis",
  failed: "Epäonnistui",
  cancelled: "Peruttu",
  unknown: "Tuntematon",
};

const STAGE_TEXTS = {
  queued: "Odottaa vuoroaan",
  cancelling: "Perutaan",
  generation: "Luonnosta kirjoitetaan",
  finalize: "Luonnosta viimeistellään",
  completed: "Valmis",
  failed: "Epäonnistui",
  cancelled: "Peruttu",
};

const EVENT_TEXTS = {
  created: "Ajo luotiin",
  queued: "Ajo asetettiin jonoon",
  stage: "Vaihe vaihtui",
  generation_progress: "Luonnostelu eteni",
  completed: "Luonnos valmistui",
  failed: "Ajo epäonnistui",
  cancel_requested: "Peruminen pyydettiin",
  cancelled_before_start: "Peruttiin ennen alkua",
  cancelled_after_generation: "Peruttiin luonnostelun jälkeen",
  recovered_as_failed: "Keskeytyi palvelun uudelleenkäynnistyksessä",
};

const view = () => document.getElementById("view");
let pollTimer = null;
let leaveView = null;
let nextBefore = null;

function notify(text, kind = "info") {
  const notice = document.getElementById("notice");
  notice.className = `notice ${kind}`;
  notice.textContent = text || "";
}

function stopPolling() {
  if (pollTimer) clearTimeout(pollTimer);
  pollTimer = null;
}

// Leaves the current view: stops polling and lets the review save what is pending.
async function leave() {
  stopPolling();
  if (leaveView) {
    const hook = leaveView;
    leaveView = null;
    await hook();
  }
}

function onLeave(hook) {
  leaveView = hook;
}

// ---- Offers list ----

function runRow(run) {
  const title = run.title || (asList(run.files)[0] ?? run.run_id);
  const status = STATUS_TEXTS[run.status] || run.status;
  const progress = typeof run.progress === "number" ? run.progress : null;
  const current = location.hash === `#/runs/${run.run_id}`;
  return h(
    "li",
    {},
    h(
      "a",
      { href: `#/runs/${run.run_id}`, class: `run-link${current ? " current" : ""}`, "aria-current": current ? "page" : null },
      h("span", { class: "run-title" }, title),
      run.client_name ? h("span", { class: "run-client" }, run.client_name) : null,
      h(
        "span",
        { class: "run-meta" },
        h("span", { class: `badge status-${run.status}` }, status),
        progress !== null && run.status !== "completed" ? ` ${progress} %` : "",
        " · ",
        formatTime(run.created_at),
      ),
      asList(run.files).length
        ? h("span", { class: "run-files" }, `Tiedostot: ${asList(run.files).join(", ")}`)
        : null,
    ),
  );
}

async function refreshRuns(append = false) {
  const list = document.getElementById("runs-list");
  const more = document.getElementById("more-runs");
  try {
    const page = await api.listRuns(append ? nextBefore : null);
    if (!append) clear(list);
    for (const run of asList(page.runs)) list.append(runRow(run));
    if (!list.children.length) list.append(h("li", { class: "empty" }, "Ei vielä tarjouksia."));
    nextBefore = page.next_before || null;
    more.hidden = !nextBefore;
  } catch (error) {
    notify(error.message, "error");
  }
}

// ---- New offer ----

function field(labelText, control, hint) {
  const hintId = hint ? uid("hint") : null;
  if (hintId) control.setAttribute("aria-describedby", hintId);
  return h(
    "div",
    { class: "field" },
    h("label", { for: control.id }, labelText),
    control,
    hint ? h("p", { class: "hint", id: hintId }, hint) : null,
  );
}

function showNewOffer() {
  const container = clear(view());
  const files = h("input", { type: "file", id: "files", name: "files", multiple: true, accept: ACCEPTED });
  const chosen = h("p", { class: "chosen", id: "chosen-files", "aria-live": "polite" }, "Ei valittuja tiedostoja.");
  const showChosen = () => {
    const names = Array.from(files.files || []).map((file) => file.name);
    chosen.textContent = names.length ? `Valittu: ${names.join(", ")}` : "Ei valittuja tiedostoja.";
  };
  files.addEventListener("change", showChosen);
  const drop = h(
    "div",
    { class: "drop-zone", id: "drop-zone" },
    h("p", {}, "Pudota tarjouspyynnön tiedostot tähän tai valitse ne:"),
    field("Tarjouspyynnön tiedostot", files, "Sallitut tiedostotyypit: DOCX, PDF, RTF, TXT, MD, CSV, PPTX, XLSX."),
    chosen,
  );
  drop.addEventListener("dragover", (event) => {
    event.preventDefault();
    drop.classList.add("dragging");
  });
  drop.addEventListener("dragleave", () => drop.classList.remove("dragging"));
  drop.addEventListener("drop", (event) => {
    event.preventDefault();
    drop.classList.remove("dragging");
    if (event.dataTransfer && event.dataTransfer.files.length) {
      files.files = event.dataTransfer.files;
      showChosen();
    }
  });

  const instruction = h("textarea", { id: "instruction", name: "instruction", rows: 3 });
  const language = h(
    "select",
    { id: "language", name: "language" },
    h("option", { value: "fi" }, "suomi"),
    h("option", { value: "en" }, "englanti"),
    h("option", { value: "sv" }, "ruotsi"),
  );
  const draftModel = h("input", { id: "draft-model", name: "draft_model", value: DEFAULT_DRAFT_MODEL, autocomplete: "off" });
  const polishModel = h("input", { id: "polish-model", name: "polish_model", value: DEFAULT_POLISH_MODEL, autocomplete: "off" });
  const key = h("input", { id: "api-key", type: "password", autocomplete: "off", value: api.storedKey() });
  const error = h("div", { class: "form-error", id: "create-error", role: "alert" });
  const submit = h("button", { type: "submit", class: "primary", id: "create-run" }, "Luo tarjousluonnos");

  const form = h(
    "form",
    { class: "new-offer", id: "new-offer-form", "aria-labelledby": "new-offer-heading" },
    h("h2", { id: "new-offer-heading" }, "Uusi tarjous"),
    drop,
    field("Ohje luonnostelijalle (valinnainen)", instruction),
    h(
      "div",
      { class: "row" },
      field("Tarjouksen kieli", language),
      field("Luonnosmalli", draftModel),
      field("Viimeistelymalli", polishModel),
    ),
    field("OpenAI API-avain", key, "Avain säilyy vain tämän välilehden istunnossa ja lähtee vain palvelulle."),
    error,
    submit,
  );
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    error.textContent = "";
    const data = new FormData();
    for (const file of Array.from(files.files || [])) data.append("files", file, file.name);
    data.append("instruction", instruction.value);
    data.append("language", language.value);
    data.append("draft_model", draftModel.value);
    data.append("polish_model", polishModel.value);
    api.storeKey(key.value.trim());
    submit.disabled = true;
    submit.textContent = "Luetaan tiedostoja…";
    try {
      const created = await api.createRun(data, key.value.trim());
      await refreshRuns();
      location.hash = `#/runs/${created.run_id}`;
    } catch (failure) {
      error.textContent = failure.message;
      submit.disabled = false;
      submit.textContent = "Luo tarjousluonnos";
    }
  });
  container.append(form);
  files.focus();
}

// ---- One run ----

function progressPanel(runId, state, lastEvent) {
  const progress = Math.max(0, Math.min(100, Number(state.progress) || 0));
  const stage = state.stage_detail || STAGE_TEXTS[state.stage] || state.stage || "";
  const event = lastEvent && lastEvent.event ? `${EVENT_TEXTS[lastEvent.event] || lastEvent.event} (${formatTime(lastEvent.at || lastEvent.time)})` : "–";
  const cancel = h("button", { type: "button", id: "cancel-run" }, "Peru ajo");
  cancel.addEventListener("click", async () => {
    cancel.disabled = true;
    try {
      await api.cancelRun(runId);
      notify("Peruminen pyydettiin.");
    } catch (error) {
      notify(error.message, "error");
      cancel.disabled = false;
    }
  });
  return h(
    "section",
    { class: "panel follow", "aria-labelledby": "follow-heading" },
    h("h2", { id: "follow-heading" }, "Luonnostelu käynnissä"),
    h("label", { for: "run-progress" }, `Edistyminen: ${progress} %`),
    h("progress", { id: "run-progress", max: 100, value: progress }, `${progress} %`),
    h("p", { class: "stage", id: "run-stage" }, stage),
    h("p", { class: "last-event" }, `Viimeisin tapahtuma: ${event}`),
    state.cancel_requested ? h("p", {}, "Peruminen on pyydetty.") : cancel,
  );
}

function endedPanel(state) {
  const error = state.error || {};
  const cancelled = state.status === "cancelled";
  return h(
    "section",
    { class: "panel ended", "aria-labelledby": "ended-heading" },
    h("h2", { id: "ended-heading" }, cancelled ? "Ajo peruttiin" : "Ajo epäonnistui"),
    !cancelled ? h("p", { class: "error-text", role: "alert" }, error.user_message_fi || "Generointi epäonnistui.") : null,
    error.detail ? h("p", { class: "detail" }, error.detail) : null,
    h(
      "p",
      {},
      error.retryable || cancelled
        ? "Ajon voi yrittää uudelleen: luo uusi tarjous samoilla tiedostoilla."
        : "Voit yrittää uudelleen luomalla uuden tarjouksen samoilla tiedostoilla.",
    ),
    h("a", { href: "#/new", class: "button" }, "Yritä uudelleen"),
  );
}

async function showRun(runId) {
  const container = clear(view());
  container.append(h("p", { class: "loading" }, "Ladataan…"));
  let lastStatus = null;
  let polls = 0;
  const poll = async () => {
    pollTimer = null;
    let answer;
    try {
      answer = await api.getRun(runId);
    } catch (error) {
      // A run directory without a readable state (a refused upload leaves one) can still be erased.
      clear(container).append(
        runHeading(runId, { status: "unknown" }),
        h("p", { class: "error-text", role: "alert" }, error.message),
        error.code === "run_not_found" ? privacyPanel(runId) : null,
      );
      return;
    }
    if (location.hash !== `#/runs/${runId}`) return;
    const state = answer.run || {};
    const status = state.status || "unknown";
    if (status === "queued" || status === "running") {
      const focused = document.activeElement && document.activeElement.id;
      clear(container).append(runHeading(runId, state), progressPanel(runId, state, answer.last_event));
      if (focused === "cancel-run") document.getElementById("cancel-run")?.focus();
      polls += 1;
      // The list's progress follows now and then; the view itself every second.
      if (polls % 5 === 0) refreshRuns();
      pollTimer = setTimeout(poll, POLL_MS);
    } else if (status === "completed") {
      if (lastStatus && lastStatus !== "completed") refreshRuns();
      clear(container);
      await showReview(container, runId, state, {
        notify,
        onLeave,
        refreshRuns,
        heading: runHeading(runId, state),
        privacyPanel: () => privacyPanel(runId),
      });
    } else {
      if (lastStatus && lastStatus !== status) refreshRuns();
      clear(container).append(runHeading(runId, state), endedPanel(state), privacyPanel(runId));
    }
    lastStatus = status;
  };
  await poll();
}

function runHeading(runId, state) {
  return h(
    "div",
    { class: "run-heading" },
    h("h2", { id: "run-heading" }, "Tarjous ", h("span", { class: "run-id" }, runId)),
    h("span", { class: `badge status-${state.status}` }, STATUS_TEXTS[state.status] || state.status || ""),
    h("span", { class: "created" }, `Luotu ${formatTime(state.created_at)}`),
  );
}

// Export of the run's data as a bundle, and erasure; each after a confirmation.
function privacyPanel(runId) {
  const result = h("p", { class: "privacy-result", "aria-live": "polite" });
  const exportButton = h("button", { type: "button", id: "privacy-export" }, "Vie ajon tiedot (tietopyyntö)");
  const eraseButton = h("button", { type: "button", id: "privacy-erase", class: "danger" }, "Poista ajon tiedot");
  exportButton.addEventListener("click", async () => {
    if (!window.confirm("Viedäänkö tämän ajon tiedot zip-pakettina?")) return;
    try {
      const bundle = await api.exportPrivacyBundle(runId);
      const failed = h("span", { class: "form-error", role: "alert", id: "privacy-download-error" });
      clear(result).append(
        "Paketti on valmis: ",
        downloadLink(
          { href: api.exportUrl(runId, bundle.export_path), id: "privacy-download" },
          "lataa tietopaketti",
          () => api.downloadExport(runId, bundle.export_path),
          (error) => {
            failed.textContent = error.message;
          },
        ),
        ` (${asList(bundle.included_files).join(", ")})`,
        failed,
      );
    } catch (error) {
      result.textContent = error.message;
    }
  });
  eraseButton.addEventListener("click", async () => {
    if (!window.confirm("Poistetaanko tämän ajon kaikki tiedot pysyvästi? Toimintoa ei voi perua.")) return;
    try {
      await leave();
      await api.eraseRun(runId);
      notify("Ajon tiedot poistettiin.");
      await refreshRuns();
      location.hash = "#/";
    } catch (error) {
      result.textContent = error.message;
    }
  });
  return h(
    "section",
    { class: "panel privacy", "aria-labelledby": "privacy-heading" },
    h("h3", { id: "privacy-heading" }, "Tietosuoja"),
    h("div", { class: "actions" }, exportButton, eraseButton),
    result,
  );
}

// ---- Access token ----

// Asks for the token the service requires; `message` tells why the last one was
// refused. Answers the token given, or null when the user declines.
function askAccessToken(message) {
  return new Promise((resolve) => {
    const returnFocus = document.activeElement;
    const input = h("input", { id: "access-token", type: "password", autocomplete: "off", spellcheck: "false" });
    const error = h("p", { class: "form-error", id: "token-error", role: "alert" }, message || "");
    const cancel = h("button", { type: "button", id: "token-cancel" }, "Peru");
    const form = h(
      "form",
      { id: "token-form" },
      h("h2", { id: "token-heading" }, "Pääsytunniste tarvitaan"),
      h("p", {}, "Palvelu vaatii pääsytunnisteen. Saat sen palvelun ylläpitäjältä."),
      field("Pääsytunniste", input, "Tunniste säilyy vain tämän välilehden istunnossa ja lähtee vain palvelulle."),
      error,
      h("div", { class: "actions" }, h("button", { type: "submit", class: "primary", id: "token-submit" }, "Jatka"), cancel),
    );
    const dialog = h("dialog", { class: "token-dialog", id: "token-dialog", "aria-labelledby": "token-heading" }, form);
    const finish = (token) => {
      dialog.close();
      dialog.remove();
      if (returnFocus && returnFocus.isConnected) returnFocus.focus({ preventScroll: true });
      resolve(token);
    };
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      const token = input.value.trim();
      if (token) return finish(token);
      error.textContent = "Anna pääsytunniste.";
      input.focus();
    });
    cancel.addEventListener("click", () => finish(null));
    // Escape closes a modal dialog by itself: that is declining too.
    dialog.addEventListener("cancel", (event) => {
      event.preventDefault();
      finish(null);
    });
    document.body.append(dialog);
    dialog.showModal();
    input.focus();
  });
}

// ---- Routing ----

async function route() {
  await leave();
  notify("");
  const hash = location.hash || "#/";
  const match = hash.match(/^#\/runs\/(run_[0-9_]+)$/);
  for (const link of document.querySelectorAll(".run-link")) {
    const current = link.getAttribute("href") === hash;
    link.classList.toggle("current", current);
    if (current) link.setAttribute("aria-current", "page");
    else link.removeAttribute("aria-current");
  }
  if (match) await showRun(match[1]);
  else showNewOffer();
  document.getElementById("main").focus({ preventScroll: true });
}

window.addEventListener("hashchange", route);
document.getElementById("new-offer-button").addEventListener("click", () => {
  if (location.hash === "#/new") route();
  else location.hash = "#/new";
});
document.getElementById("refresh-runs").addEventListener("click", () => refreshRuns());
document.getElementById("more-runs").addEventListener("click", () => refreshRuns(true));
// The list is the first call: a service that requires a token asks for it there.
api.onTokenNeeded(askAccessToken);
refreshRuns();
route();
