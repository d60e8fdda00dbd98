// @ts-check
// The inspector in the details pane: the agent's profile, the Memory it
// reads, the project this conversation continues, and what it shares.
import { escapeHtml as e } from '../../identity.js';
import { presenceOf } from '../../identity.js';
import { memoryReferences } from '../model/conversations.js';

/** @param {any} ctx this computer's part: its state, elements and parts */
export function inspectorViewPart(ctx) {
  const { L, page, api, inspector, detailsBody, inspectorPart, profile } = ctx;

  /** @param {any} agent @param {any} presence @param {any} conversation @param {any[]} people */
  function refreshInspector(agent, presence, conversation, people) {
    if (inspector.parentElement !== detailsBody) {
      detailsBody.replaceChildren(inspector);
    }
    const card = inspectorPart('#chat-agent-card');
    card.hidden = !agent;
    const full = agent ? page.agents().find((a) => a.id === agent.id) ?? agent : null;
    if (full) profile.show(full, presence ?? presenceOf([], full.id));
    inspectorPart('#chat-memory-card').hidden = !full;
    if (full && (L.memoryFor !== full.id || L.memoryFailed)) loadMemory(full);
    if (conversation && L.modelPanelFor !== conversation.id) ctx.loadModels(conversation);
    drawProject(conversation);
    inspectorPart('#chat-shared').innerHTML = sharedHtml(people);
  }

  /** @param {any[]} people */
  function sharedHtml(people) {
    const refs = new Map();
    for (const m of page.messages()) for (const r of memoryReferences(m)) refs.set(r.id, r.title);
    return `<h3>People</h3><p>${e((people ?? []).map((p) => p.name).filter(Boolean).join(', ') || 'Only you · Person')}</p>
  <h3>Shared references</h3>${refs.size ? `<ul>${[...refs].map(([id, title]) => `<li><button type="button" class="chat-link" data-local="record" data-id="${e(id)}">${e(title)}</button></li>`).join('')}</ul>` : '<p>No Memory references in the messages loaded here.</p>'}`;
  }

  /** @param {any} agent */
  async function loadMemory(agent) {
    L.memoryFor = agent.id;
    L.memoryFailed = false;
    const load = ++L.memoryLoad;
    const body = inspectorPart('#chat-memory-body');
    body.textContent = 'Reading the agent’s sources…';
    try {
      const answer = await api.agentPreparation(agent.id);
      // An earlier read that answers late says nothing over a later one.
      if (load !== L.memoryLoad) return;
      const manifest = answer?.manifest ?? answer;
      const sources = manifest?.sources ?? [];
      const totals = manifest?.totals ?? {};
      const access = agent.personality?.access?.memory ?? 'read';
      body.innerHTML = `<p>Memory access: ${e(access)}.</p>`
        + (sources.length
          ? `<p>${sources.length} ${sources.length === 1 ? 'source' : 'sources'} on the canvas, ${e(totals.characters ?? 0)} characters, approximately ${e(totals.tokens ?? 0)} tokens (an estimate, not provider usage).</p><ul>${sources.map((/** @type {any} */ s) => `<li><button type="button" class="chat-link" data-local="record" data-id="${e(s.recordId ?? s.id)}">${e(s.title ?? s.recordId)}</button> · ${s.mode === 'always' ? 'always read' : 'on request'} · ${s.status === 'included' || s.status === 'supplied' ? 'ready' : e(s.status ?? '')}${s.reason ? ` · ${e(s.reason)}` : ''}</li>`).join('')}</ul>`
          : '<p>No Memory sources on the canvas yet.</p>')
        + '<p class="chat-hint">Sources are chosen on the agent’s canvas (Open canvas here); a message can also reference records with <span class="ui-plus">＋</span>. The exact input of a turn is under its message: Inspect turn context.</p>';
    } catch (error) {
      if (load !== L.memoryLoad) return;
      L.memoryFailed = true;
      body.textContent = /** @type {any} */ (error)?.message ?? '';
    }
  }

  /** @param {any} conversation */
  function drawProject(conversation) {
    const select = /** @type {HTMLSelectElement} */ (inspectorPart('#chat-project'));
    const button = /** @type {HTMLButtonElement} */ (inspector.querySelector('[data-local="use-project"]'));
    const note = inspectorPart('#chat-project-note');
    if (conversation?.projectId) {
      select.innerHTML = `<option value="${e(conversation.projectId)}">${e(conversation.projectName || conversation.projectId)}</option>`;
      select.disabled = true;
      button.hidden = true;
      note.textContent = `Bound to ${conversation.projectName || conversation.projectId}. Start a new chat for another project.`;
      return;
    }
    select.disabled = false;
    button.hidden = false;
    note.textContent = 'Not bound yet: the first build starts a new project unless one is chosen here.';
    if (!select.options.length) {
      select.onchange = () => { L.pickedProject = select.value; };
      ctx.loadProjects('#chat-project', false);
    }
  }

  async function saveProject() {
    const select = /** @type {HTMLSelectElement} */ (inspectorPart('#chat-project'));
    const projectId = select.value || null;
    const answer = await api.settings(/** @type {string} */ (L.conversationId), { projectId });
    const name = answer?.projectName ?? select.selectedOptions[0]?.textContent ?? '';
    page.notice(projectId ? `This conversation continues project ${name}.` : 'The first build of this conversation starts a new project.');
    await page.changed();
  }

  return { refreshInspector, saveProject };
}
