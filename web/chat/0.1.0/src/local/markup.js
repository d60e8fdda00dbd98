// @ts-check
// The fixed markup of this computer's part: the forms above the composer
// and the inspector's cards in the details pane.

export function localSectionHtml() {
  return `<form class="chat-work-form chat-local-form" hidden>
  <h2>Run work</h2>
  <label class="chat-field">Project<select id="chat-work-project"></select></label>
  <label class="chat-field">Release name<input id="chat-work-name" maxlength="120"></label>
  <label class="chat-field">Work request<textarea id="chat-work-prompt" maxlength="16000" rows="4"></textarea></label>
  <p class="chat-hint">Creates a new verified web-app release in this project with Claude Code as signed in on this computer. Direct work has your account’s permissions; a folder grant is not isolation.</p>
  <div class="chat-row-buttons"><button type="submit" class="chat-primary">Run work</button><button type="button" class="chat-quiet" data-local="close-form">Cancel</button></div>
</form>
<form class="chat-consult-form chat-local-form" hidden>
  <h2>Consult an agent</h2>
  <label class="chat-field">Consult<select id="chat-consult-agent"></select></label>
  <label class="chat-field">Question<textarea id="chat-consult-text" maxlength="8000" rows="3"></textarea></label>
  <p class="chat-hint">One bounded exchange, recorded as a real linked conversation. It grants no additional access.</p>
  <div class="chat-row-buttons"><button type="submit" class="chat-primary">Ask agent</button><button type="button" class="chat-quiet" data-local="close-form">Cancel</button></div>
</form>
<div class="chat-context-view chat-local-form" hidden>
  <h2>Turn context</h2>
  <div id="chat-context-body"></div>
  <button type="button" class="chat-quiet" data-local="close-form">Close context</button>
</div>`;
}

export function inspectorHtml() {
  return `<section class="chat-card" id="chat-agent-card"><div id="chat-profile"></div></section>
<section class="chat-card" id="chat-memory-card"><h3>Memory and context</h3><div id="chat-memory-body"></div></section>
<details class="chat-card chat-fold" id="chat-conversation-fold" open><summary>This conversation</summary>
  <section id="chat-model-panel"><h3>Provider and model</h3>
    <p class="chat-hint">For the next turns of this conversation. Jobs build separately with Claude Code and the Builder's own model; a job that is going keeps the model it started with. Every turn and job reports the model the provider actually ran as.</p>
    <div id="chat-providers"></div>
    <label class="chat-field">Model<select id="chat-model" disabled></select></label>
    <label class="chat-field">Effort<select id="chat-effort" disabled></select></label>
    <p id="chat-model-note" class="chat-hint"></p>
    <div class="chat-row-buttons"><button type="button" class="chat-primary" data-local="use-model" disabled>Use for this conversation</button><button type="button" class="chat-quiet" data-local="check-model" disabled>Check with the provider</button></div>
  </section>
  <section id="chat-project-panel"><h3>Project</h3>
    <p class="chat-hint">The application this conversation continues: its next build changes that project's latest release, and its notes in Memory go to the Builder. A conversation keeps its first project; another project is another chat.</p>
    <select id="chat-project" aria-label="Project"></select>
    <p id="chat-project-note" class="chat-hint"></p>
    <button type="button" class="chat-quiet" data-local="use-project">Use this project</button>
  </section>
  <section id="chat-shared"></section>
</details>`;
}
