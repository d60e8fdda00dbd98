// @ts-check
// The page's voice and its one action at a time: a sentence over the
// thread, an error turned into that sentence (or into the end of the
// session), and the guard that lets one action run while polls wait.
import { dismissButton } from '../../../../shared/notice.js';
import { messageOf } from './common.js';

/** @param {any} ctx the page's shared state, elements and parts */
export function feedbackPart(ctx) {
  const { S, host, $, input, shell } = ctx;

  /** @type {any} */ let noticeTimer = null;
  /**
   * Shows a sentence over the thread; `action` adds one button after it (a way
   * on from what the sentence says).
   * @param {string} text @param {boolean} [error] @param {{label: string, run: () => any}} [action]
   */
  function notice(text, error = false, action) {
    // A change still on its way when the person left Chat ends with nothing to say it in.
    if (S.disposed) return;
    const line = $('chat-notice');
    line.replaceChildren();
    if (text) line.append(Object.assign(document.createElement('span'), { textContent: text }));
    if (text && action) {
      const button = Object.assign(document.createElement('button'), { type: 'button', className: 'chat-notice-action', textContent: action.label });
      button.addEventListener('click', () => {
        notice('');
        action.run();
      });
      line.append(button);
    }
    // An error stays until the next sentence: the person can put it away.
    if (text) line.append(dismissButton(() => notice('')));
    line.classList.toggle('error', error);
    clearTimeout(noticeTimer);
    if (text && !error && !action) noticeTimer = setTimeout(() => { if (line.firstChild?.textContent === text) line.replaceChildren(); }, 6000);
  }

  /** Takes a sentence away once its news is over, unless another took its place. @param {string} text */
  function withdrawNotice(text) {
    if (S.disposed) return;
    const line = $('chat-notice');
    if (line.firstChild?.textContent === text) notice('');
  }

  /** Stops the timer that clears a plain sentence; the page is going away. */
  function stopNotices() {
    clearTimeout(noticeTimer);
  }

  /** @param {any} error */
  function failed(error) {
    if (S.disposed) return;
    if (error?.status === 401 || error?.status === 403) {
      shell.sessionExpired?.();
      return;
    }
    notice(messageOf(error), true);
  }

  /** Runs one action at a time; polls wait while it runs. @param {() => Promise<any>} action */
  async function act(action) {
    if (S.busy || S.disposed) return;
    S.busy = true;
    S.generation += 1;
    setDisabled(true);
    try {
      await action();
    } catch (error) {
      failed(error);
    } finally {
      S.busy = false;
      if (!S.disposed) setDisabled(false);
      if (!S.disposed && S.focusComposer) focusComposer();
    }
  }

  /** Puts the caret in the composer of the conversation just opened, or on its title when there is nothing to write. */
  function focusComposer() {
    S.focusComposer = false;
    if (!S.conversation?.readOnly && input.offsetParent !== null && !input.disabled) input.focus();
    else $('chat-title').focus();
  }

  /** @param {boolean} disabled */
  function setDisabled(disabled) {
    host.classList.toggle('chat-busy', disabled);
    for (const control of host.querySelectorAll('button, select, textarea, input')) {
      const node = /** @type {HTMLButtonElement} */ (control);
      if (node.id === 'chat-search' || node.closest('.chat-local-owned')) continue;
      if (disabled) {
        if (!node.disabled) node.dataset.busyDisabled = '1';
        node.disabled = true;
      } else if (node.dataset.busyDisabled) {
        delete node.dataset.busyDisabled;
        node.disabled = false;
      }
    }
    ctx.drawComposerState();
  }

  return { notice, withdrawNotice, stopNotices, failed, act, focusComposer };
}
