// The terminal screen: draws exactly the bytes a terminal produced and turns
// keys into the bytes a shell expects. It has no commands of its own, never
// echoes, and drops escape sequences it does not know.

const BASE = ['#1f2421', '#b3402f', '#4f7d3a', '#9a7b16', '#3c6ea5', '#8a4f9e', '#2f7d78', '#dfe5da',
  '#6b736c', '#d76a55', '#78a860', '#c7a52f', '#6d9ad6', '#b47cc6', '#59a8a1', '#ffffff'];
const STEPS = [0, 95, 135, 175, 215, 255];

export function paletteColour(index) {
  if (index < 16) return BASE[index];
  const hex = (v) => v.toString(16).padStart(2, '0');
  if (index < 232) {
    const n = index - 16;
    return `#${hex(STEPS[Math.floor(n / 36)])}${hex(STEPS[Math.floor(n / 6) % 6])}${hex(STEPS[n % 6])}`;
  }
  const grey = 8 + 10 * (index - 232);
  return `#${hex(grey)}${hex(grey)}${hex(grey)}`;
}

const DEFAULT_STYLE = Object.freeze({ fg: 7, bg: 0, flags: 0 });
const SCROLLBACK = 2000;
const DRAWN_SCROLLBACK = 400;

function blankLine(cols, style = DEFAULT_STYLE) {
  return Array.from({ length: cols }, () => ({ ch: ' ', style }));
}

export class Terminal {
  constructor(element, onInput, onResize, cols = 80, rows = 24) {
    this.element = element;
    this.onInput = onInput || (() => {});
    this.onResize = onResize || (() => {});
    this.cols = cols;
    this.rows = rows;
    this.scrollback = [];
    this.appCursor = false;
    this.bracketedPaste = false;
    this.bytesWritten = 0;
    element.classList.add('terminal-screen');
    element.tabIndex = 0;
    element.setAttribute('role', 'textbox');
    element.setAttribute('aria-multiline', 'true');
    element.setAttribute('aria-label', 'Environment terminal');
    element.addEventListener('keydown', (event) => this.key(event));
    element.addEventListener('paste', (event) => this.paste(event));
    this.reset();
  }

  clearScreen() {
    this.screen = Array.from({ length: this.rows }, () => blankLine(this.cols));
    this.alternate = null;
    this.x = 0;
    this.y = 0;
    this.style = { ...DEFAULT_STYLE };
    this.top = 0;
    this.bottom = this.rows - 1;
    this.pendingWrap = false;
    this.cursorVisible = true;
    this.state = 'text';
    this.params = '';
    this.stringBuffer = '';
  }

  // For another session: what reset clears, and the lines that scrolled off
  // the top, which were the session before's and not this one's.
  startOver() {
    this.scrollback = [];
    this.reset();
  }

  reset() {
    this.decoder = new TextDecoder('utf-8');
    this.saved = this.saved || null;
    this.clearScreen();
    this.render();
  }

  write(bytes) {
    const data = typeof bytes === 'string' ? new TextEncoder().encode(bytes) : bytes;
    this.bytesWritten += data.length;
    for (const ch of this.decoder.decode(data, { stream: true })) this.feed(ch);
    this.render();
  }

  feed(ch) {
    const code = ch.codePointAt(0);
    switch (this.state) {
      case 'string':
        if (code === 7) this.state = 'text';
        else if (code === 27) this.state = 'string-esc';
        else if (this.stringBuffer.length < 512) this.stringBuffer += ch;
        return;
      case 'string-esc':
        this.state = ch === '\\' ? 'text' : 'string';
        return;
      case 'charset':
        this.state = 'text';
        return;
      case 'escape':
        return this.escape(ch);
      case 'csi':
        if (code >= 0x20 && code <= 0x3f) { this.params += ch; return; }
        this.state = 'text';
        return this.csi(ch);
      default:
        return this.text(ch, code);
    }
  }

