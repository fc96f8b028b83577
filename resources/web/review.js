// Review of a completed run: the draft's chapters and cover values editable,
// beside them what the request asks, the quality report, the evidence and the
// warnings; edits are saved to the service, then approval and the Word file.
import * as api from "./api.js";
import { asList, asText, clear, downloadLink, formatTime, h, uid } from "./dom.js";

const SAVE_DELAY_MS = 2500;

// [key, label, long]: long values get a full-width box.
const COVER_FIELDS = [
  ["procurement_title", "Hankinnan nimi", true],
  ["client_name", "Tilaaja", false],
  ["document_date", "Tarjouksen päiväys", false],
  ["valid_until", "Voimassa asti", false],
];

const PACKAGE_FIELD_TEXTS = {
  title: "Otsikko",
  purpose: "Tavoite",
  scope_bullets: "Sisältö",
  methods: "Menetelmät",
  method_details: "Menetelmien tarkennukset",
  deliverable: "Tuotos",
  schedule: "Aikataulu",
  resources: "Resurssit",
  dependencies: "Riippuvuudet",
  service_components: "Palvelun osat",
};

// Keys under which the analysis lists the fields it could not read, and the
// Finnish names of the brief's field codes.
const UNREAD_KEYS = ["missing_fields", "unread_fields"];
const FIELD_TEXTS = {
  client: "Tilaaja",
  title: "Hankinnan nimi",
  object: "Hankinnan kohde",
  deadline: "Tarjousten jättöaika",
  requirements: "Vaatimukset",
  criteria: "Vertailuperusteet",
};

// The claims of the draft as generated, by paragraph text: an edited paragraph
// no longer has the evidence of the text it replaced.
function claimsByText(result) {
  const byId = new Map(asList(result.evidence_map).map((claim) => [claim.claim_id, claim]));
  const byText = new Map();
  asList(result.draft_payload && result.draft_payload.sections).forEach((section, s) => {
    asList(section.paragraphs).forEach((text, p) => {
      const claim = byId.get(`S${s + 1}P${p + 1}`);
      if (claim && !byText.has(text)) byText.set(text, claim);
    });
  });
  return byText;
}

function euro(value) {
  const number = Number(value);
  if (value === null || value === undefined || value === "" || Number.isNaN(number)) return null;
  return `${number.toLocaleString("fi-FI", { maximumFractionDigits: 2 })} €`;
}

function listOf(items, emptyText) {
  const values = asList(items).map(asText).filter((text) => text.trim());
  if (!values.length) return h("p", { class: "muted" }, emptyText);
  return h("ul", {}, values.map((text) => h("li", {}, text)));
}

// On a narrow window the panels sit above the draft, so they start closed there
// (except those opened "always").
function sidePanel(title, open, ...content) {
  const wide = window.matchMedia("(min-width: 1101px)").matches;
  const opened = open === "always" || (open && wide);
  return h("details", { class: "side-panel", open: opened }, h("summary", {}, h("h3", {}, title)), ...content);
}

function table(caption, headers, rows) {
  if (!rows.length) return h("p", { class: "muted" }, "Ei rivejä.");
  return h(
    "div",
    { class: "table-wrap" },
    h(
      "table",
      {},
      h("caption", { class: "visually-hidden" }, caption),
      h("thead", {}, h("tr", {}, headers.map((text) => h("th", { scope: "col" }, text)))),
      h("tbody", {}, rows.map((row) => h("tr", {}, row.map((cell) => h("td", {}, asText(cell)))))),
    ),
  );
}

function findUnreadFields(result) {
  const places = [result.procurement_brief || {}, (result.draft_payload || {}).procurement_brief || {}, result];
  for (const place of places) {
    for (const key of UNREAD_KEYS) {
      if (Array.isArray(place[key])) return place[key].map((field) => FIELD_TEXTS[field] || field);
    }
  }
  return [];
}

