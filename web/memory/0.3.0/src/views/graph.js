// @ts-check
// The Graph layout: records and their links drawn around a record or the place.
import { element, replace } from '../../../../shared/dom.js';
import { graphHeight, graphLabel, layoutGraph } from '../model/graph.js';
import { kindLabel } from '../model/vocabulary.js';

const SVG = 'http://www.w3.org/2000/svg';

/** @param {string} tag @param {Record<string, any>} attributes @param {...Node} children */
function svg(tag, attributes, ...children) {
  const node = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
  node.append(...children);
  return node;
}

/** @param {any} ctx @param {HTMLElement} items */
export async function drawGraph(ctx, items) {
  const { state } = ctx;
  const root = state.graphRoot || (state.scope === 'home' ? null : state.scope);
  replace(items, element('div', { class: 'loading' }, element('div', { class: 'shimmer wide' })));
  let graph;
  try {
    graph = await ctx.api.graph(state.view.config.depth, root);
  } catch (error) {
    ctx.fail(error);
    replace(items, element('p', { class: 'empty-line error' }, error?.message || 'Please try again.'));
    return;
  }
  if (ctx.isDestroyed() || state.view.layout !== 'graph') return;
  const nodes = graph.nodes ?? [];
  const edges = graph.edges ?? [];
  if (!nodes.length) {
    replace(items, element('p', { class: 'empty-line' }, 'No records to draw yet.'));
    return;
  }
  const width = 1000;
  const height = graphHeight(nodes.length);
  const placed = layoutGraph(nodes, edges, width, height);
  const open = (/** @type {any} */ node) => ctx.act(() => (node.type === 'folder' ? ctx.openPlace(node.id) : ctx.openRecord(node.id)));
  const picture = svg('svg', {
    // A group, not a picture: a picture's parts are hidden from a screen
    // reader, and each record in it is a button to open it.
    viewBox: `0 0 ${width} ${height}`, class: 'graph', role: 'group',
    'aria-label': `Graph of ${nodes.length} records and ${edges.length} links`,
  });
  for (const edge of edges) {
    const a = placed.get(edge.source);
    const b = placed.get(edge.target);
    if (!a || !b) continue;
    picture.append(svg('line', { x1: a.x, y1: a.y, x2: b.x, y2: b.y, class: 'graph-link' }, svg('title', {}, document.createTextNode(edge.type ?? ''))));
  }
  for (const node of nodes) {
    const at = placed.get(node.id);
    if (!at) continue;
    const start = node.id === graph.start;
    const title = node.title || kindLabel(node.type);
    const group = svg('g', { class: `graph-node${start ? ' start' : ''}`, tabindex: 0, role: 'button', 'aria-label': title },
      svg('circle', { cx: at.x, cy: at.y, r: 18, class: 'hit' }),
      svg('circle', { cx: at.x, cy: at.y, r: start ? 11 : 8, class: 'dot' }),
      svg('text', { x: at.x, y: at.y + 26, 'text-anchor': 'middle' }, document.createTextNode(graphLabel(title))));
    group.addEventListener('click', () => open(node));
    // A button opens with Enter or Space.
    group.addEventListener('keydown', (event) => {
      const key = /** @type {KeyboardEvent} */ (event).key;
      if (key !== 'Enter' && key !== ' ') return;
      event.preventDefault();
      open(node);
    });
    picture.append(group);
  }
  replace(items, element('div', { class: 'graph-view' },
    picture,
    graph.truncated && element('p', { class: 'hint' }, 'Showing the most recent records only.'),
    state.graphRoot && element('button', {
      type: 'button', class: 'quiet',
      // All of Memory, as it says: the graph of home, whichever place the
      // record was shown in.
      onclick: () => ctx.act(() => ctx.openPlace('home', { layout: 'graph' })),
    }, 'Show all of Memory'),
    element('details', { class: 'graph-list' },
      element('summary', null, `Records in this graph (${nodes.length})`),
      element('ul', null, nodes.map((/** @type {any} */ node) => element('li', null,
        element('button', { type: 'button', class: 'link', onclick: () => open(node) }, node.title || kindLabel(node.type))))))));
}