  text(ch, code) {
    if (code === 27) { this.state = 'escape'; return; }
    if (code === 13) { this.x = 0; this.pendingWrap = false; return; }
    if (code === 10 || code === 11 || code === 12) { this.index(); this.pendingWrap = false; return; }
    if (code === 8) { this.x = Math.max(0, this.x - 1); this.pendingWrap = false; return; }
    if (code === 9) { this.x = Math.min(this.cols - 1, (Math.floor(this.x / 8) + 1) * 8); this.pendingWrap = false; return; }
    if (code < 32 || code === 127) return;
    if (this.pendingWrap) { this.x = 0; this.index(); this.pendingWrap = false; }
    this.screen[this.y][this.x] = { ch, style: { ...this.style } };
    if (this.x === this.cols - 1) this.pendingWrap = true;
    else this.x += 1;
  }

  escape(ch) {
    this.state = 'text';
    if (ch === '[') { this.state = 'csi'; this.params = ''; return; }
    if (ch === ']' || ch === 'P' || ch === '^' || ch === '_') { this.state = 'string'; this.stringBuffer = ''; return; }
    if (ch === '(' || ch === ')' || ch === '#') { this.state = 'charset'; return; }
    if (ch === '7') this.saveCursor();
    else if (ch === '8') this.restoreCursor();
    else if (ch === 'M') this.reverseIndex();
    else if (ch === 'D') this.index();
    else if (ch === 'E') { this.x = 0; this.index(); }
    else if (ch === 'c') this.clearScreen();
  }

  saveCursor() { this.saved = { x: this.x, y: this.y, style: { ...this.style } }; }
  restoreCursor() {
    if (!this.saved) return;
    this.x = Math.min(this.saved.x, this.cols - 1);
    this.y = Math.min(this.saved.y, this.rows - 1);
    this.style = { ...this.saved.style };
  }

  scrollUp(count) {
    for (let i = 0; i < count; i += 1) {
      const [gone] = this.screen.splice(this.top, 1);
      if (!this.alternate && this.top === 0) {
        this.scrollback.push(gone);
        if (this.scrollback.length > SCROLLBACK) this.scrollback.shift();
      }
      this.screen.splice(this.bottom, 0, blankLine(this.cols));
    }
  }

  scrollDown(count) {
    for (let i = 0; i < count; i += 1) {
      this.screen.splice(this.bottom, 1);
      this.screen.splice(this.top, 0, blankLine(this.cols));
    }
  }

  index() {
    if (this.y === this.bottom) this.scrollUp(1);
    else this.y = Math.min(this.rows - 1, this.y + 1);
  }

  reverseIndex() {
    if (this.y === this.top) this.scrollDown(1);
    else this.y = Math.max(0, this.y - 1);
  }

  erase(line, from, to) {
    for (let x = from; x < to; x += 1) this.screen[line][x] = { ch: ' ', style: { ...this.style } };
  }

