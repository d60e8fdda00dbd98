// @ts-check
// JSON requests to the program's own routes. A failure carries the status,
// the answer as `data`, and the answer's `error` sentence as its message, as
// the program wrote it. A request that never reached the program is still
// the browser's TypeError, in words a person can act on.
//
// A read whose fetch the browser dropped is asked once more before its
// failure is told: a download started as a navigation makes the desktop web
// view drop every request the page has on its way, though the program is
// there to answer. A write is never sent twice, as the first may have landed.

/**
 * The sentences of a request that went wrong before the program's own
 * sentence could be read, in the words of the window that asks.
 * @typedef {object} FailureWords
 * @property {string} unreachable nothing answered (still the browser's TypeError)
 * @property {string} timedOut no answer within the time limit (status 408)
 * @property {string} unreadable a success that is not JSON (status 500)
 * @property {string} notCompleted a failure that is not JSON (with its status)
 */

/** @type {FailureWords} */
const MEMORY_WORDS = {
  unreachable: 'Memory on this computer could not be reached. Please try again.',
  timedOut: 'The request took too long. Please try again.',
  unreadable: 'Memory on this computer gave an unreadable answer.',
  notCompleted: 'Memory on this computer could not complete this request.',
};
const TRY_AGAIN = 'Please try again.';
/** How long a dropped read waits before it is asked once more. */
const ASK_AGAIN_AFTER_MS = 250;
const RELOADED = 'This page was reloaded.';

/**
 * What a look for changes resolves to when the answer shown is still current.
 * From the symbol registry, so an application bundled with its own copy of
 * this module knows the answer of its host's.
 */
export const UNCHANGED = Symbol.for('elvast.unchanged');

/** An error with the answer's status and body. */
export class HttpError extends Error {
  /** @param {string} message @param {number} status @param {any} [data] */
  constructor(message, status, data) {
    super(message);
    this.status = status;
    this.data = data ?? null;
  }
}

/**
 * @typedef {object} RequestOptions
 * @property {string} [method] GET unless given
 * @property {any} [body] sent as JSON
 * @property {BodyInit} [raw] sent as bytes (application/octet-stream)
 * @property {Record<string, string>} [headers]
 * @property {number} [timeout] milliseconds, 20,000 unless given
 * @property {AbortSignal} [signal]
 * @property {{ tag: string | null, wait?: number }} [changes] a look for
 *   changes: `tag`, the ETag of the answer shown now, is sent as If-None-Match
 *   and replaced by the new answer's; when the route finds nothing changed,
 *   the request resolves to UNCHANGED without a body to read. With `wait`
 *   (seconds, sent as `Prefer: wait`), a route that can hold the look answers
 *   only once something changed or the wait passed, and the time limit runs
 *   from the end of the wait
 * @property {Promise<Response>} [started] this very request, sent already
 *   (by a page's first script, before its modules had loaded): its answer is
 *   read in place of a new request's, within the same time limit
 * @property {FailureWords} [words] the asking window's own sentences, in place
 *   of Memory's
 * @property {() => boolean} [current] whether the page that asked still
 *   stands: what comes once it no longer does, an answer or a failure, is
 *   refused with "This page was reloaded." and status 401, since it belongs
 *   to a page the person no longer sees
 */

/**
 * Fetches `url` with no caching and reads the JSON answer; null for 204.
 * @param {string} url
 * @param {RequestOptions} [options]
 */
export async function request(url, options = {}) {
  const current = options.current;
  if (!current) return ask(url, options);
  let answer;
  try {
    answer = await ask(url, options);
  } catch (error) {
    if (current()) throw error;
    throw new HttpError(RELOADED, 401);
  }
  if (!current()) throw new HttpError(RELOADED, 401);
  return answer;
}

