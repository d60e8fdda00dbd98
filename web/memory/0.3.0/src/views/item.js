// @ts-check
// What every layout shows of an item: its glyph, and what opening it does.

const GLYPHS = { folder: '▸', page: '¶', note: '✧', link: '↗', image: '▣', video: '▶', file: '▤' };

/** @param {string} type */
export function glyph(type) {
  return GLYPHS[type] ?? '·';
}

/** @param {any} ctx @param {any} record */
export function openItem(ctx, record) {
  return () => ctx.act(() => (record.type === 'folder' ? ctx.openPlace(record.id) : ctx.openRecord(record.id)));
}