  csi(final) {
    const privateMode = this.params.startsWith('?');
    const values = this.params.replace(/^[?>!]/, '').split(';').map((p) => Number.parseInt(p, 10) || 0);
    const count = Math.max(1, values[0] || 0);
    const clampX = (v) => Math.max(0, Math.min(this.cols - 1, v));
    const clampY = (v) => Math.max(0, Math.min(this.rows - 1, v));
    const clears = 'ABeCaDG`Hf';
    if (clears.includes(final)) this.pendingWrap = false;
    switch (final) {
      case 'A': this.y = clampY(this.y - count); break;
      case 'B': case 'e': this.y = clampY(this.y + count); break;
      case 'C': case 'a': this.x = clampX(this.x + count); break;
      case 'D': this.x = clampX(this.x - count); break;
      case 'E': this.y = clampY(this.y + count); this.x = 0; break;
      case 'F': this.y = clampY(this.y - count); this.x = 0; break;
      case 'G': case '`': this.x = clampX(count - 1); break;
      case 'd': this.y = clampY(count - 1); break;
      case 'H': case 'f': this.y = clampY((values[0] || 1) - 1); this.x = clampX((values[1] || 1) - 1); break;
      case 'J':
        if (values[0] === 0) { this.erase(this.y, this.x, this.cols); for (let y = this.y + 1; y < this.rows; y += 1) this.erase(y, 0, this.cols); }
        else if (values[0] === 1) { for (let y = 0; y < this.y; y += 1) this.erase(y, 0, this.cols); this.erase(this.y, 0, this.x + 1); }
        else for (let y = 0; y < this.rows; y += 1) this.erase(y, 0, this.cols);
        break;
      case 'K':
        if (values[0] === 1) this.erase(this.y, 0, this.x + 1);
        else if (values[0] === 2) this.erase(this.y, 0, this.cols);
        else this.erase(this.y, this.x, this.cols);
        break;
      case 'L': case 'M': {
        if (this.y < this.top || this.y > this.bottom) break;
        const saveTop = this.top;
        this.top = this.y;
        if (final === 'L') this.scrollDown(count); else { const sb = this.alternate; this.alternate = sb || true; this.scrollUp(count); this.alternate = sb; }
        this.top = saveTop;
        break;
      }
      case 'P': { const line = this.screen[this.y]; line.splice(this.x, count); while (line.length < this.cols) line.push({ ch: ' ', style: { ...this.style } }); break; }
      case '@': { const line = this.screen[this.y]; for (let i = 0; i < count; i += 1) line.splice(this.x, 0, { ch: ' ', style: { ...this.style } }); line.length = this.cols; break; }
      case 'X': this.erase(this.y, this.x, Math.min(this.cols, this.x + count)); break;
      case 'S': this.scrollUp(count); break;
      case 'T': this.scrollDown(count); break;
      case 'm': this.sgr(this.params === '' ? [0] : values); break;
      case 'r': {
        const top = (values[0] || 1) - 1;
        const bottom = (values[1] || this.rows) - 1;
        if (bottom > top) { this.top = clampY(top); this.bottom = clampY(bottom); } else { this.top = 0; this.bottom = this.rows - 1; }
        this.x = 0;
        this.y = this.top;
        break;
      }
      case 'n': if (values[0] === 6) this.onInput(`\x1b[${this.y + 1};${this.x + 1}R`); break;
      case 's': this.saveCursor(); break;
      case 'u': this.restoreCursor(); break;
      case 'h': case 'l': if (privateMode) this.mode(values, final === 'h'); break;
      default: break;
    }
  }

  mode(values, on) {
    for (const value of values) {
      if (value === 25) this.cursorVisible = on;
      else if (value === 1) this.appCursor = on;
      else if (value === 2004) this.bracketedPaste = on;
      else if (value === 1049 || value === 47 || value === 1047) {
        if (on && !this.alternate) {
          this.alternate = this.screen;
          this.screen = Array.from({ length: this.rows }, () => blankLine(this.cols));
          this.saveCursor();
          this.x = 0;
          this.y = 0;
        } else if (!on && this.alternate) {
          this.screen = this.alternate;
          this.alternate = null;
          this.restoreCursor();
        }
      }
    }
  }

  sgr(values) {
    for (let i = 0; i < values.length; i += 1) {
      const v = values[i];
      if (v === 0) this.style = { ...DEFAULT_STYLE };
      else if (v === 1) this.style.flags |= 1;
      else if (v === 2) this.style.flags |= 4;
      else if (v === 4) this.style.flags |= 2;
      else if (v === 7) this.style.flags |= 8;
      else if (v === 22) this.style.flags &= ~5;
      else if (v === 24) this.style.flags &= ~2;
      else if (v === 27) this.style.flags &= ~8;
      else if (v >= 30 && v <= 37) this.style.fg = v - 30;
      else if (v >= 90 && v <= 97) this.style.fg = v - 90 + 8;
      else if (v === 39) this.style.fg = 7;
      else if (v >= 40 && v <= 47) this.style.bg = v - 40;
      else if (v >= 100 && v <= 107) this.style.bg = v - 100 + 8;
      else if (v === 49) this.style.bg = 0;
      else if ((v === 38 || v === 48) && values[i + 1] === 5) {
        const colour = values[i + 2] ?? 7;
        if (v === 38) this.style.fg = colour; else this.style.bg = colour;
        i += 2;
      } else if ((v === 38 || v === 48) && values[i + 1] === 2) i += 4;
    }
  }

  // The cells of `screen` that fit a screen of the new size; new cells are blank.
  fitted(screen, cols, rows) {
    return Array.from({ length: rows }, (_, y) => {
      const line = blankLine(cols);
      const old = screen[y];
      if (old) for (let x = 0; x < Math.min(cols, this.cols); x += 1) line[x] = old[x];
      return line;
    });
  }

