// Folders and file tabs: files on this computer edited in the page itself.
import { errorText, program, S } from "./state.js";
import { $, el, note } from "./dom.js";
import { ask } from "./dialogs.js";
import { saveQuietly, saveSoon } from "./saving.js";
import { parkActive, showActive } from "./showing.js";
import { openFrom, selectTab } from "./opening.js";
import { ops, provide } from "./ops.js";

export async function askFolder() {
  if (S.session.active()?.kind !== "new") {
    await parkActive();
    S.session.openNew();
    await showActive();
  }
  const form = $("nt-folder-form");
  form.hidden = false;
  form.scrollIntoView({ block: "center" });
  $("nt-folder-path").focus();
}

// The system's folder picker; the chosen folder opens as a typed one would.
export async function browseFolder() {
  let answer;
  try {
    answer = await program.chooseFolder();
  } catch (error) {
    answer = { ok: false, reason: errorText(error) };
  }
  if (answer?.ok && typeof answer.path === "string") {
    $("nt-folder-path").value = answer.path;
    await openFolder(answer.path);
  } else if (!answer?.canceled) {
    note(answer?.reason || "The folder picker could not be shown.", "bad");
  }
  $("nt-folder-path").focus();
}

export async function openFolder(path) {
  let answer;
  try {
    answer = await program.openFolder(path);
  } catch (error) {
    answer = { ok: false, reason: errorText(error) };
  }
  if (!answer?.ok) {
    note(answer?.reason || "That folder could not be opened.", "bad");
    return;
  }
  const folder = answer.folder?.path ?? path;
  S.recents = [folder, ...S.recents.filter((entry) => entry !== folder)].slice(0, 6);
  S.folder = { path: folder, name: answer.folder?.name ?? folder, files: answer.files ?? [] };
  $("nt-folder-form").hidden = false;
  $("nt-folder-path").value = folder;
  drawFiles();
  ops.drawRecent();
  note(S.folder.files.length ? "Choose a file to open it in its own tab." : "This folder has no text files.", "good");
  await saveQuietly();
}

function drawFiles() {
  const section = $("nt-files");
  section.hidden = !S.folder;
  if (!S.folder) return;
  $("nt-files-head").textContent = S.folder.name;
  $("nt-file-list").replaceChildren(...S.folder.files.map((file) => el("button", {
    type: "button", class: "file", onclick: () => openFile(S.folder.path, file),
  }, [el("span", { class: "row-glyph", text: "▤", "aria-hidden": "true" }), el("span", { text: file })])));
}

