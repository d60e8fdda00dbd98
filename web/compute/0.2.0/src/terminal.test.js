// The terminal screen shows only what the guest sent: text, line endings and
// wrapping as a terminal does, known escape sequences applied, unknown ones
// dropped, and keys turned into the bytes a shell expects.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Terminal, paletteColour } from './terminal.js';

// Just enough of a page for the screen to draw into: nodes with a style
// object, children and text, and the drawing read back as the blocks, runs
// and styles the person would see.
function fakeNode(tag) {
  const styles = [];
  return {
    tag,
    className: '',
    textContent: '',
    children: [],
    style: { setProperty: (name, value) => styles.push(`${name}:${value}`) },
    styles,
    get firstChild() { return this.children[0] ?? (this.textContent ? this.textContent : null); },
    append(...nodes) { this.children.push(...nodes); },
  };
}

function fakeElement() {
  const listeners = {};
  const created = [];
  return {
    classList: { add() {} },
    setAttribute() {},
    addEventListener(type, handler) { listeners[type] = handler; },
    listeners,
    created,
    ownerDocument: { createElement: (tag) => { created.push(tag); return fakeNode(tag); } },
    blocks: [],
    replaceChildren(...nodes) { this.blocks = nodes; },
    scrollHeight: 0,
    scrollTop: 0,
    clientHeight: 0,
  };
}

/** Each drawn run as [its text, its styles joined by ";"]. */
const runs = (element) => element.blocks.flatMap((block) => block.children.map((span) => [span.textContent, span.styles.join(';')]));

function terminal(cols = 10, rows = 4) {
  const sent = [];
  const resized = [];
  const element = fakeElement();
  const screen = new Terminal(element, (data) => sent.push(data), (c, r) => resized.push([c, r]), cols, rows);
  return { screen, sent, resized, element };
}

const lines = (t) => t.screen.map((line) => line.map((cell) => cell.ch).join('').trimEnd());

test('text, carriage returns, line feeds and wrapping', () => {
  const cases = [
    ['hello', ['hello', '', '', ''], [5, 0]],
    ['ab\r\ncd', ['ab', 'cd', '', ''], [2, 1]],
    ['ab\ncd', ['ab', '  cd', '', ''], [4, 1]],
    ['abc\rX', ['Xbc', '', '', ''], [1, 0]],
    ['ab\bX', ['aX', '', '', ''], [2, 0]],
    ['\b\bX', ['X', '', '', ''], [1, 0]],
    ['a\tb', ['a       b', '', '', ''], [9, 0]],
    ['\t\t\tX', ['         X', '', '', ''], [9, 0]],
    ['0123456789', ['0123456789', '', '', ''], [9, 0]],
    ['0123456789A', ['0123456789', 'A', '', ''], [1, 1]],
    ['0123456789\r\nA', ['0123456789', 'A', '', ''], [1, 1]],
    ['a\x07\x01\x7fb', ['ab', '', '', ''], [2, 0]],
    ['1\r\n2\r\n3\r\n4\r\n5', ['2', '3', '4', '5'], [1, 3]],
  ];
  for (const [input, expected, [x, y]] of cases) {
    const { screen } = terminal();
    screen.write(input);
    assert.deepEqual(lines(screen), expected, JSON.stringify(input));
    assert.deepEqual([screen.x, screen.y], [x, y], JSON.stringify(input));
  }
});

test('escape sequences act or are dropped, never printed', () => {
  const cases = [
    ['a\x1b]0;title\x07b', ['ab']],
    ['a\x1b]0;title\x1b\\b', ['ab']],
    ['a\x1bPq#0;2;0;0;0\x1b\\b', ['ab']],
    ['a\x1b(Bb\x1b#8c', ['abc']],
    ['a\x1b[5;3zb\x1b[?1000hc', ['abc']],
    ['abcdef\x1b[3D\x1b[K', ['abc']],
    ['abcdef\x1b[3G\x1b[1K', ['   def']],
    ['abcdef\x1b[2K', ['']],
    ['abcdef\x1b[1G\x1b[2P', ['cdef']],
    ['abcdef\x1b[1G\x1b[2@', ['  abcdef']],
    ['abcdef\x1b[2G\x1b[3X', ['a   ef']],
    ['\x1b[2;3HX', ['', '  X']],
    ['\x1b[3;99HX', ['', '', '         X']],
    ['ab\x1b[2J', ['']],
    ['a\x1b7\x1b[3;3Hb\x1b8c', ['ac', '', '  b']],
    ['top\r\nmid\x1b[1;1H\x1bM', ['', 'top', 'mid']],
    ['\x1b[2;3rX', ['', 'X']],
  ];
  for (const [input, expected] of cases) {
    const { screen } = terminal();
    screen.write(input);
    assert.deepEqual(lines(screen).slice(0, expected.length), expected, JSON.stringify(input));
  }
});

