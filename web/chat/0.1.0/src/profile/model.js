// @ts-check
// Pure rules of an agent's profile: its role, and the kinds of the blocks of
// its Memory page, what each starts with, and which of them are drawn.

export const BLOCK_KINDS = { paragraph: 'Text', heading: 'Heading', bullet: 'Bullet', numbered: 'Numbered', checklist: 'To-do', quote: 'Quote' };
const MAX_DEPTH = 6;

/** @param {any} agent */
export function roleOf(agent) {
  if (agent?.starter === 'builder') return 'Builder';
  if (agent?.main) return 'Main agent · coordinator and curator';
  if (agent?.parentId) return 'Sub-agent';
  return 'Agent';
}

/** The data a block kind starts with. @param {string} kind */
export function dataForKind(kind) {
  if (kind === 'heading') return { level: 2 };
  if (kind === 'checklist') return { checked: false };
  return {};
}

/** The kind of the block added after one: Text after a heading, else the same. @param {string} kind */
export function kindAfter(kind) {
  return kind === 'heading' ? 'paragraph' : kind in BLOCK_KINDS ? kind : 'paragraph';
}

/**
 * The blocks to draw, with their depth: top-level blocks of an unknown type
 * are Text; nested blocks of an unknown type are left out.
 * @param {any[]} children @param {number} [depth]
 * @returns {{block: any, kind: string, depth: number}[]}
 */
export function visibleBlocks(children, depth = 0) {
  const out = [];
  for (const block of children ?? []) {
    const known = block.type in BLOCK_KINDS;
    if (!known && depth > 0) continue;
    out.push({ block, kind: known ? block.type : 'paragraph', depth: Math.min(depth, MAX_DEPTH - 1) });
    out.push(...visibleBlocks(block.children, depth + 1));
  }
  return out;
}