/** @param {string} url @param {RequestOptions} options */
async function ask(url, options) {
  const words = options.words ?? MEMORY_WORDS;
  const headers = { Accept: 'application/json', ...(options.headers ?? {}) };
  const changes = options.changes;
  if (changes?.tag) headers['If-None-Match'] = changes.tag;
  if (changes?.tag && changes.wait) headers.Prefer = `wait=${changes.wait}`;
  const held = changes?.tag && changes.wait ? changes.wait * 1000 : 0;
  /** @type {BodyInit | undefined} */
  let body;
  if (options.raw !== undefined) {
    headers['Content-Type'] = 'application/octet-stream';
    body = options.raw;
  } else if (options.body !== undefined) {
    headers['Content-Type'] = 'application/json';
    body = JSON.stringify(options.body);
  }
  const timer = new AbortController();
  const timeout = setTimeout(() => timer.abort(), held + (options.timeout ?? 20000));
  const signal = options.signal ? anySignal([options.signal, timer.signal]) : timer.signal;
  const method = options.method ?? 'GET';
  const send = () => fetch(url, { method, headers, body, cache: 'no-store', signal });
  // A held look is not asked again: it may have been held for its whole wait,
  // and the window's next read sends the next one.
  const mayAskAgain = /^(GET|HEAD)$/i.test(method) && !held;
  let response;
  try {
    response = await (options.started ? untilAborted(options.started, signal) : send()).catch(async (error) => {
      if (!mayAskAgain || !(error instanceof TypeError) || signal.aborted) throw error;
      // Nothing answered: that stays the failure told if the time limit ends
      // the pause, where the caller's own abort is told as its abort.
      await pause(ASK_AGAIN_AFTER_MS, signal).catch((stopped) => { throw options.signal?.aborted ? stopped : error; });
      return send();
    });
  } catch (error) {
    // A browser tells an abort as an AbortError, never as a TypeError.
    if (timer.signal.aborted && !options.signal?.aborted && !(error instanceof TypeError)) throw new HttpError(words.timedOut, 408);
    throw unreached(error, words);
  } finally {
    clearTimeout(timeout);
  }
  if (changes && response.status === 304) return UNCHANGED;
  // A tag counts only for an answer read whole.
  if (changes) changes.tag = null;
  if (response.status === 204) return null;
  // The program may stop while its answer is on the way.
  const text = await response.text().catch((error) => { throw unreached(error, words); });
  let data;
  try {
    data = text === '' ? null : JSON.parse(text);
  } catch {
    if (response.ok) throw new HttpError(words.unreadable, 500);
    throw new HttpError(words.notCompleted, response.status);
  }
  if (!response.ok) {
    const message = data && typeof data.error === 'string' && data.error ? data.error : TRY_AGAIN;
    throw new HttpError(message, response.status, data);
  }
  if (changes) changes.tag = response.headers.get('ETag');
  return data;
}

/**
 * What a failed fetch becomes: the browser says only "Failed to fetch" (or
 * "Load failed") when nothing answered, as when the program stopped. It
 * stays a TypeError, so a caller that tells a request that never arrived
 * from a refusal (which has a status) tells it as before; an abort is left
 * as it is.
 * @param {unknown} error @param {FailureWords} words
 */
function unreached(error, words) {
  return error instanceof TypeError ? new TypeError(words.unreachable, { cause: error }) : error;
}

/**
 * The answer of a request sent before `signal` existed, or the signal's
 * reason once it aborts first.
 * @param {Promise<Response>} answer @param {AbortSignal} signal
 * @returns {Promise<Response>}
 */
function untilAborted(answer, signal) {
  return new Promise((resolve, reject) => {
    if (signal.aborted) reject(signal.reason);
    signal.addEventListener('abort', () => reject(signal.reason), { once: true });
    answer.then(resolve, reject);
  });
}

/**
 * Waits `ms`, or rejects with the signal's reason once it aborts first.
 * @param {number} ms @param {AbortSignal} signal
 * @returns {Promise<void>}
 */
function pause(ms, signal) {
  return new Promise((resolve, reject) => {
    const done = setTimeout(resolve, ms);
    signal.addEventListener('abort', () => { clearTimeout(done); reject(signal.reason); }, { once: true });
  });
}

/** @param {AbortSignal[]} signals */
function anySignal(signals) {
  const controller = new AbortController();
  for (const signal of signals) {
    if (signal.aborted) controller.abort();
    else signal.addEventListener('abort', () => controller.abort(), { once: true });
  }
  return controller.signal;
}