  resize(cols, rows) {
    if (cols === this.cols && rows === this.rows) return;
    // The main screen kept behind the alternate one takes the new size too,
    // or leaving the alternate screen would bring back lines of the old size.
    const next = this.fitted(this.screen, cols, rows);
    if (this.alternate) this.alternate = this.fitted(this.alternate, cols, rows);
    this.cols = cols;
    this.rows = rows;
    this.screen = next;
    this.top = 0;
    this.bottom = rows - 1;
    this.x = Math.min(this.x, cols - 1);
    this.y = Math.min(this.y, rows - 1);
    this.render();
    this.onResize(cols, rows);
  }

  key(event) {
    if (event.altKey && !event.ctrlKey) return;
    const k = event.key;
    if ((event.ctrlKey || event.metaKey) && (k === 'v' || k === 'V')) return;
    if (event.ctrlKey && (k === 'c' || k === 'C') && String(globalThis.getSelection?.() ?? '')) return;
    const app = this.appCursor;
    const table = {
      Enter: '\r', Backspace: '\x7f', Tab: '\t', Escape: '\x1b', Delete: '\x1b[3~', Insert: '\x1b[2~',
      ArrowUp: app ? '\x1bOA' : '\x1b[A', ArrowDown: app ? '\x1bOB' : '\x1b[B',
      ArrowRight: app ? '\x1bOC' : '\x1b[C', ArrowLeft: app ? '\x1bOD' : '\x1b[D',
      Home: app ? '\x1bOH' : '\x1b[H', End: app ? '\x1bOF' : '\x1b[F', PageUp: '\x1b[5~', PageDown: '\x1b[6~',
    };
    let data = table[k];
    if (!data && event.ctrlKey && k === ' ') data = '\x00';
    else if (!data && event.ctrlKey && k.length === 1) {
      const code = k.toUpperCase().charCodeAt(0);
      if (code >= 64 && code <= 95) data = String.fromCharCode(code - 64);
    } else if (!data && !event.ctrlKey && !event.metaKey && [...k].length === 1) data = k;
    if (!data) return;
    event.preventDefault();
    this.onInput(data);
  }

  paste(event) {
    const text = event.clipboardData ? event.clipboardData.getData('text') : '';
    event.preventDefault();
    if (!text) return;
    this.onInput(this.bracketedPaste ? `\x1b[200~${text}\x1b[201~` : text.replace(/\n/g, '\r'));
  }

  // Runs are built as nodes whose colours go through each node's style
  // object: the pages' policy refuses style attributes in markup, which would
  // leave every colour, and the cursor drawn as swapped colours, unseen.
  render() {
    const el = this.element;
    const page = el.ownerDocument;
    const atBottom = el.scrollHeight - el.scrollTop - el.clientHeight <= 24;
    const lines = [...this.scrollback.slice(-DRAWN_SCROLLBACK), ...this.screen];
    const cursorLine = lines.length - this.rows + this.y;
    const blocks = lines.map((line, index) => {
      const block = page.createElement('div');
      block.className = 'terminal-line';
      let run = '';
      let runKey = null;
      let runStyle = null;
      const flush = () => {
        if (!run) return;
        const { fg, bg, flags, cursor } = runStyle;
        let f = fg;
        let b = bg;
        if (flags & 8) [f, b] = [b, f];
        if (cursor) [f, b] = [b, f];
        const span = page.createElement('span');
        span.style.setProperty('color', paletteColour(f));
        if (b !== 0 || cursor || flags & 8) span.style.setProperty('background', paletteColour(b));
        if (flags & 1) span.style.setProperty('font-weight', '700');
        if (flags & 2) span.style.setProperty('text-decoration', 'underline');
        if (flags & 4) span.style.setProperty('opacity', '0.7');
        span.textContent = run;
        block.append(span);
        run = '';
      };
      line.forEach((cell, x) => {
        const cursor = this.cursorVisible && index === cursorLine && x === this.x;
        const key = `${cell.style.fg}/${cell.style.bg}/${cell.style.flags}/${cursor}`;
        if (key !== runKey) { flush(); runKey = key; runStyle = { ...cell.style, cursor }; }
        run += cell.ch;
      });
      flush();
      if (!block.firstChild) block.textContent = ' ';
      return block;
    });
    el.replaceChildren(...blocks);
    if (atBottom) el.scrollTop = el.scrollHeight;
  }
}