test('a wrap stays pending through E and cleared by cursor moves', () => {
  const { screen } = terminal();
  screen.write('0123456789\x1b[AX');
  assert.deepEqual(lines(screen).slice(0, 2), ['012345678X', ''], 'A clears the pending wrap');
  const other = terminal().screen;
  other.write('\x1b[2;1H0123456789\x1b[EX');
  assert.deepEqual(lines(other).slice(1, 4), ['0123456789', '', 'X'], 'E moves down and the wrap is still pending');
});

test('a character split between two writes is shown once', () => {
  const { screen } = terminal();
  const bytes = new TextEncoder().encode('é€');
  screen.write(bytes.slice(0, 1));
  screen.write(bytes.slice(1, 3));
  screen.write(bytes.slice(3));
  assert.deepEqual(lines(screen)[0], 'é€');
  assert.equal(screen.bytesWritten, 5);
});

test('the cursor position report answers through the input', () => {
  const { screen, sent } = terminal();
  screen.write('\x1b[6n');
  screen.write('ab\r\ncd\x1b[6n');
  assert.deepEqual(sent, ['\x1b[1;1R', '\x1b[2;3R']);
});

test('the alternate screen keeps the main one and its cursor, and adds nothing to the scrollback', () => {
  const { screen } = terminal(10, 3);
  screen.write('main\r\nxy');
  screen.write('\x1b[?1049h');
  assert.deepEqual(lines(screen), ['', '', '']);
  screen.write('1\r\n2\r\n3\r\n4\r\n5');
  assert.deepEqual(lines(screen), ['3', '4', '5']);
  screen.write('\x1b[?1049l');
  assert.deepEqual(lines(screen), ['main', 'xy', '']);
  assert.deepEqual([screen.x, screen.y], [2, 1]);
  assert.equal(screen.scrollback.length, 0);
});

test('lines leaving the top of the main screen enter a bounded scrollback', () => {
  const { screen, element } = terminal(10, 2);
  screen.write(Array.from({ length: 2100 }, (_, i) => `${i}\r\n`).join(''));
  assert.equal(screen.scrollback.length, 2000);
  assert.equal(screen.scrollback[0].map((c) => c.ch).join('').trimEnd(), '99', 'the oldest lines went first');
  assert.equal(screen.scrollback.at(-1).map((c) => c.ch).join('').trimEnd(), '2098');
  assert.equal(element.blocks.length, 402, 'the last 400 lines and the screen');
  assert.ok(element.blocks.every((block) => block.className === 'terminal-line'));
  // A scroll region below the first line keeps its lines out of the scrollback.
  const region = terminal(10, 3).screen;
  region.write('a\r\nb\r\nc\x1b[2;3r\x1b[3;1H\r\nx\r\ny');
  assert.deepEqual(lines(region), ['a', 'x', 'y']);
  assert.equal(region.scrollback.length, 0);
});

test('styles and the palette', () => {
  const { screen } = terminal(20, 2);
  screen.write('\x1b[1;31mA\x1b[38;2;1;2;3;4mB\x1b[0;38;5;200;48;5;21mC\x1b[7;22mD\x1b[0;94;103mE\x1b[mF\x1b[38;5mG');
  const styles = screen.screen[0].slice(0, 7).map((cell) => [cell.style.fg, cell.style.bg, cell.style.flags]);
  assert.deepEqual(styles, [[1, 0, 1], [1, 0, 3], [200, 21, 0], [200, 21, 8], [12, 11, 0], [7, 0, 0], [7, 0, 0]]);
  assert.deepEqual([0, 15, 16, 196, 231, 232, 255].map(paletteColour),
    ['#1f2421', '#ffffff', '#000000', '#ff0000', '#ffffff', '#080808', '#eeeeee']);
});

