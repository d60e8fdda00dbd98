// @ts-check
// A force layout in free space, fitted into the drawing.

const K = 90;

/**
 * Places the nodes; links between unknown nodes or from a node to itself are ignored.
 * @param {{id: string}[]} nodes
 * @param {{source: string, target: string}[]} links
 * @param {number} width @param {number} height
 * @returns {Map<string, {x: number, y: number}>}
 */
export function layoutGraph(nodes, links, width, height) {
  const index = new Map(nodes.map((node, i) => [node.id, i]));
  const pos = nodes.map((_, i) => {
    const angle = i * 2.399;
    const radius = K * Math.sqrt(i + 0.5);
    return { x: Math.cos(angle) * radius, y: Math.sin(angle) * radius };
  });
  const edges = links
    .map((link) => [index.get(link.source), index.get(link.target)])
    .filter(([a, b]) => a !== undefined && b !== undefined && a !== b);
  let t = 2 * K;
  const steps = nodes.length > 150 ? 120 : 260;
  for (let step = 0; step < steps; step++) {
    const disp = pos.map((p) => ({ x: -0.06 * p.x, y: -0.06 * p.y }));
    for (let i = 0; i < pos.length; i++) {
      for (let j = i + 1; j < pos.length; j++) {
        const ox = pos[i].x - pos[j].x;
        const oy = pos[i].y - pos[j].y;
        const d = Math.max(Math.hypot(ox, oy), 1);
        const f = (K * K) / (d * d);
        disp[i].x += ox * f; disp[i].y += oy * f;
        disp[j].x -= ox * f; disp[j].y -= oy * f;
      }
    }
    for (const [s, g] of /** @type {number[][]} */ (edges)) {
      const ox = pos[s].x - pos[g].x;
      const oy = pos[s].y - pos[g].y;
      const d = Math.hypot(ox, oy);
      disp[s].x -= (ox * d) / K; disp[s].y -= (oy * d) / K;
      disp[g].x += (ox * d) / K; disp[g].y += (oy * d) / K;
    }
    for (let i = 0; i < pos.length; i++) {
      const length = Math.max(Math.hypot(disp[i].x, disp[i].y), 0.01);
      const move = Math.min(length, t);
      pos[i].x += (disp[i].x / length) * move;
      pos[i].y += (disp[i].y / length) * move;
    }
    t *= 0.96;
  }
  return fit(nodes, pos, width, height);
}

/** @param {{id: string}[]} nodes @param {{x: number, y: number}[]} pos @param {number} W @param {number} H */
function fit(nodes, pos, W, H) {
  const xs = pos.map((p) => p.x);
  const ys = pos.map((p) => p.y);
  const extent = (/** @type {number[]} */ values) => (values.length ? Math.max(...values) - Math.min(...values) : 0) || 1;
  const middle = (/** @type {number[]} */ values) => (values.length ? (Math.max(...values) + Math.min(...values)) / 2 : 0);
  const scale = Math.min(1.6, (W - 220) / extent(xs), (H - 100) / extent(ys));
  const cx = middle(xs);
  const cy = middle(ys);
  const placed = pos.map((p) => ({ x: W / 2 + (p.x - cx) * scale, y: (H - 20) / 2 + (p.y - cy) * scale }));
  const clampX = (/** @type {number} */ x) => Math.min(W - 110, Math.max(110, x));
  const clampY = (/** @type {number} */ y) => Math.min(H - 60, Math.max(40, y));
  for (let pass = 0; pass < 40; pass++) {
    for (let i = 0; i < placed.length; i++) {
      for (let j = i + 1; j < placed.length; j++) {
        const ox = placed[i].x - placed[j].x;
        const oy = placed[i].y - placed[j].y;
        const d = Math.hypot(ox, oy);
        if (d >= 70) continue;
        const push = (70 - d) / 2;
        const ux = d > 0 ? ox / d : 1;
        const uy = d > 0 ? oy / d : 0;
        placed[i] = { x: clampX(placed[i].x + ux * push), y: clampY(placed[i].y + uy * push) };
        placed[j] = { x: clampX(placed[j].x - ux * push), y: clampY(placed[j].y - uy * push) };
      }
    }
  }
  return new Map(nodes.map((node, i) => [node.id, placed[i]]));
}

/** The drawing's height: 420 for at most 8 nodes, else 640. @param {number} count */
export function graphHeight(count) {
  return count <= 8 ? 420 : 640;
}

/** A node's label: longer than 28 characters shows 27 and "…". @param {string} title */
export function graphLabel(title) {
  return title.length > 28 ? `${title.slice(0, 27)}…` : title;
}
