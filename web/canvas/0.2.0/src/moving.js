// @ts-check
// Moving cards on the board: a card is dragged by its title, or moved one
// cell of the grid with the arrow keys while its title has the focus. The
// board decides where the card lands and saves it.

const DRAG_THRESHOLD = 4;
const STEPS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

/**
 * @typedef {object} MovingHost
 * @property {(id: string) => any} cardOf the card of the view with that id
 * @property {() => {stepX: number, stepY: number}} grid the board's grid
 * @property {(id: string, x: number, y: number) => Promise<any>} move saves the card at that place
 * @property {() => void} redraw puts a card whose drag was cancelled back
 */

/** @param {HTMLElement} surface the element that holds the cards @param {MovingHost} host */
export function attachMoving(surface, host) {
  /** @param {PointerEvent} event */
  function onPointerDown(event) {
    const head = /** @type {HTMLElement | null} */ (/** @type {HTMLElement} */ (event.target).closest('[data-move]'));
    if (!head || event.button !== 0) return;
    const node = /** @type {HTMLElement | null} */ (head.closest('.canvas-card'));
    const card = host.cardOf(head.dataset.move ?? '');
    if (!node || !card) return;
    const start = { x: event.clientX, y: event.clientY };
    let moved = false;
    head.setPointerCapture(event.pointerId);
    const follow = (/** @type {PointerEvent} */ move) => {
      const dx = move.clientX - start.x;
      const dy = move.clientY - start.y;
      if (!moved && Math.hypot(dx, dy) < DRAG_THRESHOLD) return;
      moved = true;
      node.classList.add('dragging');
      node.style.setProperty('left', `${Math.max(0, card.x + dx)}px`);
      node.style.setProperty('top', `${Math.max(0, card.y + dy)}px`);
    };
    const drop = (/** @type {PointerEvent} */ up) => {
      head.removeEventListener('pointermove', follow);
      head.removeEventListener('pointerup', drop);
      head.removeEventListener('pointercancel', drop);
      node.classList.remove('dragging');
      if (moved && up.type === 'pointerup') host.move(card.id, card.x + up.clientX - start.x, card.y + up.clientY - start.y);
      else if (moved) host.redraw();
    };
    head.addEventListener('pointermove', follow);
    head.addEventListener('pointerup', drop);
    head.addEventListener('pointercancel', drop);
  }

  /** @param {KeyboardEvent} event */
  function onKeyDown(event) {
    const head = /** @type {HTMLElement | null} */ (/** @type {HTMLElement} */ (event.target).closest?.('[data-move]'));
    const step = STEPS[/** @type {keyof STEPS} */ (event.key)];
    if (!head || !step) return;
    event.preventDefault();
    const card = host.cardOf(head.dataset.move ?? '');
    if (!card) return;
    const grid = host.grid();
    const id = card.id;
    // The board is drawn anew after the move; the moved card keeps the focus.
    host.move(id, card.x + step[0] * grid.stepX, card.y + step[1] * grid.stepY).then(() => {
      /** @type {HTMLElement | null} */ (surface.querySelector(`[data-move="${CSS.escape(id)}"]`))?.focus();
    });
  }

  surface.addEventListener('pointerdown', onPointerDown);
  surface.addEventListener('keydown', onKeyDown);
}
