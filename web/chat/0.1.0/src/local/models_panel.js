// @ts-check
// The provider and model of the conversation's next turns: the providers'
// own panel, the models each offers with what is known of them, the effort,
// and a check that runs one short turn.
import { escapeHtml as e } from '../../identity.js';
import { mountProviders } from '../providers.js';

const CLAUDE_EFFORTS = ['low', 'medium', 'high', 'xhigh', 'max'];
const CHATGPT_EFFORTS = ['none', 'minimal', 'low', 'medium', 'high', 'xhigh'];

/** @param {any} ctx this computer's part: its state, elements and parts */
export function modelsPanelPart(ctx) {
  const { L, shell, page, api, inspector, inspectorPart } = ctx;
  /** @type {any} the providers' panel of the conversation shown */
  let providers = null;

  /** @param {any} conversation */
  async function loadModels(conversation) {
    L.modelPanelFor = conversation.id;
    const forId = conversation.id;
    try {
      L.catalogue = await api.models();
    } catch (error) {
      page.notice(/** @type {any} */ (error)?.message ?? '', true);
      L.catalogue = { models: [] };
    }
    if (forId !== L.conversationId) return;
    providers?.destroy();
    providers = mountProviders(inspectorPart('#chat-providers'), shell, {
      selectable: true,
      chosen: conversation.model?.provider === 'chatgpt' ? 'chatgpt' : 'claude-code',
      onChoose: () => drawModelChoices(forId),
      onChange: () => drawModelChoices(forId),
    });
    await providers.ready;
    await drawModelChoices(forId);
  }

  /** @param {string} forId */
  async function drawModelChoices(forId) {
    if (!providers || forId !== L.conversationId) return;
    const provider = providers.chosen();
    const models = await providers.models(provider);
    if (forId !== L.conversationId || provider !== providers.chosen()) return;
    const saved = L.conversation?.model?.provider === provider || (!L.conversation?.model?.provider && provider === 'claude-code') ? L.conversation?.model : null;
    const select = /** @type {HTMLSelectElement} */ (inspectorPart('#chat-model'));
    const chatgpt = provider === 'chatgpt';
    const options = [`<option value="">${chatgpt ? 'The account\'s default model' : 'Claude Code\'s default (the model it runs as is reported on each turn)'}</option>`];
    for (const m of models) options.push(`<option value="${e(m.id)}">${e(m.label)} — ${e(modelState(m, chatgpt))}</option>`);
    if (saved?.chosen && !models.some((/** @type {any} */ m) => m.id === saved.chosen)) {
      options.push(`<option value="${e(saved.chosen)}" data-stale="1">${e(saved.chosen)} — not listed by this provider</option>`);
    }
    select.innerHTML = options.join('');
    select.value = saved?.chosen ?? '';
    select.onchange = () => drawEfforts(models, chatgpt, saved);
    drawEfforts(models, chatgpt, saved);
    const status = providers.status();
    const usable = !chatgpt || (status?.signedIn && !providers.unavailable());
    select.disabled = !usable;
    /** @type {HTMLSelectElement} */ (inspectorPart('#chat-effort')).disabled = !usable;
    inspectorPart('#chat-model-note').textContent = chatgpt
      ? usable ? 'Conversations answer with your ChatGPT plan. Jobs keep building with Claude Code.' : 'Connect a ChatGPT account to use this provider. Jobs keep building with Claude Code.'
      : String(L.catalogue?.default ?? '');
    for (const b of inspector.querySelectorAll('[data-local="use-model"], [data-local="check-model"]')) /** @type {HTMLButtonElement} */ (b).disabled = !usable;
  }

  /** @param {any} m @param {boolean} chatgpt */
  function modelState(m, chatgpt) {
    if (chatgpt) return 'ChatGPT';
    if (m.verified?.ok) return `verified: ran as ${m.verified.reported || 'reported model'}`;
    if (m.verified && m.verified.ok === false) return `unavailable: ${m.verified.error || 'refused'}`;
    if (m.source === 'reported') return 'seen on a recent turn';
    return 'not yet verified on this computer';
  }

  /** @param {any[]} models @param {boolean} chatgpt @param {any} saved */
  function drawEfforts(models, chatgpt, saved) {
    const chosen = /** @type {HTMLSelectElement} */ (inspectorPart('#chat-model')).value;
    const model = models.find((m) => m.id === chosen);
    const levels = chatgpt ? (Array.isArray(model?.efforts) && model.efforts.length ? model.efforts : CHATGPT_EFFORTS) : CLAUDE_EFFORTS;
    const select = /** @type {HTMLSelectElement} */ (inspectorPart('#chat-effort'));
    const options = [`<option value="">${chatgpt ? 'The model\'s default effort' : 'Provider default'}</option>`, ...levels.map((l) => `<option value="${e(l)}">${e(l)}</option>`)];
    const effort = saved?.effort ?? '';
    if (effort && !levels.includes(effort)) options.push(`<option value="${e(effort)}" disabled data-stale="1">${e(effort)} — not offered by this model</option>`);
    select.innerHTML = options.join('');
    select.value = effort;
  }

  async function saveModel() {
    const modelSelect = /** @type {HTMLSelectElement} */ (inspectorPart('#chat-model'));
    const effortSelect = /** @type {HTMLSelectElement} */ (inspectorPart('#chat-effort'));
    const model = modelSelect.value;
    const effort = effortSelect.value;
    if (modelSelect.selectedOptions[0]?.dataset.stale) {
      page.notice(`${model} is not listed by this provider now; choose a listed model.`, true);
      return;
    }
    if (effortSelect.selectedOptions[0]?.dataset.stale) {
      page.notice(`Effort ${effort} is not offered by this model; choose one of the listed levels.`, true);
      return;
    }
    const provider = providers?.chosen() ?? 'claude-code';
    const answer = await api.settings(/** @type {string} */ (L.conversationId), { model, effort, provider });
    L.conversation = { ...L.conversation, model: answer?.model ?? { provider, chosen: model, effort } };
    ctx.drawIdentity();
    const who = provider === 'chatgpt' ? 'your ChatGPT plan' : 'Claude Code';
    page.notice(model
      ? `Next turns in this conversation use ${model} with ${who}; work builds with Claude Code.`
      : `Next turns use ${who}'s default model; work builds with Claude Code.`);
    await page.changed();
  }

  async function checkModel() {
    const model = /** @type {HTMLSelectElement} */ (inspectorPart('#chat-model')).value;
    if (!model) {
      page.notice('Choose a model to check.', true);
      return;
    }
    page.notice('Checking with the provider… this runs one short turn.');
    const answer = await api.checkModel({ model, provider: providers?.chosen() ?? 'claude-code' });
    const verified = answer?.verified ?? {};
    page.notice(verified.ok ? `${model} ran as ${verified.reported || 'the reported model'}.` : `${model}: ${verified.error || 'not available'}`, !verified.ok);
    L.modelPanelFor = '';
    await providers?.refresh();
    await drawModelChoices(/** @type {string} */ (L.conversationId));
  }

  function destroyProviders() {
    providers?.destroy();
  }

  return { destroyProviders, loadModels, saveModel, checkModel };
}
