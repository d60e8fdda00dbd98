// The Devices window's requests to the program's Devices API: JSON over
// same-origin HTTP, each failure with the answer's status and sentence.
import { UNCHANGED } from '../../shared/http.js';

const TIMEOUT = 180000;

class RequestError extends Error {
  constructor(message, status, answer) { super(message); this.status = status; this.answer = answer; }
}

/**
 * The request function of a Devices window whose current mount `mounted()`
 * counts: `fetch` of `/elvast/<route>`, read as JSON; an answer that comes
 * after the window mounted again is refused. The option `changes` ({tag,
 * wait}) makes a request a look for changes: the tag of the answer shown
 * goes as If-None-Match (with `Prefer: wait` for a look the program holds)
 * and the request resolves to UNCHANGED while it is current; the tag of a
 * whole answer is left in `changes.tag`.
 * @param {() => number} mounted
 */
export function devicesRequest(mounted) {
  return async function request(route, options = {}) {
    const mount = mounted();
    const controller = new AbortController();
    const changes = options.changes;
    const held = changes?.tag && changes.wait ? changes.wait * 1000 : 0;
    const timer = setTimeout(() => controller.abort(), held + (options.timeout ?? TIMEOUT));
    const init = { method: options.method || 'GET', cache: 'no-store', headers: { Accept: 'application/json' }, signal: controller.signal };
    if (changes?.tag) init.headers['If-None-Match'] = changes.tag;
    if (held) init.headers.Prefer = `wait=${changes.wait}`;
    if (options.body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(options.body);
    }
    let response;
    try {
      response = await fetch(`/elvast/${route}`, init);
    } catch (error) {
      throw new RequestError(error.name === 'AbortError' ? 'Devices on this computer did not answer in time.' : 'Devices on this computer could not be reached.', 0);
    } finally {
      clearTimeout(timer);
    }
    if (mount !== mounted()) throw new RequestError('This page was reloaded.', 401);
    if (changes && response.status === 304) return UNCHANGED;
    if (changes) changes.tag = response.ok ? response.headers.get('ETag') : null;
    if (response.status === 204) return undefined;
    let answer;
    try {
      answer = await response.json();
    } catch {
      if (response.ok) throw new RequestError('Devices on this computer gave an unreadable answer.', 500);
      throw new RequestError('Devices on this computer could not complete this request.', response.status);
    }
    if (!response.ok) throw new RequestError((answer && answer.error) || 'Please try again.', response.status, answer);
    return answer;
  };
}
