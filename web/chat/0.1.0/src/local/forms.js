// @ts-check
// The "Run work" and "Consult an agent" forms and a turn's recorded
// context, shown above the composer.
import { belongsTo, escapeHtml as e } from '../../identity.js';
import { projectNameFrom } from '../model/work.js';
import { manifestHtml } from './manifest.js';

const NO_OTHER_AGENT = 'No other agent to consult';

/** @param {any} ctx this computer's part: its state, elements and parts */
export function formsPart(ctx) {
  const { L, host, page, api, section, $, inspector } = ctx;

  /** @param {'work' | 'consult' | 'context'} which */
  function openForm(which) {
    L.form = which;
    section.hidden = false;
    $('.chat-work-form').hidden = which !== 'work';
    $('.chat-consult-form').hidden = which !== 'consult';
    $('.chat-context-view').hidden = which !== 'context';
    if (which === 'work') loadProjects('#chat-work-project', true);
    if (which === 'consult') {
      // The conversation's own agent asks; it is bound by id, or a member once it answered.
      const choices = page.agents().filter((a) => a.status !== 'archived' && !belongsTo(L.conversation, a.id));
      /** @type {HTMLElement} */ ($('#chat-consult-agent')).innerHTML = choices.length
        ? choices.map((a) => `<option value="${e(a.id)}">${e(a.name)}</option>`).join('')
        : `<option value="">${NO_OTHER_AGENT}</option>`;
    }
    /** @type {HTMLElement | null} */ (section.querySelector(`.chat-${which === 'work' ? 'work-form' : which === 'consult' ? 'consult-form' : 'context-view'} :is(input, select, textarea, button)`))?.focus();
  }

  function closeForm() {
    L.form = null;
    section.hidden = true;
  }

  /** @param {string} selector @param {boolean} withNew */
  async function loadProjects(selector, withNew) {
    const select = /** @type {HTMLSelectElement} */ (host.querySelector(selector) ?? inspector.querySelector(selector));
    try {
      const answer = await api.projects();
      L.projects = answer?.projects ?? [];
    } catch (error) {
      page.notice(/** @type {any} */ (error)?.message ?? '', true);
    }
    const keep = select.value || L.pickedProject;
    select.innerHTML = `${withNew ? '<option value="">New project</option>' : '<option value="">New project (made by the first build)</option>'}${L.projects.map((p) => `<option value="${e(p.id)}">${e(p.name)}</option>`).join('')}`;
    if (keep) select.value = keep;
  }

  async function submitWork() {
    const name = /** @type {HTMLInputElement} */ ($('#chat-work-name')).value.trim();
    const prompt = /** @type {HTMLTextAreaElement} */ ($('#chat-work-prompt')).value.trim();
    if (!name || !prompt) {
      page.notice('Give the release a name and say what to build.', true);
      return;
    }
    const select = /** @type {HTMLSelectElement} */ ($('#chat-work-project'));
    let projectId = select.value || L.createdProject?.id;
    if (!projectId) {
      L.createdProject = await api.createProject({ name: projectNameFrom(name), kind: 'software' });
      projectId = L.createdProject.id;
      select.insertAdjacentHTML('beforeend', `<option value="${e(projectId)}">${e(L.createdProject.name)}</option>`);
      select.value = projectId;
    }
    L.workIds.job ??= crypto.randomUUID();
    await api.startJob(/** @type {string} */ (L.conversationId), { id: L.workIds.job, projectId, kind: 'create', prompt, baseReleaseIds: [], name });
    L.workIds = {};
    L.createdProject = null;
    /** @type {HTMLFormElement} */ ($('.chat-work-form')).reset();
    closeForm();
    await ctx.afterAction();
  }

  async function submitConsult() {
    const agentId = /** @type {HTMLSelectElement} */ ($('#chat-consult-agent')).value;
    const text = /** @type {HTMLTextAreaElement} */ ($('#chat-consult-text')).value.trim();
    // An empty choice or question is said, not silently ignored.
    if (!agentId) {
      page.notice(`${NO_OTHER_AGENT}: add one in Agents.`, true);
      return;
    }
    if (!text) {
      page.notice('Write the question to ask the agent.', true);
      return;
    }
    L.consultId ??= crypto.randomUUID();
    await api.consult(/** @type {string} */ (L.conversationId), { id: L.consultId, agentId, text });
    L.consultId = null;
    /** @type {HTMLFormElement} */ ($('.chat-consult-form')).reset();
    closeForm();
    await page.changed();
  }

  /** @param {string} turnId */
  async function context(turnId) {
    if (!turnId || !L.conversationId) return;
    openForm('context');
    const body = $('#chat-context-body');
    body.innerHTML = '<p class="chat-hint">Reading the recorded context…</p>';
    try {
      body.innerHTML = manifestHtml(await api.context(/** @type {string} */ (L.conversationId), turnId));
    } catch (error) {
      body.innerHTML = `<p class="chat-alert">${e(/** @type {any} */ (error)?.message)}</p>`;
    }
  }

  return { openForm, closeForm, loadProjects, submitWork, submitConsult, context };
}