// What approval should not pass over silently.
function approvalWarnings(result, payload) {
  const warnings = [];
  if (result.fallback_detected) {
    const reasons = asList(result.fallback_reasons).join(" ");
    warnings.push(`Luonnoksessa on mallin sijaan tuotettua korvaavaa tekstiä. ${reasons}`.trim());
  }
  const quality = payload.quality_report_v2 || result.quality_report_v2 || {};
  if (quality.ok === false) {
    const issues = asList(quality.fatal_issues).join(" ");
    warnings.push(`Laatutarkistus ei mennyt läpi. ${issues}`.trim());
  }
  if (!String((payload.document_meta || {}).client_name || "").trim()) {
    warnings.push("Tilaajaa ei tunnistettu: täydennä tilaaja kansilehdelle.");
  }
  return warnings;
}

export async function showReview(container, runId, state, { notify, onLeave, refreshRuns, heading, privacyPanel }) {
  container.append(heading, h("p", { class: "loading" }, "Ladataan luonnosta…"));
  let result;
  try {
    result = await api.getResult(runId);
  } catch (error) {
    clear(container).append(heading, h("p", { class: "error-text", role: "alert" }, error.message), privacyPanel());
    return;
  }
  let payload = structuredClone(result.draft_payload || {});
  let savedAt = null;
  try {
    const review = await api.getReview(runId);
    if (review.payload && typeof review.payload === "object") {
      payload = review.payload;
      savedAt = review.saved_at;
    }
  } catch (error) {
    if (error.code !== "review_not_found") notify(error.message, "error");
  }
  payload.sections = asList(payload.sections);
  payload.document_meta = payload.document_meta || {};
  const knownClaims = claimsByText(result);
  // Parallel to the paragraphs: each keeps its claim when moved.
  const claims = payload.sections.map((section) => asList(section.paragraphs).map((text) => knownClaims.get(text) || null));

  const autoSize = (area) => {
    area.style.height = "auto";
    area.style.height = `${area.scrollHeight + 2}px`;
  };

  // Titles wrap in a box but stay one line: Enter adds no line break.
  const singleLine = (area) => {
    area.addEventListener("keydown", (event) => {
      if (event.key === "Enter") event.preventDefault();
    });
    return area;
  };

  // ---- Saving ----
  let dirty = false;
  let timer = null;
  let saving = null;
  const saveStatus = h("p", { class: "save-status", id: "save-status", role: "status", "aria-live": "polite" });
  const showSaved = () => {
    saveStatus.textContent = savedAt ? `Tallennettu ${formatTime(savedAt)}` : "Ei tallennettuja muutoksia.";
  };
  showSaved();
  const save = async (keepalive = false) => {
    if (timer) clearTimeout(timer);
    timer = null;
    if (!dirty) return saving;
    dirty = false;
    saveStatus.textContent = "Tallennetaan…";
    const pending = api.saveReview(runId, payload, keepalive).then(
      (answer) => {
        savedAt = answer.saved_at;
        if (!dirty) showSaved();
        // The offers list names the client and title as saved.
        refreshRuns();
        return true;
      },
      (error) => {
        dirty = true;
        saveStatus.textContent = `Tallennus epäonnistui: ${error.message}`;
        return false;
      },
    );
    saving = pending;
    return pending;
  };
  const changed = () => {
    dirty = true;
    saveStatus.textContent = "Tallentamattomia muutoksia";
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => save(), SAVE_DELAY_MS);
  };
  const onHide = () => {
    if (document.visibilityState === "hidden") save(true);
  };
  const onPageHide = () => save(true);
  // A large draft cannot travel in a keep-alive request: leaving with unsaved
  // edits asks first, and the save starts meanwhile.
  const onBeforeUnload = (event) => {
    if (!dirty) return;
    save();
    event.preventDefault();
    event.returnValue = "";
  };
  document.addEventListener("visibilitychange", onHide);
  window.addEventListener("pagehide", onPageHide);
  window.addEventListener("beforeunload", onBeforeUnload);
  // Paragraph boxes grow with their text; a narrower window makes them taller.
  let resizeTimer = null;
  const onResize = () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      for (const area of container.querySelectorAll("textarea")) autoSize(area);
    }, 100);
  };
  window.addEventListener("resize", onResize);
  onLeave(async () => {
    document.removeEventListener("visibilitychange", onHide);
    window.removeEventListener("pagehide", onPageHide);
    window.removeEventListener("beforeunload", onBeforeUnload);
    window.removeEventListener("resize", onResize);
    await save();
  });

  // ---- Evidence of the chosen paragraph ----
  const evidence = h("div", { id: "evidence-panel", "aria-live": "polite" }, h("p", { class: "muted" }, "Valitse kappale nähdäksesi sen näytön."));
  const showEvidence = (s, p) => {
    const claim = claims[s] && claims[s][p];
    clear(evidence).append(
      h("p", { class: "evidence-for" }, `Luku ${s + 1}, kappale ${p + 1}`),
      claim
        ? h("blockquote", {}, h("p", {}, claim.excerpt), h("footer", {}, `${claim.source_file} (${claim.evidence_ref})`))
        : h("p", { class: "muted" }, "Kappaleelle ei löytynyt lähdeaineistosta näyttöä (tai sitä on muokattu)."),
    );
  };

  // ---- Cover ----
  const coverInputs = COVER_FIELDS.map(([key, label, long]) => {
    const id = `cover-${key}`;
    const input = long
      ? singleLine(h("textarea", { id, rows: 1, class: "single-line" }, asText(payload.document_meta[key])))
      : h("input", { id, value: asText(payload.document_meta[key]) });
    input.addEventListener("input", () => {
      payload.document_meta[key] = input.value;
      if (long) autoSize(input);
      changed();
    });
    return h("div", { class: `field${long ? " wide" : ""}` }, h("label", { for: id }, label), input);
  });
  const titleInput = singleLine(h("textarea", { id: "offer-title", rows: 1, class: "single-line" }, asText(payload.title)));
  titleInput.addEventListener("input", () => {
    payload.title = titleInput.value;
    autoSize(titleInput);
    changed();
  });
  const summary = h("textarea", { id: "offer-summary", rows: 4 }, asText(payload.summary));
  summary.addEventListener("input", () => {
    payload.summary = summary.value;
    changed();
  });
  const cover = h(
    "fieldset",
    { class: "panel cover" },
    h("legend", {}, "Kansilehti ja yhteenveto"),
    h("div", { class: "grid-2" }, h("div", { class: "field wide" }, h("label", { for: "offer-title" }, "Tarjouksen otsikko"), titleInput), coverInputs),
    h("div", { class: "field" }, h("label", { for: "offer-summary" }, "Yhteenveto"), summary),
  );

  // ---- Chapters ----
  const renderParagraphs = (list, s, focus) => {
    clear(list);
    const paragraphs = payload.sections[s].paragraphs;
    paragraphs.forEach((text, p) => {
      const label = `Luku ${s + 1}, kappale ${p + 1}`;
      const area = h("textarea", { id: `p-${s}-${p}`, class: "paragraph", rows: 3, "aria-label": label }, text);
      area.addEventListener("input", () => {
        paragraphs[p] = area.value;
        claims[s][p] = null;
        autoSize(area);
        changed();
      });
      area.addEventListener("focus", () => showEvidence(s, p));
      const move = (to) => {
        if (to < 0 || to >= paragraphs.length) return;
        [paragraphs[p], paragraphs[to]] = [paragraphs[to], paragraphs[p]];
        [claims[s][p], claims[s][to]] = [claims[s][to], claims[s][p]];
        changed();
        renderParagraphs(list, s, { index: to, control: to < p ? "up" : "down" });
      };
      const up = h("button", { type: "button", class: "small", "aria-label": `Siirrä ylös: ${label}`, disabled: p === 0, "data-control": "up" }, "↑");
      const down = h(
        "button",
        { type: "button", class: "small", "aria-label": `Siirrä alas: ${label}`, disabled: p === paragraphs.length - 1, "data-control": "down" },
        "↓",
      );
      const remove = h("button", { type: "button", class: "small danger", "aria-label": `Poista ${label}`, "data-control": "remove" }, "Poista");
      up.addEventListener("click", () => move(p - 1));
      down.addEventListener("click", () => move(p + 1));
      remove.addEventListener("click", () => {
        paragraphs.splice(p, 1);
        claims[s].splice(p, 1);
        changed();
        renderParagraphs(list, s, { index: Math.min(p, paragraphs.length - 1), control: "text" });
      });
      list.append(h("li", { class: "paragraph-row" }, area, h("div", { class: "paragraph-tools" }, up, down, remove)));
    });
    for (const area of list.querySelectorAll("textarea")) requestAnimationFrame(() => autoSize(area));
    if (focus && focus.index >= 0) {
      const row = list.children[focus.index];
      const target = row && (focus.control === "text" ? row.querySelector("textarea") : row.querySelector(`[data-control="${focus.control}"]:not([disabled])`));
      (target || (row && row.querySelector("textarea")))?.focus();
    }
  };
  const chapters = payload.sections.map((section, s) => {
    section.paragraphs = asList(section.paragraphs);
    const titleId = `section-title-${s}`;
    const title = h("input", { id: titleId, class: "section-title", value: asText(section.title) });
    title.addEventListener("input", () => {
      section.title = title.value;
      changed();
    });
    const list = h("ol", { class: "paragraphs" });
    renderParagraphs(list, s);
    const add = h("button", { type: "button", class: "small", "aria-label": `Lisää kappale lukuun ${s + 1}` }, "Lisää kappale");
    add.addEventListener("click", () => {
      section.paragraphs.push("");
      claims[s].push(null);
      changed();
      renderParagraphs(list, s, { index: section.paragraphs.length - 1, control: "text" });
    });
    return h(
      "section",
      { class: "chapter", "aria-labelledby": `${titleId}-label` },
      h("label", { for: titleId, id: `${titleId}-label`, class: "chapter-label" }, `Luku ${s + 1}: otsikko`),
      title,
      list,
      add,
    );
  });

  // ---- Work package cards ----
  const packages = asList(payload.offer_plan && payload.offer_plan.operational_work_packages);
  const cards = packages.map((pack, index) => {
    const fields = Object.entries(pack)
      .filter(([, value]) => typeof value === "string" || (Array.isArray(value) && value.every((item) => typeof item === "string")))
      .map(([key, value]) => {
        const id = uid(`wp-${index}-${key}`);
        const lines = Array.isArray(value);
        const recomputed = key === "schedule";
        const area = h("textarea", { id, rows: lines ? Math.max(2, value.length) : 2, readonly: recomputed }, lines ? value.join("\n") : value);
        area.addEventListener("input", () => {
          pack[key] = lines ? area.value.split("\n").map((line) => line.trim()).filter(Boolean) : area.value;
          changed();
        });
        return h(
          "div",
          { class: "field" },
          h("label", { for: id }, PACKAGE_FIELD_TEXTS[key] || key, lines ? " (yksi riville)" : "", recomputed ? " (lasketaan aikataulusta)" : ""),
          area,
        );
      });
    return h("fieldset", { class: "card" }, h("legend", {}, asText(pack.title) || `Työpaketti ${index + 1}`), fields);
  });

  // ---- Beside the draft ----
  const brief = result.procurement_brief || payload.procurement_brief || {};
  const cap = euro(payload.pricing_cap_amount ?? payload.document_meta.pricing_cap_amount);
  const quality = result.quality_report_v2 || payload.quality_report_v2 || {};
  const qualityNumbers = Object.entries(quality).filter(([, value]) => typeof value === "number" || typeof value === "boolean");
  const warnings = [...asList(result.warnings), ...asList(result.fallback_reasons)];
  const side = h(
    "aside",
    { class: "review-side", "aria-label": "Tarjouspyyntö ja tarkistukset" },
    sidePanel("Kappaleen näyttö", "always", evidence),
    sidePanel(
      "Mitä tarjouspyyntö pyytää",
      true,
      h("p", {}, h("strong", {}, "Hintakatto: "), cap || "ei löytynyt"),
      h("h4", {}, "Pakolliset vaatimukset"),
      listOf(brief.mandatory_requirements, "Ei tunnistettuja vaatimuksia."),
      h("h4", {}, "Arviointiperusteet"),
      listOf(brief.scored_criteria, "Ei tunnistettuja arviointiperusteita."),
    ),
    sidePanel(
      "Vaatimustenmukaisuus",
      false,
      table("Vaatimukset ja niihin vastaavat luvut", ["Vaatimus", "Vastaava luku"], asList(payload.compliance_matrix || result.compliance_matrix).map((row) => [row.requirement, row.response_location])),
    ),
    sidePanel(
      "Pisteytettävät asiat",
      false,
      table("Arviointiperusteet ja niihin vastaavat luvut", ["Arviointiperuste", "Vastaava luku"], asList(payload.scoring_matrix || result.scoring_matrix).map((row) => [row.criterion, row.response_location])),
    ),
    sidePanel(
      "Laaturaportti",
      quality.ok === false,
      h("p", {}, h("strong", {}, "Laatuportit: "), quality.ok === true ? "läpäisty" : quality.ok === false ? "eivät läpäisseet" : "ei tietoa"),
      h("h4", {}, "Estävät puutteet"),
      listOf(quality.fatal_issues, "Ei estäviä puutteita."),
      h("h4", {}, "Huomiot"),
      listOf(quality.nonfatal_warnings, "Ei huomioita."),
      qualityNumbers.length ? h("dl", { class: "numbers" }, qualityNumbers.map(([key, value]) => [h("dt", {}, key), h("dd", {}, asText(value))])) : null,
    ),
    sidePanel(
      "Lukematta jääneet kentät",
      false,
      listOf(findUnreadFields(result), "Analyysi luki kaikki kentät."),
      h("h4", {}, "Puuttuvat tiedot"),
      listOf(payload.missing_information, "Ei puuttuvia tietoja."),
    ),
    sidePanel("Varoitukset", warnings.length > 0, listOf(warnings, "Ei varoituksia.")),
  );

  // ---- Approval ----
  const approval = h("section", { class: "panel approval", "aria-labelledby": "approval-heading" });
  const renderApproval = () => {
    clear(approval);
    const found = approvalWarnings(result, payload);
    const acknowledge = h("input", { type: "checkbox", id: "acknowledge-warnings" });
    const button = h("button", { type: "button", class: "primary", id: "approve-export", disabled: found.length > 0 }, "Hyväksy ja luo Word-tiedosto");
    acknowledge.addEventListener("change", () => {
      button.disabled = !acknowledge.checked;
    });
    const outcome = h("div", { id: "export-outcome", "aria-live": "polite" });
    button.addEventListener("click", async () => {
      button.disabled = true;
      clear(outcome).append(h("p", {}, "Luodaan Word-tiedostoa…"));
      await save();
      try {
        const exported = await api.exportDocx(runId, { ...payload, review_approved: true });
        const file = exported.default_file_name || exported.docx_path;
        const failed = h("p", { class: "form-error", role: "alert", id: "download-error" });
        const link = downloadLink(
          { href: api.exportUrl(runId, file), id: "download-docx", class: "button primary" },
          `Lataa ${exported.default_file_name}`,
          () => api.downloadExport(runId, file),
          (error) => {
            failed.textContent = error.message;
          },
        );
        clear(outcome).append(h("p", {}, "Tarjous on hyväksytty ja Word-tiedosto luotu."), link, failed);
        link.focus();
      } catch (error) {
        clear(outcome).append(h("p", { class: "error-text", role: "alert", id: "export-error" }, error.message));
      }
      button.disabled = found.length > 0 && !acknowledge.checked;
    });
    approval.append(
      h("h3", { id: "approval-heading" }, "Hyväksyntä ja vienti"),
      found.length
        ? h(
            "div",
            {},
            h("div", { class: "warning-box", id: "approval-warnings" }, h("p", {}, h("strong", {}, "Tarkista ennen hyväksyntää:")), listOf(found, "")),
            h("div", { class: "check" }, acknowledge, h("label", { for: "acknowledge-warnings" }, "Olen lukenut varoitukset ja hyväksyn luonnoksen niistä huolimatta")),
          )
        : h("p", {}, "Ei varoituksia."),
      button,
      outcome,
    );
  };
  renderApproval();

  clear(container).append(
    heading,
    saveStatus,
    h(
      "div",
      { class: "review" },
      h(
        "div",
        { class: "review-main" },
        cover,
        h("h3", { class: "chapters-heading" }, "Luvut"),
        chapters,
        cards.length ? h("h3", {}, "Työpakettikortit") : null,
        cards.length ? h("div", { class: "cards" }, cards) : null,
        approval,
        privacyPanel(),
      ),
      side,
    ),
  );
  // The client may be filled in during review: the warnings follow.
  container.querySelector("#cover-client_name")?.addEventListener("change", renderApproval);
  for (const area of container.querySelectorAll("textarea")) autoSize(area);
}
