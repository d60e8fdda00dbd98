// A tab whose page could not be loaded: the page the chrome draws in its
// place, with the address the person was going to, why it failed in plain
// words and the ways on. The engine's own error page stays in the tab's web
// view, hidden, so that the view's history keeps the failed address and
// Back and Try again act on it as on any page.
import { program, S } from "./state.js";
import { $, el } from "./dom.js";
import { ops } from "./ops.js";

const HEADINGS = {
  host: "This website cannot be found",
  refused: "This website refused to connect",
  timeout: "This website took too long to answer",
  offline: "This website cannot be reached from here",
  certificate: "This website’s certificate is not trusted",
  failed: "This page could not be opened",
};

function reasonSentence(reason, host) {
  const site = host || "The website";
  switch (reason) {
    case "host": return `No website answers to the name ${host || "in the address"}. Check the address for a typing mistake.`;
    case "refused": return `${site} did not accept the connection. It may be down for now, or the address may name the wrong port.`;
    case "timeout": return `${site} did not answer in time. It may be busy, or the network slow.`;
    case "offline": return `The network did not reach ${host || "the website"}. Check that this computer is connected.`;
    case "certificate":
      return `${site} could not prove that it is the site it claims to be, so Elvast did not open it: what you send there could be read or changed on the way.`;
    default: return "The page could not be loaded.";
  }
}

const hostOf = (address) => {
  try {
    return new URL(address).host;
  } catch (_) {
    return "";
  }
};

/** What a tab's page reported as it loaded: why it failed, and where its own history leads. */
export function noteLoad(tab, payload) {
  S.tabHistory.set(tab.id, { back: payload.canGoBack !== false, forward: payload.canGoForward === true });
  const was = S.failures.get(tab.id);
  const failure = payload.failure && typeof payload.failure === "object"
    ? { url: String(payload.url ?? tab.location ?? ""), reason: String(payload.failure.reason ?? "failed"), detail: String(payload.failure.detail ?? "") }
    : null;
  if (failure) S.failures.set(tab.id, failure);
  else S.failures.delete(tab.id);
  return Boolean(was) !== Boolean(failure) || (was && failure && (was.url !== failure.url || was.reason !== failure.reason));
}

/** The strip's name for a tab whose page failed: the site's, not the engine's error page's title. */
export function failedTitle(tab) {
  const failure = failureOf(tab);
  return failure ? hostOf(failure.url) || failure.url : null;
}

/** Forgets a tab's failure as the person leaves it for another address; true when it had one. */
export function leaveFailure(tab) {
  return S.failures.delete(tab.id);
}

export const failureOf = (tab) => (tab ? S.failures.get(tab.id) ?? null : null);

export function forgetTab(id) {
  S.failures.delete(id);
  S.tabHistory.delete(id);
}

/** Draws the failure of the active tab into its panel. */
export function drawFailure(tab) {
  const failure = failureOf(tab);
  const panel = $("load-failed");
  if (!failure) {
    panel.replaceChildren();
    return;
  }
  const host = hostOf(failure.url);
  const canGoBack = tab.kind === "web" ? tab.index > 0 : S.tabHistory.get(tab.id)?.back === true;
  const retry = el("button", { type: "button", class: "primary", id: "load-failed-retry", text: "Try again" });
  retry.addEventListener("click", () => tryAgain(tab, retry));
  const way = canGoBack
    ? el("button", { type: "button", id: "load-failed-back", text: "Go back" })
    : el("button", { type: "button", id: "load-failed-close", text: "Close tab" });
  way.addEventListener("click", () => (canGoBack ? ops.applyAction({ type: "back" }) : ops.closeTab(tab.id)));
  panel.replaceChildren(el("div", { class: "lf-inner", role: "alert" }, [
    el("span", { class: "lf-glyph", "aria-hidden": "true", text: failure.reason === "certificate" ? "⚠" : "◍" }),
    el("h1", { id: "load-failed-title", text: HEADINGS[failure.reason] ?? HEADINGS.failed }),
    el("p", { class: "lf-address", id: "load-failed-address", text: failure.url }),
    el("p", { class: "lf-reason", id: "load-failed-reason", text: reasonSentence(failure.reason, host) }),
    failure.detail ? el("p", { class: "lf-detail", text: `Details: ${failure.detail}` }) : null,
    el("div", { class: "dialog-actions lf-actions" }, [way, retry]),
  ]));
}

// The view loads the failed address again where it stands; the panel stays
// until the page loads, or is drawn again with the new reason.
function tryAgain(tab, button) {
  button.disabled = true;
  button.textContent = "Trying again…";
  program.reload(tab.id).catch(() => {
    button.disabled = false;
    button.textContent = "Try again";
  });
}
