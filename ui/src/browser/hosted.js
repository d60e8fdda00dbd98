// Workspace tabs and the sign-in return: what a workspace tab's navigation
// says about the signed-in account.
import { program, S, T } from "./state.js";
import { saveSoon } from "./saving.js";
import { inset } from "./layout.js";
import { drawToolbar } from "./toolbar.js";
import { ops } from "./ops.js";

// `failed`: the page at `address` could not be loaded.
export function noteHosted(tab, address, pageLoad, failed = false) {
  if (tab.kind !== "workspace") return;
  if (!T.routeOf(address, S.host.website)) {
    if (T.authBoundary(address, S.host.website) === "logout") {
      S.knownAccount = null;
      S.loggedOut = true;
    }
    return;
  }
  S.session.navigated(tab.id, address, null, { home: S.host.website, pageLoad, failed });
  if (failed) saveSoon();
  applyNotice(tab);
}

function takeNotice(tab) {
  const notice = tab.authNotice;
  tab.authNotice = null;
  return notice;
}

async function applyNotice(tab) {
  const notice = takeNotice(tab);
  if (!notice || ["ignore", "pending", "hold"].includes(notice.type)) return;
  if (notice.type === "wait") {
    const answer = await program.identityCheck(tab.id).catch(() => null);
    if (S.session.tab(tab.id) !== tab || tab.kind !== "workspace" || tab.authToken !== notice.token) return;
    const signedIn = answer?.state === "person" && T.validAccount(answer?.id);
    if (signedIn) {
      S.knownAccount = answer.id.toLowerCase();
      S.loggedOut = false;
    }
    else if (answer?.state === "signed-out" || answer?.state === "waiting") S.knownAccount = null;
    S.session.navigated(tab.id, tab.location.split("#")[0], null, {
      home: S.host.website, pageLoad: true, settled: true, signedIn, accountId: signedIn ? answer.id : null,
    });
    return applyNotice(tab);
  }
  // After a logout the tab's owner says nothing about who is signed in now:
  // the site is asked again before the window takes an account back.
  if (S.loggedOut && (notice.type === "keep" || notice.type === "adopt")) bindCheck(tab);
  else if (tab.accountId) S.knownAccount = tab.accountId;
  if (notice.type === "restore") {
    const { top, left } = inset();
    program.restoreHosted(tab.id, notice.url, { top, left }).catch(() => {});
    saveSoon();
    return;
  }
  if (notice.type === "bind") bindCheck(tab);
  if (S.session.active() === tab) drawToolbar();
  ops.drawStrip();
  saveSoon();
}

async function bindCheck(tab) {
  const number = (S.bindChecks.get(tab.id) ?? 0) + 1;
  S.bindChecks.set(tab.id, number);
  const answer = await program.identityCheck(tab.id).catch(() => null);
  if (S.bindChecks.get(tab.id) !== number || !answer) return;
  if (answer.state === "signed-out" || answer.state === "waiting") S.knownAccount = null;
  if (answer.state === "person" && T.validAccount(answer.id)) {
    S.knownAccount = answer.id.toLowerCase();
    S.loggedOut = false;
    if (S.session.bindAccount(tab.id, answer.id)) saveSoon();
  }
}