function joinPath(folder, relative) {
  const separator = folder.includes("\\") ? "\\" : "/";
  return folder.replace(/[/\\]+$/, "") + separator + String(relative).replace(/\//g, separator);
}

export async function openFile(folder, relative) {
  const path = joinPath(folder, relative);
  const open = S.session.state.tabs.find((tab) => tab.kind === "file" && tab.path === path);
  if (open) return selectTab(open.id, { fromNewTab: true });
  let answer;
  try {
    answer = await program.readFile(path);
  } catch (error) {
    answer = { ok: false, reason: errorText(error) };
  }
  if (!answer?.ok) {
    note(answer?.reason || "That file could not be read.", "bad");
    return;
  }
  await openFrom(() => {
    const tab = S.session.openFile(path, String(relative).split(/[/\\]/).pop());
    S.editors.set(tab.id, { text: answer.text, baseHash: answer.hash, selection: [0, 0], scroll: 0, saving: false, restored: false });
    S.session.park(tab.id, { dirty: false, baseHash: answer.hash });
    return tab;
  });
}

function fileStatus(tab, text, tone) {
  if (S.session.active() !== tab) return;
  const line = $("file-status");
  line.textContent = text;
  line.classList.toggle("good", tone === "good");
  line.classList.toggle("bad", tone === "bad");
}

async function showFile(tab) {
  const editor = $("file-editor");
  $("file-title").textContent = tab.title;
  $("file-save-anyway").hidden = true;
  editor.disabled = true;
  let state = S.editors.get(tab.id);
  if (!state && tab.dirty && tab.draft && "text" in tab.draft) {
    state = { text: tab.draft.text, baseHash: tab.draft.baseHash ?? null, selection: [0, 0], scroll: 0, saving: false, restored: true };
    S.editors.set(tab.id, state);
  }
  if (!state) {
    const answer = await program.readFile(tab.path).catch((error) => ({ ok: false, reason: errorText(error) }));
    if (!answer?.ok) {
      editor.value = "";
      fileStatus(tab, answer?.reason || "This file could not be read from disk.", "bad");
      return;
    }
    state = { text: answer.text, baseHash: answer.hash, selection: [0, 0], scroll: 0, saving: false, restored: false };
    S.editors.set(tab.id, state);
    S.session.park(tab.id, { dirty: false, baseHash: answer.hash });
    fileStatus(tab, tab.path);
  } else if (tab.dirty) {
    const stat = await program.statFile(tab.path).catch(() => null);
    if (stat?.ok && stat.hash !== state.baseHash) fileStatus(tab, "This file changed on disk while you were editing. Saving will ask before overwriting it.", "bad");
    else fileStatus(tab, state.restored ? "Restored your unsaved draft from the last session." : tab.path);
  } else {
    const answer = await program.readFile(tab.path).catch((error) => ({ ok: false, reason: errorText(error) }));
    if (answer?.ok) {
      const changed = answer.hash !== state.baseHash;
      state.text = answer.text;
      state.baseHash = answer.hash;
      fileStatus(tab, changed ? "Reloaded: this file changed on disk." : tab.path);
    } else {
      fileStatus(tab, answer?.reason || tab.path, "bad");
    }
  }
  if (S.session.active() !== tab) return;
  editor.disabled = false;
  editor.value = state.text;
  editor.setSelectionRange(state.selection[0], state.selection[1]);
  editor.scrollTop = state.scroll;
  editor.focus();
}

function parkFile(tab) {
  const state = S.editors.get(tab.id);
  if (!state) return;
  const editor = $("file-editor");
  if (!$("file-tab").hidden && $("file-editor").dataset.tab === tab.id) {
    state.selection = [editor.selectionStart, editor.selectionEnd];
    state.scroll = editor.scrollTop;
  }
  S.session.park(tab.id, tab.dirty ? { text: state.text, dirty: true, baseHash: state.baseHash } : { dirty: false, baseHash: state.baseHash });
}

export function onEditorInput() {
  const tab = S.session.active();
  const state = tab && S.editors.get(tab.id);
  if (!state) return;
  state.text = $("file-editor").value;
  S.session.park(tab.id, { text: state.text, dirty: true, baseHash: state.baseHash });
  ops.drawStrip();
  saveSoon();
}

export async function saveFile(force) {
  const tab = S.session.active();
  const state = tab && tab.kind === "file" ? S.editors.get(tab.id) : null;
  if (!state || state.saving) return;
  const text = state.text;
  state.saving = true;
  let answer;
  try {
    answer = await program.writeFile(tab.path, text, state.baseHash, Boolean(force));
  } catch (error) {
    answer = { ok: false, reason: errorText(error) };
  } finally {
    state.saving = false;
  }
  if (answer?.ok) {
    state.baseHash = answer.hash;
    state.restored = false;
    $("file-save-anyway").hidden = true;
    if (state.text !== text) {
      S.session.park(tab.id, { text: state.text, dirty: true, baseHash: state.baseHash });
      fileStatus(tab, "Earlier changes saved. Your newer edits still need saving.");
    } else {
      S.session.park(tab.id, { dirty: false, baseHash: state.baseHash });
      fileStatus(tab, `Saved. ${tab.path}`, "good");
    }
  } else if (answer?.conflict) {
    if (S.session.active() === tab) $("file-save-anyway").hidden = false;
    fileStatus(tab, answer.reason || "This file changed on disk since you opened it. Your draft is kept; nothing was written.", "bad");
  } else {
    fileStatus(tab, `${answer?.reason || "The file could not be saved."} Your draft is kept in this tab.`, "bad");
  }
  ops.drawStrip();
  saveQuietly();
}

export async function reloadFile(tab) {
  if (tab.dirty) {
    const yes = await ask({
      title: `Reload “${tab.title}” from disk?`, danger: true, confirm: "Reload and discard", cancel: "Keep my changes",
      message: "The unsaved changes in this tab are discarded; the file on disk is read again.",
    });
    if (!yes) return;
  }
  S.editors.delete(tab.id);
  S.session.park(tab.id, null);
  await showFile(tab);
  ops.drawStrip();
}

provide({ showFile, parkFile });
