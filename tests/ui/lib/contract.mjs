// Runs a front end's own API module against the running program's routes.
//
// The module is imported from the source tree and builds its requests as the
// front end does; each request is made from a page of the program (so it
// passes the same scheme, guard and origin as the front end's own), through
// the shared request helper the hosts use. A call the program refuses fails
// with the answer's status and sentence.
import { request as hostRequest } from '../../../web/shared/http.js';

/**
 * Replaces the process's `fetch` with one made from inside the program's
 * pages: `pageFor(path)` names the page whose origin serves the path.
 * Gives a function that puts the old `fetch` back.
 */
export function fetchThroughPages(pageFor) {
  const original = globalThis.fetch;
  globalThis.fetch = async (url, init = {}) => {
    const path = String(url);
    let raw = null;
    if (init.body !== undefined && typeof init.body !== 'string') {
      raw = Buffer.from(await new Response(init.body).arrayBuffer()).toString('base64');
    }
    const answer = await pageFor(path).evaluate(async ({ path, method, headers, text, raw }) => {
      const body = raw !== null ? Uint8Array.from(atob(raw), (c) => c.charCodeAt(0)) : text;
      const response = await fetch(path, { method, headers, body, cache: 'no-store' });
      return { status: response.status, headers: [...response.headers], text: await response.text() };
    }, { path, method: init.method ?? 'GET', headers: init.headers ?? {}, text: typeof init.body === 'string' ? init.body : null, raw });
    return new Response(answer.status === 204 ? null : answer.text, { status: answer.status, headers: answer.headers });
  };
  return () => {
    globalThis.fetch = original;
  };
}

/**
 * The host's `request(route, options)` as the program's hosts give it to a
 * front end; a refusal fails with "METHOD route was refused: status sentence".
 */
export async function request(route, options = {}) {
  try {
    return await hostRequest(`/elvast/api/${route}`, options);
  } catch (error) {
    const line = `${options.method ?? 'GET'} ${route}`;
    throw Object.assign(new Error(`${line} was refused: ${error.status} ${error.message}`), { status: error.status, answer: error.message });
  }
}

/**
 * The host's `invoke(name, args)` as a shell page has it: the command is
 * called from that page of the program (`page()` names it at each call); a
 * refusal fails with "name {args} was refused: sentence", its `answer` the
 * program's sentence.
 */
export function invokeThrough(page) {
  return async (name, args) => {
    const answer = await page().evaluate(async ({ name, args }) => {
      try {
        return { ok: await window.__elvast.invoke(name, args) };
      } catch (error) {
        return { error: String(error?.message ?? error) };
      }
    }, { name, args });
    if ('error' in answer) {
      throw Object.assign(new Error(`${name} ${JSON.stringify(args)} was refused: ${answer.error}`), { status: 'refused', answer: answer.error });
    }
    return answer.ok;
  };
}

/**
 * Wraps an API object so each of its functions notes its name when called;
 * `missing()` gives the names no call reached.
 */
export function covering(api) {
  const reached = new Set();
  const wrapped = {};
  for (const [name, value] of Object.entries(api)) {
    wrapped[name] = typeof value === 'function' ? (...args) => {
      reached.add(name);
      return value(...args);
    } : value;
  }
  return { api: wrapped, missing: () => Object.keys(api).filter((name) => typeof api[name] === 'function' && !reached.has(name)) };
}

/**
 * Awaits a call the program may refuse only with the one answer the state
 * of the test explains (`status` and its exact sentence); any other refusal
 * fails the test. Gives the answer, or null for the expected refusal.
 */
export async function expectingOnly(call, status, sentence) {
  try {
    return await call();
  } catch (error) {
    if (error.status === status && (error.answer ?? error.message) === sentence) return null;
    throw error;
  }
}
