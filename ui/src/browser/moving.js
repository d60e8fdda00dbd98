// Closing tabs, and moving tabs to and from other windows.
import { errorText, program, S, T } from "./state.js";
import { hasTabView } from "./commands.js";
import { note } from "./dom.js";
import { ask, tell } from "./dialogs.js";
import { saveQuietly } from "./saving.js";
import { parkActive, queue, showActive } from "./showing.js";
import { forgetTab } from "./failure.js";
import { ops, provide } from "./ops.js";


const NO_ANSWER = { memory: "Memory on this computer did not answer.", corvana: "Corvana on this computer did not answer." };

export async function closeTab(id) {
  const tab = S.session.tab(id);
  if (!tab) return false;
  if (S.editors.get(id)?.saving) {
    await tell("Still saving", `“${tab.title}” is still saving. Wait a moment before closing its tab.`);
    return false;
  }
  if (tab.kind === "workspace" || T.isLocalKind(tab.kind)) {
    let answer;
    try {
      answer = await program.tabWork(id);
    } catch (_) {
      answer = { work: "unknown", reason: NO_ANSWER[tab.kind] ?? "The workspace did not answer." };
    }
    if (answer?.work === "unsaved") {
      const yes = await ask({
        title: `Close “${tab.title}”?`, danger: true, confirm: "Close anyway", cancel: "Keep it open",
        message: `${answer.reason || "This tab holds unsaved work."} Closing the tab now loses what is not saved; the page itself stays.`,
      });
      if (!yes) return false;
    } else if (answer?.work === "unknown") {
      const yes = await ask({
        title: `Close “${tab.title}”?`, confirm: "Close", cancel: "Keep it open",
        message: `${answer.reason || "Elvast could not check this tab for unsaved work."} Closing it loses nothing that was saved.`,
      });
      if (!yes) return false;
    }
  }
  let result = S.session.close(id);
  if (result.needsConfirm) {
    const yes = await ask({ title: result.title, message: result.message, confirm: result.confirmLabel, cancel: result.cancelLabel, danger: result.known });
    result = S.session.confirmClose(id, yes);
    if (!result.ok) return false;
  }
  if (!result.ok) return false;
  S.editors.delete(id);
  forgetTab(id);
  if (hasTabView(tab.kind)) queue(() => program.closeView(tab.kind, id).catch(() => {}));
  if (!S.session.active()) S.session.openNew();
  await showActive();
  await saveQuietly();
  return true;
}

export async function closeTabs(ids) {
  for (const id of ids) if (!(await closeTab(id))) return;
}

export async function moveTabToWindow(id, toWindow, group) {
  const tab = S.session.tab(id);
  if (!tab) return;
  if (S.editors.get(id)?.saving) {
    await tell("Still saving", "This file is still saving. Wait a moment before moving its tab.");
    return;
  }
  await parkActive();
  if (tab.kind === "file") ops.parkFile(tab);
  const record = { ...T.persistTab(tab), group: group ? group.id : null };
  let answer;
  try {
    answer = await program.moveTab(id, toWindow, record, group ?? null);
  } catch (error) {
    note(errorText(error), "bad");
    return;
  }
  if (!answer?.ok) return;
  S.session.release(id);
  S.editors.delete(id);
  if (!S.session.active()) S.session.openNew();
  await showActive();
  saveQuietly();
}

export async function tabArrived(payload) {
  await parkActive();
  const record = payload?.record ?? payload;
  const tab = S.session.adopt(record);
  if (!tab) return;
  if (payload?.group) {
    const group = S.session.createGroup([tab.id], payload.group.name, payload.group.color);
    if (group) S.session.updateGroup(group.id, { collapsed: false });
  }
  if (S.session.state.tabs.length > 1) {
    for (const other of [...S.session.state.tabs]) if (other !== tab && other.kind === "new" && !other.resident) S.session.discardNew(other.id);
  }
  await showActive();
  saveQuietly();
}

export async function otherWindows() {
  try {
    const answer = await program.windows();
    return (answer?.windows ?? []).filter((entry) => entry.label !== S.identity.label);
  } catch (_) {
    return [];
  }
}

provide({ closeTab });
