// A small element builder: h("p", {class: "x", onclick: f}, "text", child).
export function h(tag, attrs = {}, ...children) {
  const element = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith("on") && typeof value === "function") {
      element.addEventListener(key.slice(2), value);
    } else if (key === "class") {
      element.className = value;
    } else if (key === "value") {
      element.value = value;
    } else if (value === true) {
      element.setAttribute(key, "");
    } else {
      element.setAttribute(key, String(value));
    }
  }
  append(element, children);
  return element;
}

function append(element, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) append(element, child);
    else element.append(child instanceof Node ? child : String(child));
  }
}

let sequence = 0;
// A fresh id for pairing labels with their controls.
export function uid(prefix) {
  sequence += 1;
  return `${prefix}-${sequence}`;
}

export function clear(element) {
  while (element.firstChild) element.firstChild.remove();
  return element;
}

// "2025-01-01T10:00:00+00:00" in the reader's local time, Finnish style.
export function formatTime(iso) {
  if (!iso) return "–";
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return String(iso);
  return date.toLocaleString("fi-FI", { dateStyle: "short", timeStyle: "short" });
}

export function asText(value) {
  if (value === undefined || value === null) return "";
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return JSON.stringify(value);
}

export function asList(value) {
  return Array.isArray(value) ? value : [];
}

// Hands fetched bytes to the browser as a download named `name`.
export function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const anchor = h("a", { href: url, download: name, hidden: true });
  document.body.append(anchor);
  anchor.click();
  anchor.remove();
  // The browser takes the bytes when the download starts, after this task.
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// A download link that fetches its file itself (so the call can carry the access
// token) and hands the bytes on; href keeps the address for reading and focus.
export function downloadLink(attrs, label, fetchFile, onError) {
  const link = h("a", { ...attrs, download: "" }, label);
  link.addEventListener("click", async (event) => {
    event.preventDefault();
    if (link.getAttribute("aria-busy") === "true") return;
    link.setAttribute("aria-busy", "true");
    try {
      const { blob, name } = await fetchFile();
      saveBlob(blob, name);
    } catch (error) {
      onError(error);
    } finally {
      link.removeAttribute("aria-busy");
    }
  });
  return link;
}