test('drawing puts the text in as text and shows the cursor cell swapped', () => {
  const { screen, element } = terminal(10, 1);
  screen.write('<b>&\x1b[7mx\x1b[0m');
  assert.deepEqual(runs(element).slice(0, 2), [['<b>&', 'color:#dfe5da'], ['x', 'color:#1f2421;background:#dfe5da']]);
  assert.deepEqual([...new Set(element.created)], ['div', 'span'], 'the text makes no elements of its own');
  // The inverse x is drawn swapped; the cursor after it swaps its blank cell.
  assert.deepEqual(runs(element)[2], [' ', 'color:#1f2421;background:#dfe5da']);
  screen.write('\x1b[?25l');
  assert.equal(runs(element).filter(([, style]) => style.includes('background')).length, 1, 'a hidden cursor is not drawn');
  // Bold, underline and faint.
  const styled = terminal(10, 2);
  styled.screen.write('\x1b[1;4;2mB');
  assert.deepEqual(runs(styled.element)[0], ['B', 'color:#dfe5da;font-weight:700;text-decoration:underline;opacity:0.7']);
});

test('keys become the bytes a shell expects', () => {
  const cases = [
    [{ key: 'Enter' }, '\r'],
    [{ key: 'Backspace' }, '\x7f'],
    [{ key: 'Tab' }, '\t'],
    [{ key: 'Delete' }, '\x1b[3~'],
    [{ key: 'ArrowUp' }, '\x1b[A'],
    [{ key: 'Home' }, '\x1b[H'],
    [{ key: 'PageDown' }, '\x1b[6~'],
    [{ key: 'c', ctrlKey: true }, '\x03'],
    [{ key: '[', ctrlKey: true }, '\x1b'],
    [{ key: ' ', ctrlKey: true }, '\x00'],
    [{ key: 'é' }, 'é'],
    [{ key: 'x', altKey: true }, undefined],
    [{ key: 'v', ctrlKey: true }, undefined],
    [{ key: 'v', metaKey: true }, undefined],
    [{ key: 'F5' }, undefined],
    [{ key: 'Shift' }, undefined],
  ];
  for (const [event, expected] of cases) {
    const { sent, element } = terminal();
    let prevented = false;
    element.listeners.keydown({ ctrlKey: false, altKey: false, metaKey: false, ...event, preventDefault() { prevented = true; } });
    assert.equal(sent[0], expected, JSON.stringify(event));
    assert.equal(prevented, expected !== undefined, JSON.stringify(event));
  }
  const { screen, sent, element } = terminal();
  screen.write('\x1b[?1h');
  for (const key of ['ArrowUp', 'ArrowLeft', 'End']) element.listeners.keydown({ key, preventDefault() {} });
  assert.deepEqual(sent, ['\x1bOA', '\x1bOD', '\x1bOF']);
});

test('paste is one input, bracketed when the shell asked for it', () => {
  const paste = (element, text) => element.listeners.paste({ clipboardData: { getData: () => text }, preventDefault() {} });
  const plain = terminal();
  paste(plain.element, 'one\ntwo');
  assert.deepEqual(plain.sent, ['one\rtwo']);
  const bracketed = terminal();
  bracketed.screen.write('\x1b[?2004h');
  paste(bracketed.element, 'one\ntwo');
  assert.deepEqual(bracketed.sent, ['\x1b[200~one\ntwo\x1b[201~']);
});

test('resizing keeps the cells that fit, also of the main screen behind the alternate one', () => {
  const { screen, resized } = terminal(10, 3);
  screen.write('abcdefghij\r\nsecond\r\nthird');
  screen.resize(10, 3);
  assert.deepEqual(resized, [], 'an unchanged size is no resize');
  screen.write('\x1b[?1049h');
  screen.resize(4, 2);
  assert.deepEqual(resized, [[4, 2]]);
  screen.write('\x1b[?1049l');
  assert.deepEqual(lines(screen), ['abcd', 'seco']);
  assert.ok(screen.x < 4 && screen.y < 2);
  screen.write('X\r\nY');
  assert.equal(screen.screen.every((line) => line.length === 4), true);
});

test('reset clears the screen and keeps the scrollback and the modes', () => {
  const { screen } = terminal(10, 1);
  screen.write('old\r\nline\x1b[?2004h\x1b[?1h\x1b[31m');
  screen.reset();
  assert.deepEqual(lines(screen), ['']);
  assert.equal(screen.scrollback.length, 1);
  assert.equal(screen.bracketedPaste, true);
  assert.equal(screen.appCursor, true);
  assert.equal(screen.style.fg, 7);
});

test('starting over for another session drops the scrollback too', () => {
  const { screen, element } = terminal(10, 1);
  screen.write('earlier\r\nsession');
  screen.startOver();
  assert.deepEqual(screen.scrollback, []);
  assert.deepEqual(lines(screen), ['']);
  assert.equal(runs(element).map(([text]) => text).join('').trim(), '');
});
