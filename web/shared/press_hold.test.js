// When a drawing asked for while a press is held on an area is made.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { pressHold } from './press_hold.js';

class FakeElement extends EventTarget {
  constructor(tag = 'div') { super(); this.tag = tag; }
  closest(tag) { return this.tag === tag ? this : null; }
}
globalThis.Element = FakeElement;
beforeEach(() => { globalThis.window = new EventTarget(); });

/** An event of `type` with the fields a browser gives it. */
const event = (type, fields = {}) => Object.assign(new Event(type), fields);
const mainPress = () => event('pointerdown', { isPrimary: true, button: 0 });
const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 5));

/** An area pressed by `press`, with a drawing asked for while held. */
function pressedArea(press = mainPress()) {
  const area = new FakeElement();
  const presses = pressHold(area);
  area.dispatchEvent(press);
  let drawn = 0;
  const drawnNow = presses.draw(() => { drawn += 1; });
  return { area, presses, drawnNow, drawn: () => drawn };
}

test('a drawing waits for the main press to be let go, then is made once the click has had its turn', async () => {
  const pressed = pressedArea();
  assert.equal(pressed.drawnNow, false);
  await nextTurn();
  assert.equal(pressed.drawn(), 0, 'not while the press is held');
  window.dispatchEvent(event('pointerup'));
  assert.equal(pressed.drawn(), 0, 'not before the click the release makes');
  await nextTurn();
  assert.equal(pressed.drawn(), 1);
});

test('a press whose release never reaches the page holds no drawing', async () => {
  // Each ends a press that makes no click, or after which the page hears
  // no release: a context menu or a drag takes the pointer's release.
  const ends = [
    ['the pointer taken by the system', () => window.dispatchEvent(event('pointercancel'))],
    ['the window leaving the front', () => window.dispatchEvent(event('blur'))],
    ['a long touch opening the context menu', () => window.dispatchEvent(event('contextmenu'))],
    ['a press dragged away and dropped', () => window.dispatchEvent(event('dragend'))],
  ];
  for (const [name, end] of ends) {
    const pressed = pressedArea();
    end();
    await nextTurn();
    assert.equal(pressed.drawn(), 1, name);
  }
  for (const button of [1, 2]) {
    const pressed = pressedArea(event('pointerdown', { isPrimary: true, button }));
    assert.equal(pressed.drawnNow, true, `a press of button ${button}, which clicks nothing`);
  }
});

test('Space held on a button holds the drawing until it is let go', async () => {
  const area = new FakeElement();
  const presses = pressHold(area);
  const button = new FakeElement('button');
  // The key reaches the area as it would from the focused button inside it.
  area.dispatchEvent(event('keydown', { key: ' ' }));
  assert.equal(presses.draw(() => {}), true, 'Space outside a button clicks nothing');
  let drawn = 0;
  const keydown = event('keydown', { key: ' ' });
  Object.defineProperty(keydown, 'target', { value: button });
  area.dispatchEvent(keydown);
  assert.equal(presses.draw(() => { drawn += 1; }), false);
  window.dispatchEvent(event('keyup', { key: ' ' }));
  await nextTurn();
  assert.equal(drawn, 1);
});

test('an area taken down makes no drawing it held', async () => {
  const pressed = pressedArea();
  pressed.presses.stop();
  window.dispatchEvent(event('pointerup'));
  await nextTurn();
  assert.equal(pressed.drawn(), 0);
});
