// @ts-check
// The labels the person sees for kinds, blocks, layouts, property types and fields, in their order.

export const KINDS = [
  ['folder', 'Folder'], ['page', 'Page'], ['note', 'Note'], ['prompt', 'Prompt'], ['instruction', 'Instruction'],
  ['conversation', 'Conversation'], ['link', 'Link'], ['image', 'Image'], ['video', 'Video'], ['file', 'File'],
];
export const BLOCKS = [
  ['paragraph', 'Text'], ['heading', 'Heading'], ['bullet', 'Bullet'], ['numbered', 'Numbered'], ['checklist', 'To-do'],
  ['quote', 'Quote'], ['code', 'Code'], ['divider', 'Divider'], ['embed', 'Embed'], ['query', 'Query'],
];
export const LAYOUTS = [
  ['table', 'Table'], ['page', 'Page'], ['list', 'List'], ['card', 'Cards'], ['kanban', 'Kanban'], ['graph', 'Graph'], ['canvas', 'Canvas'],
];
export const PROPERTY_TYPES = [
  ['text', 'Text'], ['select', 'Select'], ['multi', 'Multi-select'], ['number', 'Number'], ['checkbox', 'Checkbox'],
  ['date', 'Date'], ['reference', 'Reference'],
];
export const FIELDS = [
  ['type', 'Type'], ['tags', 'Tags'], ['updated', 'Updated'], ['created', 'Created'], ['excerpt', 'Excerpt'], ['links', 'Links'],
];

const lookup = (/** @type {string[][]} */ table) => new Map(table.map(([id, label]) => [id, label]));
const kindLabels = lookup(KINDS);
const blockLabels = lookup(BLOCKS);
const layoutLabels = lookup(LAYOUTS);

export const KIND_IDS = KINDS.map(([id]) => id);
export const BLOCK_IDS = BLOCKS.map(([id]) => id);

/** The label of a record's kind or block kind; the id itself when unknown. @param {string} type */
export function kindLabel(type) {
  return kindLabels.get(type) ?? blockLabels.get(type) ?? type;
}

/** @param {string} layout */
export function layoutLabel(layout) {
  return layoutLabels.get(layout) ?? layout;
}

/** @param {string} type */
export function isBlock(type) {
  return blockLabels.has(type);
}

/** The slash commands of a block, in palette order. */
export const SLASH_COMMANDS = [
  { id: 'paragraph', label: 'Text', description: 'Plain paragraph', aliases: ['text', 'p'], type: 'paragraph' },
  { id: 'heading1', label: 'Heading 1', description: 'Large section title', aliases: ['h1', 'title'], type: 'heading', level: 1 },
  { id: 'heading2', label: 'Heading 2', description: 'Section title', aliases: ['h2', 'heading'], type: 'heading', level: 2 },
  { id: 'heading3', label: 'Heading 3', description: 'Subsection', aliases: ['h3'], type: 'heading', level: 3 },
  { id: 'bullet', label: 'Bullet list', description: 'Unordered list item', aliases: ['ul', 'list'], type: 'bullet' },
  { id: 'numbered', label: 'Numbered list', description: 'Ordered list item', aliases: ['ol', 'num'], type: 'numbered' },
  { id: 'checklist', label: 'To-do', description: 'Checkbox item', aliases: ['todo', 'check', 'task'], type: 'checklist' },
  { id: 'quote', label: 'Quote', description: 'Emphasised quotation', aliases: ['blockquote'], type: 'quote' },
  { id: 'code', label: 'Code', description: 'Monospace block', aliases: ['pre'], type: 'code' },
  { id: 'divider', label: 'Divider', description: 'Horizontal rule', aliases: ['hr', 'line'], type: 'divider' },
  { id: 'embed', label: 'Embed', description: 'Show another record here', aliases: ['ref'], type: 'embed' },
  { id: 'query', label: 'Query', description: 'Live filtered list', aliases: ['collection', 'filter'], type: 'query' },
];

/** The slash commands that match the text typed after "/". @param {string} text */
export function matchCommands(text) {
  const wanted = text.trim().toLowerCase();
  if (!wanted) return SLASH_COMMANDS;
  return SLASH_COMMANDS.filter(
    (command) =>
      command.label.toLowerCase().includes(wanted) ||
      command.id.includes(wanted) ||
      command.aliases.some((alias) => alias.includes(wanted) || wanted.includes(alias)),
  );
}

/** The title of the place a collection shows: Memory at home, else its folder's. @param {any} state */
export function placeTitle(state) {
  if (state.scope === 'home') return 'Memory';
  return state.scopeInfo?.title || 'Folder';
}
