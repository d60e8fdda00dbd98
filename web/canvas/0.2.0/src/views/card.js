// @ts-check
// One card of the board: a Memory record placed as a source, or one of an
// agent's settings. The card only draws; the board handles what is pressed.
import { element } from '../../../../shared/dom.js';
import { settingText } from '../model/board.js';

const TYPE_NAMES = {
  note: 'Note', page: 'Page', folder: 'Folder', prompt: 'Prompt', instruction: 'Instruction',
  conversation: 'Conversation', link: 'Link', file: 'File', image: 'Image', video: 'Video',
};
const MODES = { always: 'Always included', reference: 'As a reference' };

/**
 * @param {any} card the card of the view, with its display keys
 * @param {any} view the Canvas view the card belongs to
 * @param {{editing: boolean, agentCanvas: boolean}} context
 */
export function drawCard(card, view, context) {
  const setting = card.kind === 'setting';
  const descriptor = setting ? view.settings?.settings?.[card.setting] : null;
  const title = setting ? descriptor?.label ?? String(card.setting) : card.title;
  const kindLabel = setting ? 'Setting' : card.available ? TYPE_NAMES[/** @type {keyof TYPE_NAMES} */ (card.recordType)] ?? 'Record' : 'Unavailable';
  const body = setting ? settingText(card.setting, card.value, descriptor) : card.excerpt;
  const canEdit = setting ? card.setting !== 'tools' && !!descriptor : card.editable === true;
  const node = element('article', {
    class: `canvas-card${context.editing ? ' editing' : ''}`,
    dataset: { id: card.id, kind: setting ? 'setting' : 'memory', available: String(setting || card.available !== false) },
    'aria-label': title,
  },
  element('header', { class: 'canvas-card-head', tabindex: '0', dataset: { move: card.id },
    title: 'Drag to move; arrow keys move it one cell', 'aria-label': `Move ${title}` },
  element('span', { class: 'canvas-kind' }, kindLabel),
  element('strong', { class: 'canvas-card-title' }, title || 'Untitled')),
  element('p', { class: 'canvas-card-body' }, body || (setting ? 'Empty' : 'No text yet.')),
  element('footer', { class: 'canvas-card-foot' },
    !setting && context.agentCanvas && card.available !== false
      ? element('select', { class: 'canvas-mode', 'aria-label': 'How the agent uses this record', dataset: { mode: card.id } },
        Object.entries(MODES).map(([value, label]) => element('option', { value, selected: card.mode === value }, label)))
      : null,
    element('span', { class: 'canvas-spacer' }),
    canEdit ? element('button', { type: 'button', class: 'small', dataset: { edit: card.id } }, 'Edit') : null,
    !setting && card.available ? element('button', { type: 'button', class: 'small quiet', dataset: { open: card.recordId } }, 'Open') : null,
    setting ? null : element('button', { type: 'button', class: 'small quiet danger', dataset: { remove: card.id }, 'aria-label': `Remove ${title} from the Canvas` }, 'Remove')));
  node.style.setProperty('left', `${Number(card.x) || 0}px`);
  node.style.setProperty('top', `${Number(card.y) || 0}px`);
  return node;
}
